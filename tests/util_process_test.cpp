#include "util/process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> open_fds(pid_t pid) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) out.insert(e.path().filename());
  return out;
}

std::string status_field(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  return "";
}

// True once the process is gone from the process table, i.e. ended and collected (a zombie still has /proc/<pid>).
bool wait_gone(pid_t pid, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

TEST(Process, ChildInheritsNoDescriptorAndStartsWithCleanSignals) {
  // What a host may hold without close-on-exec: a listening socket and a pipe; plus a blocked and an ignored signal.
  util::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(listener.get(), 1));
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  util::Fd pipe_r(p[0]), pipe_w(p[1]);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

  auto child = util::spawn({{"sleep", "5"}, {}, false});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_pipe);
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid();
  // The dynamic loader of the new program opens its libraries for a moment; an inherited descriptor stays.
  std::set<std::string> fds;
  for (int i = 0; i < 200 && (fds = open_fds(pid)).size() != 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), fds);
  for (const char* fd : {"0", "1", "2"})
    EXPECT_EQ("/dev/null", fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd)) << fd;
  EXPECT_EQ("0000000000000000", status_field(pid, "SigBlk"));
  // Signals 1-31 at their defaults; glibc's own two internal signals (32, 33) are left ignored by its posix_spawn.
  EXPECT_EQ(0u, std::stoull(status_field(pid, "SigIgn"), nullptr, 16) & 0x7fffffffull);

  EXPECT_EQ(util::Child::State::Running, child->try_wait());
  child->signal(SIGKILL);
  child->wait();
  EXPECT_TRUE(child->collected());
  EXPECT_TRUE(wait_gone(pid, 100ms));
}

TEST(Process, CollectsOutputExitStatusAndEnvironment) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    int code;
  } kCases[] = {
      {"output and status", "printf 'a\\nb'; exit 3", {}, "a\nb", 3},
      {"variable added", "echo \"$QUISKON_DIR\"", {{"QUISKON_DIR", "/x/y"}}, "/x/y\n", 0},
      {"variable replaced", "echo \"$HOME\"", {{"HOME", "/elsewhere"}}, "/elsewhere\n", 0},
      {"standard error not captured", "echo err >&2; echo out", {}, "out\n", 0},
      {"standard input is empty", "cat; echo end", {}, "end\n", 0},
  };
  for (auto& c : kCases) {
    auto child = util::spawn({{"sh", "-c", c.script}, c.env, true});
    ASSERT_TRUE(child) << c.name;
    auto done = util::collect_output(std::move(*child), std::nullopt);
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(c.out, done->out) << c.name;
    EXPECT_TRUE(done->child.exited_with(c.code)) << c.name;
  }
}

TEST(Process, MissingProgramIsAnError) {
  for (const char* prog : {"no-such-program-anywhere", "/no/such/program"}) {
    auto child = util::spawn({{prog}, {}, true});
    ASSERT_FALSE(child) << prog;
    EXPECT_EQ(ENOENT, child.error()) << prog;
  }
}

namespace {

// A child can be started in another directory, as the leader of its own process group (so that the group can be
// ended with whatever it started), with its standard error in a scratch file read back after.
TEST(Process, WorkingDirectoryProcessGroupAndStandardErrorFile) {
  test::TempDir dir;
  auto err = util::make_scratch_file();
  ASSERT_TRUE(err);
  util::SpawnOptions options{{"sh", "-c", "echo oops >&2; pwd; cut -d' ' -f5 /proc/$$/stat; sleep 30 & wait"}, {}, true};
  options.cwd = dir.path();
  options.new_process_group = true;
  options.stderr_fd = err->get();
  auto child = util::spawn(options);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  std::string out;
  char buf[256];
  while (std::count(out.begin(), out.end(), '\n') < 2) {
    ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    out.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(fs::canonical(dir.path()).string() + "\n" + std::to_string(pid) + "\n", out);
  ASSERT_EQ(0, ::kill(-pid, SIGKILL)) << "the child leads no group of its own";
  child->wait();
  EXPECT_EQ("oops\n", util::read_scratch_file(err->get()));
}

TEST(Process, FirstLinesAndOwnProgram) {
  const struct {
    const char* in;
    size_t lines;
    const char* out;
  } kCases[] = {
      {"", 5, ""},
      {"\n  \r\n\tone  \r\n\ntwo\nthree", 2, "one\ntwo"},
      {"bad \xff byte", 5, "bad \xef\xbf\xbd byte"},
      // Colour codes, as tools print them into a pipe; a line of nothing else is no line.
      {"\x1b[0m\n> build\n\x1b[0m\n\x1b[91m\x1b[1mError: \x1b[0mSession not found\x1b", 5,
       "> build\nError: Session not found"},
  };
  for (auto& c : kCases) EXPECT_EQ(c.out, util::first_lines(c.in, c.lines)) << c.in;
  EXPECT_EQ(fs::read_symlink("/proc/self/exe"), util::self_executable());
}

}  // namespace

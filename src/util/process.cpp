/*
 * Starts child processes, tracks how they end and gathers what they print. spawn prepares
 * descriptors, signal state, arguments and environment, then puts the new process id, a descriptor
 * for its end and the pipe's read side into a Child. Once status_ or lost_ is set there, no
 * further waitpid or kill goes out for that id. collect_output drains the pipe before it waits,
 * since a child blocked on a full pipe would never exit.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>


extern char** environ;

namespace util {
namespace {

using Clock = std::chrono::steady_clock;

// The host's environment with `extra` set on top, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The "=" check keeps longer names apart: with PATH in `extra`, "PATH=/bin" is dropped, but
    // "PATHS=1" has an "S" at index 4 and stays.
    for (auto& [name, value] : extra)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must outlive it and stay unmodified; the closing null
// marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  return Fd();
#endif
}

// Milliseconds until `deadline` for poll(): -1 without one, never below 0.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  // Rounding up keeps a wait from ending early: 0.4 ms left gives 1, not 0.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is readable; false when the deadline passed first.
bool wait_readable(int fd, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, poll_timeout(deadline));
    // A hangup also counts as ready, so the read that follows can see end of file.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // let the read report it
  }
}

}  // namespace

// The move constructor runs through here too. The source is left with pid -1, so its destructor
// and signal() do nothing.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::move(o.pidfd_);
    stdout_ = std::move(o.stdout_);
    status_ = std::exchange(o.status_, std::nullopt);
    lost_ = std::exchange(o.lost_, false);
  }
  return *this;
}

Child::~Child() {
  // The pid check matters because waitpid(-1) would reap an arbitrary child of this process.
  if (pid_ > 0 && !status_ && !lost_) try_wait();
}

Child::State Child::try_wait() {
  if (status_) return State::Exited;
  if (lost_) return State::CheckFailed;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, WNOHANG); while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = st;
    return State::Exited;
  }
  if (r == 0) return State::Running;
  // From here on the id may belong to another process, so it is given up for good.
  lost_ = true;
  return State::CheckFailed;
}

// Repeated calls return the stored result; a second waitpid on a reaped id would fail.
std::optional<int> Child::wait() {
  if (status_ || lost_) return status_;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0); while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = st;
  else lost_ = true;
  return status_;
}

bool Child::exited_with(int code) const { return status_ && WIFEXITED(*status_) && WEXITSTATUS(*status_) == code; }

void Child::signal(int sig) const {
  // A pid of -1 would make kill address every process this one may signal.
  if (pid_ > 0 && !status_ && !lost_) ::kill(pid_, sig);
}

Result<Child, int> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return Err(EINVAL);
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return Err(errno);
  // Only the read end goes into the Child. The reader sees end of file only when no process holds
  // the write end any more.
  Fd out_read, out_write;
  if (options.capture_stdout) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Err(errno);
    out_read.reset(p[0]);
    out_write.reset(p[1]);
  }

  FileActions actions;
  // File actions run in the child in the order added, so the three dup2 calls must precede the
  // closing of descriptors from 3 up, which takes their sources away. The copies on 0, 1 and 2 do
  // not inherit close-on-exec.
  posix_spawn_file_actions_adddup2(&actions.fa, devnull.get(), 0);
  posix_spawn_file_actions_adddup2(&actions.fa, options.capture_stdout ? out_write.get() : devnull.get(), 1);
  posix_spawn_file_actions_adddup2(&actions.fa, options.stderr_fd >= 0 ? options.stderr_fd : devnull.get(), 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, options.cwd.c_str());
  // Descriptors opened elsewhere in the host without close-on-exec (the agent server's listener, a library's
  // socket) must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);

  // The child starts clean whatever this thread has blocked or the host has set to be ignored (SIGPIPE).
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    // Group 0 means the child's own pid becomes the group id.
    posix_spawnattr_setpgroup(&attr.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  // The exec interface wants mutable char pointers, so the arguments are copied; `args` and `env`
  // must live until the spawn call returns.
  std::vector<std::string> args(options.argv);
  std::vector<std::string> env = child_environment(options.env);
  auto argv = pointers(args);
  auto envp = pointers(env);
  pid_t pid = -1;
  bool search = options.argv[0].find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, argv[0], &actions.fa, &attr.attr, argv.data(), envp.data())
                  : ::posix_spawn(&pid, argv[0], &actions.fa, &attr.attr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return Err(rc);
  return Child(pid, open_pidfd(pid), std::move(out_read));
}

Result<Finished, Child> collect_output(Child child, std::optional<Clock::time_point> deadline) {
  std::string out;
  std::array<char, 16384> buf;
  for (int fd = child.stdout_fd(); fd >= 0;) {
    // A child outliving the deadline keeps its pipe, so that it is not cut off in mid-write.
    if (!wait_readable(fd, deadline)) return Err(std::move(child));
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, keeping what was read so far.
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  child.take_stdout().reset();
  // Output closed: the child has ended or is about to.
  if (child.pidfd() >= 0) {
    if (!wait_readable(child.pidfd(), deadline)) return Err(std::move(child));
    // The process descriptor has signalled the end, so this only collects the status.
    child.wait();
  } else {
    // Without a process descriptor the child is polled every 10 ms. CheckFailed also leaves the
    // loop, so a Finished child can lack a status.
    while (child.try_wait() == Child::State::Running) {
      if (deadline && Clock::now() >= *deadline) return Err(std::move(child));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return Finished{std::move(child), std::move(out)};
}

Result<Fd, int> make_scratch_file() {
  Fd fd(::memfd_create("quiskon-stderr", MFD_CLOEXEC));
  if (!fd) return Err(errno);
  return fd;
}

std::string read_scratch_file(int fd, size_t max_bytes) {
  std::string out;
  std::array<char, 16384> buf;
  for (off_t at = 0; out.size() < max_bytes;) {
    // pread leaves the file offset alone, which matters because a child writing through a
    // duplicate shares it. The size limit shrinks the last chunk: for max_bytes 20000 the requests
    // are at most 16384, then 3616.
    ssize_t n = ::pread(fd, buf.data(), std::min(buf.size(), max_bytes - out.size()), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    at += n;
  }
  return out;
}

std::filesystem::path self_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The error_code overload reports failure here instead of throwing.
  return ec ? std::filesystem::path() : p;
}

}  // namespace util

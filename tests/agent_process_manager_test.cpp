/*
 * Starts, lists and stops agent runners through host commands, with fake_runner.py installed under
 * program names such as quiskon. A test calls start, waits in report for the JSON file the fake
 * runner leaves in a temporary directory, then checks the process through /proc and the events
 * recorded by the host's shell. The wait matters because a pid alone does not show that the
 * runner's own code has begun. Slugs carry meaning: the tests count on brief- runners ending by
 * themselves and stubborn- runners ignoring SIGTERM. Runners outlive the call that starts them, so
 * the fixture stops what is left after each test.
 */
#include "agents/agent_process_manager.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/fake_bin.hpp"
#include "host/lib.hpp"
#include "test_support.hpp"
#include "util/fd.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An exited child keeps its /proc entry until its parent collects it, so false means both ended
// and reaped.
bool alive(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// The destructor body runs before the members are destroyed, so remaining runners are stopped
// while the host, the fake programs and the report directory still exist.
class ManagedAgentsTest : public ::testing::Test {
 protected:
  ManagedAgentsTest() : report_env_("FAKE_RUNNER_REPORT_DIR", reports_.path().string()) {}
  ~ManagedAgentsTest() override { agent_process_manager::stop_all_managed_agents(); }

  // A null agent_id means the runner has no agent of its own; its watcher events then carry the
  // slug instead.
  test::CallResult start(const std::string& slug, util::Json agent_id = nullptr, std::string dir = "~/.quiskon") {
    return host_.call("start_managed_agent", {{"agentSlug", slug}, {"quiskonDir", dir}, {"agentId", agent_id}});
  }

  util::OrderedJson list() { return *host_.call("list_managed_agents"); }

  // What the fake runner of `slug` wrote about itself once it ran.
  util::Json report(const std::string& slug) {
    fs::path p = reports_.path() / (slug + ".json");
    // Gives up after about ten seconds (1000 waits of 10 ms); the caller then gets null JSON
    // instead of a hang.
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    auto text = util::read_file(p);
    return text ? util::Json::parse(*text) : util::Json();
  }

  size_t events_of(const std::string& agent) {
    size_t n = 0;
    // The comparison adds 0 or 1, and the payload is looked into only once the event name matches.
    for (auto& e : host_.shell().events()) n += e.name == "workspace-file-changed" && e.payload["agentId"] == agent;
    return n;
  }

  bool wait_event_of(const std::string& agent) {
    for (int i = 0; i < 500 && events_of(agent) == 0; ++i) std::this_thread::sleep_for(10ms);
    return events_of(agent) > 0;
  }

  test::TestHost host_;
  test::FakeBin bin_;
  // Must stay above report_env_, whose initialiser reads this path; members are initialised in
  // declaration order.
  test::TempDir reports_;
  test::ScopedEnv report_env_;
};

TEST_F(ManagedAgentsTest, StartListAgainAndStop) {
  bin_.add("quiskon", "fake_runner.py");
  auto pid = start("alpha");
  ASSERT_TRUE(pid) << pid.error();
  auto r = report("alpha");
  EXPECT_EQ((std::vector<std::string>{"agent", "start", "--name", "alpha"}), r["argv"].get<std::vector<std::string>>());
  EXPECT_EQ(host_.data_dir().string(), r["quiskon_dir"]);
  EXPECT_EQ(*pid, r["pid"]);
  fs::path ws = host_.data_dir() / "agents" / "alpha" / "workspace";
  EXPECT_TRUE(fs::is_directory(ws));

  // Starting a slug whose runner is still alive gives back the same pid, and the list below still
  // has one row.
  EXPECT_EQ(*pid, *start("alpha"));
  auto rows = list();
  ASSERT_EQ(1u, rows.size());
  std::string started_at = rows[0]["started_at"];
  // Compared as text so that the key order counts too. The start time is copied from the row
  // itself, so its form is checked separately, by its UTC offset.
  EXPECT_EQ(R"({"slug":"alpha","pid":)" + pid->dump() + R"(,"running":true,"started_at":")" + started_at + "\"}",
            util::to_text(rows[0]));
  EXPECT_TRUE(started_at.ends_with("+00:00")) << started_at;

  // Its watcher runs under the slug when no agent id is given.
  std::ofstream(ws / "out.md") << "done";
  // The temporary stream is closed at the end of its statement, so the file is complete before the
  // wait begins.
  EXPECT_TRUE(wait_event_of("alpha"));

  EXPECT_EQ(util::OrderedJson(nullptr), *host_.call("stop_managed_agent", {{"agentSlug", "alpha"}}));
  EXPECT_FALSE(alive(pid->get<pid_t>())) << "stopped, and collected";
  EXPECT_EQ(0u, list().size());
  // Stopping a slug that has no runner left succeeds with null, just as the first stop did.
  EXPECT_EQ(util::OrderedJson(nullptr), *host_.call("stop_managed_agent", {{"agentSlug", "alpha"}}));
}

TEST_F(ManagedAgentsTest, RunnerHoldsNoDescriptorOfTheHostAndNoBlockedSignal) {
  // A listener such as the agent server's, deliberately without close-on-exec, and a blocked signal.
  util::Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, ::listen(listener.get(), 1));
  // Linux shows a socket descriptor in /proc as a link reading socket:[inode], so the inode gives
  // the exact text to look for among the runner's descriptors.
  struct stat st;
  ASSERT_EQ(0, ::fstat(listener.get(), &st));
  std::string listener_link = "socket:[" + std::to_string(st.st_ino) + "]";
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  // A child inherits the signal mask of the thread that creates it, so the block has to be in
  // place during start.
  pthread_sigmask(SIG_BLOCK, &block, &old);

  bin_.add("quiskon", "fake_runner.py");
  auto pid = start("beta");
  // Restored before the first assertion on the result, since a failed ASSERT returns at once and
  // would leave SIGUSR2 blocked for later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(pid) << pid.error();
  auto r = report("beta");
  // Standard error goes to a file of the host's own, read when the runner ends.
  EXPECT_EQ((util::Json{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/memfd:quiskon-stderr (deleted)"}}), r["fds"]);
  EXPECT_EQ("0000000000000000", r["sigblk"]);
  for (auto& e : fs::directory_iterator("/proc/" + pid->dump() + "/fd")) {
    // The error_code overload yields an empty path instead of throwing when a link cannot be read.
    std::error_code ec;
    EXPECT_NE(listener_link, fs::read_symlink(e.path(), ec).string()) << e.path();
  }
}

TEST_F(ManagedAgentsTest, RunnerSearchOrder) {
  const std::vector<std::string> kPython = {"-m", "quiskon_sdk.bridge.cli", "agent", "start", "--name"};
  const struct {
    const char* slug;
    std::vector<std::string> programs;
    std::vector<std::string> argv;  // before the slug
  } kCases[] = {
      {"quiskon-first", {"python", "python3", "quiskon"}, {"agent", "start", "--name"}},
      {"python3-next", {"python", "python3"}, kPython},
      {"python-last", {"python"}, kPython},
  };
  for (auto& c : kCases) {
    // Lives for one pass only, so a case sees the programs it names and none from the case before;
    // the fixture's own bin_ stays empty in this test.
    test::FakeBin bin;
    for (auto& p : c.programs) bin.add(p, "fake_runner.py");
    auto pid = start(c.slug);
    ASSERT_TRUE(pid) << c.slug << ": " << pid.error();
    auto argv = c.argv;
    argv.push_back(c.slug);
    EXPECT_EQ(argv, report(c.slug)["argv"].get<std::vector<std::string>>()) << c.slug;
  }
}

TEST_F(ManagedAgentsTest, RefusedStarts) {
  bin_.add("quiskon", "fake_runner.py");
  // An empty slug, an absolute path, either kind of separator and the parent directory are
  // refused, as the slug becomes a directory name under agents.
  for (std::string slug : {"", "/abs", "a/b", "..", "a\\b"}) {
    EXPECT_EQ("Invalid path", start(slug).error()) << slug;
  }
  EXPECT_TRUE(fs::is_empty(host_.data_dir() / "agents"));

  test::FakeBin empty;  // `which` alone: no runner anywhere
  EXPECT_EQ("Quisk On CLI not found. Install with: pip install quiskon-sdk", start("nobody").error());
  // A failed search for the runner must leave no workspace directory behind.
  EXPECT_FALSE(fs::exists(host_.data_dir() / "agents" / "nobody"));
  EXPECT_EQ(0u, list().size());
  EXPECT_EQ("invalid args `quiskonDir` for command `start_managed_agent`: invalid type: integer `5`, expected a string",
            host_.call("start_managed_agent", {{"agentSlug", "x"}, {"quiskonDir", 5}}).error());
}

TEST_F(ManagedAgentsTest, ExitedRunnerStaysListedUntilAStartReplacesIt) {
  bin_.add("quiskon", "fake_runner.py");
  auto first = start("brief-one");
  ASSERT_TRUE(first);
  util::OrderedJson rows;
  // Polls for up to five seconds until the row turns to not running; the row itself must remain.
  for (int i = 0; i < 500; ++i) {
    rows = list();
    if (rows.size() == 1 && !rows[0]["running"].get<bool>()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(1u, rows.size());
  EXPECT_FALSE(rows[0]["running"].get<bool>());
  EXPECT_EQ(*first, rows[0]["pid"]);

  auto second = start("brief-one");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  rows = list();
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ(*second, rows[0]["pid"]);
}

// A runner that ends by itself is told to the interface with the reason it gave; one that is stopped is not.
TEST_F(ManagedAgentsTest, RunnerEndingByItselfIsToldWithItsReason) {
  bin_.add("quiskon", "fake_runner.py");
  auto exited = [&](const std::string& slug) -> std::optional<util::Json> {
    for (auto& e : host_.shell().events())
      if (e.name == "managed-agent-exited" && e.payload["slug"] == slug) return e.payload;
    return std::nullopt;
  };
  ASSERT_TRUE(start("brief-two", "agent-2"));
  std::optional<util::Json> event;
  // The assignment inside the condition keeps the payload found, so the checks below use the event
  // that ended the wait.
  for (int i = 0; i < 1000 && !(event = exited("brief-two")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(event) << "no event for a runner that ended";
  EXPECT_EQ((util::Json{{"slug", "brief-two"}, {"agentId", "agent-2"}, {"reason", "nothing to do for brief-two"}}),
            *event);

  ASSERT_TRUE(start("stopped"));
  // Waits until the runner is really running, so the stop below meets a live process.
  report("stopped");
  agent_process_manager::stop_managed_agent("stopped");
  ASSERT_TRUE(start("brief-three"));
  // The absence of an event cannot be waited for directly. A later runner's exit event serves as
  // the marker: once it has arrived, one for the stopped runner should have shown up too.
  for (int i = 0; i < 1000 && !exited("brief-three"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(exited("stopped")) << "a stopped runner was told as one that ended";
}

// The runner registers with what the hire stored and runs the tool the hire recorded, whatever the agent's name is
// by now.
TEST_F(ManagedAgentsTest, RunnerIsGivenTheStoredIdentityAndTool) {
  bin_.add("quiskon", "fake_runner.py");
  // The display name differs from the slug in config_json on purpose: the runner must be found by
  // code-bot while its identity says Code Robot.
  util::Json row{{"id", "agent-7"}, {"name", "Code Robot"}, {"role", "coder"}, {"title", "CLI Agent"},
                 {"department", "Engineering"}, {"connection_type", "cli_agent"}, {"provider", "anthropic"},
                 {"avatar_config", R"({"color":"#2D8B46"})"}, {"config_json", R"({"slug":"code-bot","tool":"claude"})"},
                 {"created_at", "2026-01-02T03:04:05.000Z"}, {"updated_at", "2026-01-02T03:04:05.000Z"}};
  ASSERT_TRUE(host_.call("db_save_agent_config", {{"config", row}}));
  ASSERT_TRUE(start("code-bot", "agent-7"));
  auto r = report("code-bot");
  EXPECT_EQ("claude", r["tool"]);
  // The identity reaches the runner as JSON text, hence the second parse. The avatar text has
  // become an object and created_at is now createdAt; connection_type, config_json and updated_at
  // are left out.
  EXPECT_EQ((util::Json{{"id", "agent-7"}, {"name", "Code Robot"}, {"role", "coder"}, {"title", "CLI Agent"},
                        {"department", "Engineering"}, {"provider", "anthropic"}, {"avatar", {{"color", "#2D8B46"}}},
                        {"createdAt", "2026-01-02T03:04:05.000Z"}}),
            util::Json::parse(r["identity"].get<std::string>()));

  // No configuration is stored for agent-8, so the runner still starts but gets neither tool nor
  // identity.
  ASSERT_TRUE(start("unknown-one", "agent-8"));
  auto none = report("unknown-one");
  EXPECT_TRUE(none["tool"].is_null());
  EXPECT_TRUE(none["identity"].is_null());
}

TEST_F(ManagedAgentsTest, RunnerIgnoringSigtermIsKilledAfterTheGracePeriod) {
  bin_.add("quiskon", "fake_runner.py");
  auto pid = start("stubborn-one");
  ASSERT_TRUE(pid);
  report("stubborn-one");  // its SIGTERM is ignored from here on
  auto began = std::chrono::steady_clock::now();
  agent_process_manager::stop_managed_agent("stubborn-one");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4500ms) << "killed before the grace period ended";
  EXPECT_FALSE(alive(pid->get<pid_t>()));
}

// Stopped one after another, two such runners held the exit for two grace periods.
TEST_F(ManagedAgentsTest, ExitStopsRunnersIgnoringSigtermTogetherWithinOneGracePeriod) {
  bin_.add("quiskon", "fake_runner.py");
  auto one = start("stubborn-a");
  auto two = start("stubborn-b");
  ASSERT_TRUE(one && two);
  // Both must have reported first, or a SIGTERM could end one before it has begun to ignore the
  // signal.
  report("stubborn-a");
  report("stubborn-b");
  auto began = std::chrono::steady_clock::now();
  agent_process_manager::stop_all_managed_agents();
  auto took = std::chrono::steady_clock::now() - began;
  // The two bounds tell one shared grace period from two in a row: less than 4.5 s means killed
  // early, 9.5 s or more means stopped in turn.
  EXPECT_GE(took, 4500ms) << "killed before the grace period ended";
  EXPECT_LT(took, 9500ms) << "the grace periods ran one after another";
  EXPECT_FALSE(alive(one->get<pid_t>()));
  EXPECT_FALSE(alive(two->get<pid_t>()));
}

TEST_F(ManagedAgentsTest, ExitHookStopsEveryRunnerAndItsWatcher) {
  bin_.add("quiskon", "fake_runner.py");
  auto one = start("one", "agent-1");
  auto two = start("two");
  ASSERT_TRUE(one && two);
  fs::path ws = host_.data_dir() / "agents" / "one" / "workspace";
  std::ofstream(ws / "a.txt") << "a";
  // Proves that the watcher works and accounts for the single event expected at the end.
  ASSERT_TRUE(wait_event_of("agent-1"));

  lib::on_run_event(host_.app(), shell::RunEvent::ExitRequested);
  EXPECT_FALSE(alive(one->get<pid_t>()));
  EXPECT_FALSE(alive(two->get<pid_t>()));
  EXPECT_EQ(0u, list().size());
  lib::on_run_event(host_.app(), shell::RunEvent::Exit);  // finds none

  // Written after the stop; a watcher still alive would raise the count for agent-1 from 1 to 2
  // within the wait.
  std::ofstream(ws / "b.txt") << "b";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(1u, events_of("agent-1")) << "the watcher outlived its runner";
}

TEST_F(ManagedAgentsTest, StopWithoutARunnerStopsTheWatcherFiledUnderTheSlug) {
  fs::path ws = host_.home() / "solo";
  fs::create_directories(ws);
  // The watcher is started directly, with no runner behind it, under an agent id equal to the slug
  // used in the stop.
  ASSERT_TRUE(host_.call("start_workspace_watcher", {{"agentId", "solo"}, {"workspacePath", ws.string()}}));
  EXPECT_EQ(util::OrderedJson(nullptr), *host_.call("stop_managed_agent", {{"agentSlug", "solo"}}));
  std::ofstream(ws / "a.txt") << "a";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(0u, events_of("solo"));
}

}  // namespace

#include "agents/workspace_watcher.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(p, std::ios::out | mode) << text;
}

class WorkspaceWatcherTest : public ::testing::Test {
 protected:
  ~WorkspaceWatcherTest() override {
    for (auto& id : agents_) workspace_watcher::stop_workspace_watcher(id);
  }

  // A workspace inside the data directory (~/.quiskon), where the dot rule must not apply to the root.
  fs::path make_workspace(const std::string& agent) {
    fs::path ws = host_.data_dir() / "agents" / agent / "workspace";
    fs::create_directories(ws);
    return ws;
  }

  test::CallResult start(const std::string& agent, const std::string& path) {
    agents_.push_back(agent);
    return host_.call("start_workspace_watcher", {{"agentId", agent}, {"workspacePath", path}});
  }

  std::vector<util::OrderedJson> events_of(const std::string& agent) {
    std::vector<util::OrderedJson> out;
    for (auto& e : host_.shell().events())
      if (e.name == "workspace-file-changed" && e.payload["agentId"] == agent) out.push_back(e.payload);
    return out;
  }

  // Waits until the agent has `n` events; returns them all.
  std::vector<util::OrderedJson> wait_events(const std::string& agent, size_t n, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (events_of(agent).size() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return events_of(agent);
  }

  // The file names and types of the agent's events, in order.
  std::vector<std::string> summary(const std::string& agent) {
    std::vector<std::string> out;
    for (auto& e : events_of(agent)) out.push_back(e["fileName"].get<std::string>() + " " + e["eventType"].get<std::string>());
    return out;
  }

  test::TestHost host_;
  std::vector<std::string> agents_;
};

TEST_F(WorkspaceWatcherTest, ReportsCreatedAndModifiedFilesWithTheirRecord) {
  fs::path ws = make_workspace("a1");
  ASSERT_EQ(util::OrderedJson(nullptr), *start("a1", ws.string()));

  write(ws / "notes.md", "hello");
  auto evs = wait_events("a1", 1);
  ASSERT_EQ(1u, evs.size());
  EXPECT_EQ("created", evs[0]["eventType"]);
  std::this_thread::sleep_for(600ms);
  write(ws / "notes.md", " world", std::ios::app);
  evs = wait_events("a1", 2);
  ASSERT_EQ(2u, evs.size());

  const auto& ev = evs[1];
  std::vector<std::string> keys;
  for (auto& [k, v] : ev.items()) keys.push_back(k);
  EXPECT_EQ((std::vector<std::string>{"agentId", "filePath", "fileName", "fileSize", "modifiedAt", "eventType"}), keys);
  EXPECT_EQ("a1", ev["agentId"]);
  EXPECT_EQ((ws / "notes.md").string(), ev["filePath"]);
  EXPECT_EQ("notes.md", ev["fileName"]);
  EXPECT_EQ(11u, ev["fileSize"]);
  EXPECT_TRUE(ev["modifiedAt"].get<std::string>().ends_with("+00:00")) << ev["modifiedAt"];
  EXPECT_EQ("modified", ev["eventType"]);
}

TEST_F(WorkspaceWatcherTest, NestedFilesAreReportedButNotDirectoriesIgnoredNamesOrRemovals) {
  fs::path ws = make_workspace("a2");
  fs::create_directories(ws / "old");
  ASSERT_TRUE(start("a2", ws.string() + "/"));

  fs::create_directories(ws / "src" / "deep");
  write(ws / "src" / "deep" / "main.py", "print()");
  write(ws / "old" / "kept.txt", "x");
  for (auto rel : {".git/config", "node_modules/pkg/index.js", "__pycache__/m.pyc", "src/.env", ".hidden/a.txt"}) {
    fs::create_directories((ws / rel).parent_path());
    write(ws / rel, "ignored");
  }
  fs::remove(ws / "old" / "kept.txt");
  write(ws / "sentinel", "s");
  wait_events("a2", 3);
  EXPECT_EQ((std::vector<std::string>{"main.py created", "kept.txt created", "sentinel created"}), summary("a2"));
  EXPECT_EQ((ws / "src" / "deep" / "main.py").string(), events_of("a2")[0]["filePath"]);
}

TEST_F(WorkspaceWatcherTest, BurstsOfOneFileAreDebouncedAndARestartClearsThem) {
  fs::path ws = make_workspace("a3");
  ASSERT_TRUE(start("a3", ws.string()));
  ASSERT_TRUE(start("a3", ws.string()));  // replaces the first: each change still comes once

  write(ws / "f", "1");  // create, then modify within 500 ms: only the create
  wait_events("a3", 1);
  std::this_thread::sleep_for(600ms);
  write(ws / "f", "2", std::ios::app);
  std::this_thread::sleep_for(100ms);
  write(ws / "f", "3", std::ios::app);  // 100 ms after an accepted one: no event of its own
  wait_events("a3", 2);
  std::this_thread::sleep_for(600ms);
  write(ws / "f", "4", std::ios::app);
  wait_events("a3", 3);
  ASSERT_TRUE(host_.call("stop_workspace_watcher", {{"agentId", "a3"}}));
  ASSERT_TRUE(start("a3", ws.string()));
  write(ws / "f", "5", std::ios::app);  // right after the restart, yet reported
  write(ws / "sentinel", "s");
  wait_events("a3", 5);
  EXPECT_EQ((std::vector<std::string>{"f created", "f modified", "f modified", "f modified", "sentinel created"}),
            summary("a3"));
}

// Reading the size at the first notification reported a new file as 0 B.
TEST_F(WorkspaceWatcherTest, AFileIsReportedAsItStandsWhenItsBurstEnds) {
  fs::path ws = make_workspace("a6");
  ASSERT_TRUE(start("a6", ws.string()));
  {
    std::ofstream out(ws / "report.md");
    out << "#" << std::flush;
    std::this_thread::sleep_for(100ms);
    out << std::string(4095, 'x');
  }
  auto evs = wait_events("a6", 1);
  ASSERT_EQ(1u, evs.size());
  EXPECT_EQ("created", evs[0]["eventType"]);
  EXPECT_EQ(4096u, evs[0]["fileSize"]);
  // A burst still open when the watcher stops is not reported.
  write(ws / "late.md", "x");
  std::this_thread::sleep_for(100ms);  // its burst has opened
  ASSERT_TRUE(host_.call("stop_workspace_watcher", {{"agentId", "a6"}}));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ((std::vector<std::string>{"report.md created"}), summary("a6"));
}

// A directory that moved away kept its watch under the old path, so files written in it were reported there,
// even when it had moved out of the workspace or to a hidden name.
TEST_F(WorkspaceWatcherTest, ADirectoryThatMovesIsReportedOnlyUnderItsNewWatchedName) {
  fs::path ws = make_workspace("a7");
  test::TempDir outside;
  const struct {
    const char* name;
    fs::path from, to;
    bool reported;  // files written at the new place afterwards are reported there
  } kCases[] = {
      {"to a hidden name", ws / "d1", ws / ".d1", false},
      {"out of the workspace", ws / "d2", outside.path() / "d2", false},
      {"into an ignored folder", ws / "d3", ws / "node_modules" / "d3", false},
      {"to another watched name", ws / "d4", ws / "e4", true},
      {"nested, moved deeper", ws / "d5" / "inner", ws / "d5" / "x" / "inner", true},
  };
  for (auto& c : kCases) fs::create_directories(c.from / "kid");
  fs::create_directories(ws / "node_modules");
  fs::create_directories(ws / "d5" / "x");
  ASSERT_TRUE(start("a7", ws.string()));
  for (auto& c : kCases) {
    fs::rename(c.from, c.to);
    write(c.to / "new.txt", "x");
    write(c.to / "kid" / "deep.txt", "x");
  }
  // Written last, so its event comes after those of the writes above.
  write(ws / "sentinel", "s");
  for (int i = 0; i < 600 && (summary("a7").empty() || summary("a7").back() != "sentinel created"); ++i)
    std::this_thread::sleep_for(50ms);
  std::set<std::string> got;
  for (auto& e : events_of("a7")) got.insert(e["filePath"].get<std::string>());
  ASSERT_TRUE(got.count((ws / "sentinel").string()));
  for (auto& c : kCases) {
    for (auto rel : {"new.txt", "kid/deep.txt"}) {
      EXPECT_EQ(c.reported, got.count((c.to / rel).string()) == 1) << c.name << ": " << rel;
      EXPECT_EQ(0u, got.count((c.from / rel).string())) << c.name << ": " << rel << " under the old name";
    }
  }
}

TEST_F(WorkspaceWatcherTest, MissingDirectoryUnderHomeIsWaitedForAndThenWatched) {
  ASSERT_EQ(util::OrderedJson(nullptr), *start("a4", "~/later/ws"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "~"));
  std::this_thread::sleep_for(200ms);
  fs::path ws = host_.home() / "later" / "ws";
  fs::create_directories(ws);
  // The waiting thread looks every 2 s; keep writing until the watcher is in place.
  for (int i = 0; i < 30 && events_of("a4").empty(); ++i) {
    write(ws / ("f" + std::to_string(i)), "x");
    std::this_thread::sleep_for(200ms);
  }
  auto evs = events_of("a4");
  ASSERT_FALSE(evs.empty());
  EXPECT_TRUE(evs[0]["filePath"].get<std::string>().starts_with(ws.string() + "/"));
}

// Stops of waiting agents on this thread while the runtime's timer walks the waits: under the thread sanitizer a
// walk that is not under the table's lock is reported. A stop takes no lock that the timer holds for its walk, so
// the stops that follow a look are unordered with it.
TEST_F(WorkspaceWatcherTest, WaitsForMissingDirectoriesSurviveChurnWhileTheTimerLooks) {
  const fs::path later = host_.home() / "churn";
  for (int look = 0; look < 3; ++look) {
    std::vector<std::string> churn;
    for (int k = 0; k < 512; ++k) {
      churn.push_back("churn" + std::to_string(k));
      ASSERT_TRUE(host_.call("start_workspace_watcher", {{"agentId", churn.back()}, {"workspacePath", (later / churn.back()).string()}}));
    }
    const std::string sentinel = "met" + std::to_string(look);
    fs::path ws = later / sentinel;
    ASSERT_TRUE(start(sentinel, ws.string()));
    fs::create_directories(ws);
    // Paced over more than the timer's 2 s, and before any write: the watcher's events would order the two threads.
    for (; !churn.empty(); churn.pop_back()) {
      workspace_watcher::stop_workspace_watcher(churn.back());
      std::this_thread::sleep_for(5ms);
    }
    auto end = std::chrono::steady_clock::now() + 30s;
    for (int n = 0; events_of(sentinel).empty() && std::chrono::steady_clock::now() < end; ++n) {
      write(ws / ("f" + std::to_string(n)), "x");
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(events_of(sentinel).empty()) << sentinel;
  }
}

TEST_F(WorkspaceWatcherTest, CommandErrors) {
  test::TempDir other;
  write(other.path() / "file", "x");
  EXPECT_EQ("Failed to watch directory: Not a directory (os error 20)", start("a5", (other.path() / "file").string()).error());
  EXPECT_EQ(util::OrderedJson(nullptr), *host_.call("stop_workspace_watcher", {{"agentId", "nobody"}}));
  EXPECT_EQ("invalid args `workspacePath` for command `start_workspace_watcher`: command start_workspace_watcher "
            "missing required key workspacePath",
            host_.call("start_workspace_watcher", {{"agentId", "a5"}}).error());
}

}  // namespace

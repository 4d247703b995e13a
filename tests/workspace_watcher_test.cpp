#include "workspace_watcher.hpp"

#include <chrono>
#include <fstream>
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

  lib::CommandResult start(const std::string& agent, const std::string& path) {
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
  wait_events("a3", 2);
  std::this_thread::sleep_for(100ms);
  write(ws / "f", "3", std::ios::app);  // 100 ms after an accepted one: dropped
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

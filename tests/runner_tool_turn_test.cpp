#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/fake_bin.hpp"
#include "runner/tool_turn.hpp"
#include "test_support.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;

struct Turn {
  runner::TurnOutcome outcome;
  int progress = 0;
  bool exited_ok = false;
};

// Runs one turn of the fake tool in `cwd` and reads its output as the runner does.
Turn run_turn(runner::Tool tool, const runner::TurnRequest& request, const fs::path& cwd) {
  auto err = util::make_scratch_file();
  EXPECT_TRUE(err);
  if (!err) return {};
  util::SpawnOptions options{runner::turn_argv(tool, request), {}, true};
  options.cwd = cwd;
  options.stderr_fd = err->get();
  auto child = util::spawn(options);
  EXPECT_TRUE(child);
  if (!child) return {};
  auto done = util::collect_output(std::move(*child), std::nullopt);
  EXPECT_TRUE(done);
  if (!done) return {};
  runner::TurnReader reader(tool);
  Turn turn;
  std::string_view rest = done->out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    turn.progress += reader.feed(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  turn.outcome = reader.finish(util::read_scratch_file(err->get()));
  turn.exited_ok = done->child.exited_with(0);
  return turn;
}

// Puts the fake of `name` on the search path of `bin` in `mode`.
void add_tool(test::FakeBin& bin, const char* name, const char* mode) {
  fs::path tool = bin.add(name, "fake_cli");
  std::ofstream(tool.string() + ".mode") << mode;
}

// Each tool is asked in its own headless form, answers in its own output, continues its conversation on the next turn,
// and a task's turn may write in the working directory.
TEST(RunnerToolTurn, EachToolAnswersContinuesAndReportsItsFigures) {
  const struct {
    runner::Tool tool;
    const char* name;
    std::optional<int64_t> tokens;
    std::optional<double> cost;
    bool continues;  // a second turn continues the first's conversation
    int progress;    // progress lines of one turn
  } kCases[] = {
      {runner::Tool::Claude, "claude", 150, 0.0123, true, 1},
      {runner::Tool::Codex, "codex", 240, std::nullopt, true, 2},
      {runner::Tool::Gemini, "gemini", 360, std::nullopt, true, 0},
      {runner::Tool::OpenCode, "opencode", 175, 0.0042, true, 2},
      {runner::Tool::Aider, "aider", std::nullopt, std::nullopt, false, 0},
  };
  for (auto& c : kCases) {
    test::FakeBin bin;
    add_tool(bin, c.name, "ok");
    test::TempDir workspace;

    Turn first = run_turn(c.tool, {"Write the notes into notes.md", "", true}, workspace.path());
    ASSERT_TRUE(first.exited_ok) << c.name;
    EXPECT_TRUE(first.outcome.error.empty()) << c.name << ": " << first.outcome.error;
    EXPECT_TRUE(first.outcome.text.starts_with(std::string(c.name) + " turn 1 of "))
        << c.name << ": " << first.outcome.text;
    EXPECT_TRUE(first.outcome.text.ends_with(": Write the notes into notes.md"))
        << c.name << ": " << first.outcome.text;
    EXPECT_TRUE(fs::exists(workspace.path() / "notes.md")) << c.name << ": the file was not written in the workspace";
    EXPECT_EQ(c.tokens, first.outcome.tokens) << c.name;
    EXPECT_EQ(c.cost, first.outcome.cost) << c.name;
    EXPECT_EQ(c.progress, first.progress) << c.name;
    if (!c.continues) continue;

    ASSERT_FALSE(first.outcome.session.empty()) << c.name;
    Turn second = run_turn(c.tool, {"And again?", first.outcome.session, false}, workspace.path());
    ASSERT_TRUE(second.exited_ok) << c.name;
    EXPECT_TRUE(second.outcome.text.starts_with(std::string(c.name) + " turn 2 of "))
        << c.name << ": " << second.outcome.text;
  }
}

// A tool that is not logged in, or cannot go on with a conversation, says so in its own form; the runner reports
// that text.
TEST(RunnerToolTurn, ToolRefusalsAreReadFromTheToolsOwnOutput) {
  const std::string gemini_logged_out =
      "Please set an Auth method in your " + std::string(std::getenv("HOME")) +
      "/.gemini/settings.json or specify one of the following environment variables before running: GEMINI_API_KEY, "
      "GOOGLE_GENAI_USE_VERTEXAI, GOOGLE_GENAI_USE_GCA";
  const struct {
    runner::Tool tool;
    const char* name;
    const char* mode;
    const char* session;  // the conversation asked to continue
    std::string error;    // what the output itself reports ("" when only standard error says it)
  } kCases[] = {
      {runner::Tool::Claude, "claude", "logged-out", "", "Not logged in · Please run /login"},
      {runner::Tool::Claude, "claude", "ok", "1b0b8a4e-0000-4000-8000-000000000000",
       "No conversation found with session ID: 1b0b8a4e-0000-4000-8000-000000000000"},
      // Gemini CLI's document of a failure comes on standard error, after the tool's own warnings.
      {runner::Tool::Gemini, "gemini", "logged-out", "", gemini_logged_out},
      {runner::Tool::Gemini, "gemini", "logged-out", "earlier", gemini_logged_out},
      {runner::Tool::Codex, "codex", "logged-out", "", ""},
      {runner::Tool::OpenCode, "opencode", "logged-out", "", "getaddrinfo ENOTFOUND opencode.ai"},
  };
  for (auto& c : kCases) {
    test::FakeBin bin;
    add_tool(bin, c.name, c.mode);
    test::TempDir workspace;
    Turn turn = run_turn(c.tool, {"Hello", c.session, false}, workspace.path());
    EXPECT_FALSE(turn.exited_ok) << c.name;
    EXPECT_EQ(c.error, turn.outcome.error) << c.name;
  }
}

}  // namespace

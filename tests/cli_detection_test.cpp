/*
 * Exercises agent detection, sign-in checks and login launching against fake programs placed on
 * the search path. A fake reads its behaviour from a `.mode` file beside it and leaves its process
 * id and arguments in `.pid` and `.args` files, which the tests read back to learn what was run.
 * Since a check or login can leave a program running, several tests wait for the `.pid` file,
 * probe the process, end the application's programs and wait for the process to vanish. The last
 * test repeats the main paths through the host's command table, where results arrive as JSON.
 */
#include "agents/cli_detection.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/fake_bin.hpp"
#include "test_support.hpp"
#include "host/lib.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that can't be read gives an empty string, so callers can't tell a file not yet written
// from an empty one. That lets the polling below treat both as "not ready".
std::string read_text(const fs::path& p) {
  auto r = util::read_file(p);
  return r ? *r : std::string();
}

// Waits for a one-line file that a fake program writes once it runs, until its line is whole.
std::string wait_for_file(const fs::path& p) {
  std::string text;
  // The loop tests the count first, then rereads the file into `text`; 1000 rounds of 10 ms give
  // up after about 10 seconds. Waiting for the newline keeps a half-written process id such as
  // "12" of "1234" from being used. On giving up, the last text read is returned, possibly empty.
  for (int i = 0; i < 1000 && !(text = read_text(p)).ends_with('\n'); ++i) std::this_thread::sleep_for(10ms);
  return text;
}

// Polls for about 5 seconds (500 times 10 ms). A process that has ended but has not been reaped
// still has its /proc entry, so true means that it was both ended and reaped.
bool wait_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class CliDetectionTest : public ::testing::Test {
 protected:
  // Puts a fake command-line agent named `name` on the search path, behaving as `mode` says.
  fs::path add_agent(const std::string& name, const std::string& mode) {
    fs::path p = bin_.add(name, "fake_cli");
    // The temporary stream closes at the end of this statement, so the mode is on disk before a
    // test can start the program.
    std::ofstream(p.string() + ".mode") << mode;
    return p;
  }

  // The limit is turned into an absolute deadline on the steady clock. The result has three
  // outcomes: true for a good answer, false when the deadline passed first, and an error when the
  // program could not be run or its answer was refused.
  util::Result<bool, std::string> check(const std::string& name, std::chrono::milliseconds limit = 10s) {
    return cli_detection::check_cli_auth(name, Clock::now() + limit);
  }

  // GoogleTest builds a new fixture for each test, so programs added in one test are not carried
  // over by this member into the next.
  test::FakeBin bin_;
};

TEST_F(CliDetectionTest, DetectionKeepsTableOrderAndGivesMissingProgramsAnEmptyPath) {
  const std::vector<std::string> kOrder = {"claude", "codex", "aider", "gemini", "opencode"};
  // Nothing has been added yet, so this expects five rows with none available. It holds only if
  // the search path offers no real copy of these tools.
  auto none = cli_detection::detect_rows();
  // Stops the test on a wrong count, since the loop indexes `kOrder` by row.
  ASSERT_EQ(5u, none.size());
  for (size_t i = 0; i < none.size(); ++i) {
    EXPECT_EQ(kOrder[i], none[i].binary_name);
    EXPECT_EQ("", none[i].binary_path);
    EXPECT_FALSE(none[i].available);
  }

  // The two added tools sit at positions 1 and 4 of the table, so the rows in between must stay in
  // place as unavailable rather than be dropped or moved.
  fs::path codex = add_agent("codex", "ok");
  fs::path opencode = add_agent("opencode", "ok");
  auto rows = cli_detection::detect_rows();
  ASSERT_EQ(5u, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(kOrder[i], rows[i].binary_name);
  EXPECT_EQ(codex.string(), rows[1].binary_path);
  EXPECT_EQ(opencode.string(), rows[4].binary_path);
  for (size_t i : {0, 2, 3}) EXPECT_FALSE(rows[i].available) << kOrder[i];
  // Comparing the whole text pins the order of the keys as well as their values. A missing program
  // keeps its `binary_path` key with an empty string.
  EXPECT_EQ(R"({"binary_name":"codex","binary_path":")" + codex.string() +
                R"(","display_name":"Codex CLI","provider":"openai","available":true})",
            util::to_text(cli_detection::to_json(rows[1])));
  EXPECT_EQ(R"({"binary_name":"aider","binary_path":"","display_name":"Aider","provider":"various","available":false})",
            util::to_text(cli_detection::to_json(rows[2])));
}

TEST_F(CliDetectionTest, AuthCheckIsTrueOnlyForStatusZeroWithOKInTheOutput) {
  // The status is judged before the text: "failing" prints OK but exits with 1, so it is refused
  // with its status. The match is case-sensitive, so "ok" with status 0 is refused too, with the
  // output quoted in the error.
  const struct {
    const char* mode;
    bool expected;
    const char* refusal;  // the error of a check that ran and was not answered with "OK"
  } kCases[] = {
      {"ok", true, ""},
      {"lowercase", false, "claude answered without \"OK\": ok"},
      {"inside", true, ""},
      {"failing", false, "claude exited with status 1: OK"},
      {"logged-out", false, "claude exited with status 1: Not logged in · Please run /login"},
      // Far more on standard error than a pipe holds: must not hang.
      {"noisy", true, ""},
  };
  fs::path claude = add_agent("claude", "ok");
  for (auto& c : kCases) {
    // Opening the stream truncates the old file, so one installed program serves all the cases by
    // switching its mode.
    std::ofstream(claude.string() + ".mode") << c.mode;
    auto r = check("claude");
    if (c.expected) {
      ASSERT_TRUE(r) << c.mode << ": " << r.error();
      EXPECT_TRUE(*r) << c.mode;
    } else {
      ASSERT_FALSE(r) << c.mode;
      EXPECT_EQ(c.refusal, r.error()) << c.mode;
    }
  }
}

// Each tool is checked with its own one-turn form, and logs in with its own command in the desktop's terminal.
TEST_F(CliDetectionTest, CheckAndLoginPerToolTakeTheFormsTheToolAccepts) {
  // The expected message contains the settings path under the current HOME, so it is built at run
  // time and HOME must be set.
  const std::string gemini_settings = std::string(std::getenv("HOME")) + "/.gemini/settings.json";
  const std::string gemini_logged_out = "gemini exited with status 41: Please set an Auth method in your " +
                                        gemini_settings +
                                        " or specify one of the following environment variables before running: "
                                        "GEMINI_API_KEY, GOOGLE_GENAI_USE_VERTEXAI, GOOGLE_GENAI_USE_GCA";
  // Argument lists are written one argument per line, so "respond with OK" on a single line shows
  // that the prompt was passed as one argument and not split at its spaces.
  const struct {
    const char* tool;
    const char* check_args;
    std::string logged_out;  // the check's error when the tool is not logged in (OpenCode: cannot reach its own)
    const char* login_args;  // what the terminal is given; "" for a tool without a login command
  } kCases[] = {
      {"claude", "-p\nrespond with OK\n--max-turns\n1\n",
       "claude exited with status 1: Not logged in · Please run /login", "-e\nclaude\nauth\nlogin\n"},
      {"codex", "exec\n--skip-git-repo-check\nrespond with OK\n",
       "codex exited with status 1: Reading additional input from stdin...\n"
       "Error: Not logged in. Run `codex login` or set CODEX_API_KEY.",
       "-e\ncodex\nlogin\n"},
      {"gemini", "--skip-trust\n-p\nrespond with OK\n", gemini_logged_out, "-e\ngemini\n"},
      {"opencode", "run\nrespond with OK\n",
       "opencode exited with status 1: > build · big-pickle\nError: getaddrinfo ENOTFOUND opencode.ai",
       "-e\nopencode\nauth\nlogin\n"},
      {"aider", "--message\nrespond with OK\n--yes-always\n--no-git\n",
       "aider exited with status 1: Missing these environment variables:\n- ANTHROPIC_API_KEY", ""},
  };
  fs::path terminal = bin_.add("x-terminal-emulator", "fake_terminal");
  for (auto& c : kCases) {
    fs::path tool = add_agent(c.tool, "ok");
    auto ok = check(c.tool);
    ASSERT_TRUE(ok) << c.tool << ": " << ok.error();
    EXPECT_TRUE(*ok) << c.tool;
    // Must be read before the next check or login runs the same tool, which records its arguments
    // again.
    EXPECT_EQ(c.check_args, read_text(tool.string() + ".args")) << c.tool;

    std::ofstream(tool.string() + ".mode") << "logged-out";
    EXPECT_EQ(c.logged_out, check(c.tool).error()) << c.tool;

    // The checks above left a process id of a program that has already finished. Without this
    // removal, `wait_for_file` would return that old id at once instead of the login's.
    fs::remove(tool.string() + ".pid");
    // Clears what the previous tool's login recorded; otherwise the test below that no terminal
    // was started would find the old file.
    fs::remove(terminal.string() + ".args");
    auto login = cli_detection::launch_cli_login(c.tool);
    ASSERT_TRUE(login) << c.tool << ": " << login.error();
    // An empty string marks a tool with no login command. Its launch succeeds but carries a hint
    // to show to the user, whereas a started login carries no value.
    if (*c.login_args == '\0') {
      EXPECT_EQ(cli_detection::login_command(c.tool).hint, login->value_or("")) << c.tool;
      EXPECT_FALSE(fs::exists(terminal.string() + ".args")) << c.tool << ": a terminal was started";
      continue;
    }
    EXPECT_FALSE(login->has_value()) << c.tool << ": " << login->value_or("");
    // The tool is started through the terminal, so once its id appears the terminal's own
    // arguments can be read on the next line without a further wait.
    pid_t pid = std::stoi(wait_for_file(tool.string() + ".pid"));
    EXPECT_EQ(c.login_args, read_text(terminal.string() + ".args")) << c.tool;
    // Signal 0 delivers nothing and only reports whether the process exists.
    EXPECT_EQ(0, ::kill(pid, 0)) << c.tool << ": the login did not wait for the user";
    cli_detection::end_cli_programs();
    EXPECT_TRUE(wait_gone(pid)) << c.tool << ": the login outlived the application";
  }
}

// The stand-ins refuse the command lines the real tools refuse (measured with Claude Code 2.1, Codex 0.177, Gemini
// CLI 0.72 and OpenCode 1.19), with the same status and first line, so that a form of ours the tool would refuse
// fails here too.
TEST_F(CliDetectionTest, FakeToolsRefuseWhatTheRealToolsRefuse) {
  // `first_line` is compared as a prefix, so a row may give just the stable start of a message.
  // The rows also show why the check's forms carry their extra flags: `gemini -p hi` is refused
  // with status 55, while the check passes `--skip-trust` as well.
  const struct {
    const char* tool;
    std::vector<std::string> args;
    int status;
    const char* first_line;  // of standard error
  } kCases[] = {
      {"claude", {"--bogus"}, 1, "error: unknown option '--bogus'"},
      {"claude", {"login"}, 1, "\"login\" isn't a Claude Code command, so this would have started a session."},
      {"claude", {"-p"}, 1, "Error: Input must be provided either through stdin or as a prompt argument"},
      {"claude", {"-p", "--output-format", "stream-json", "hi"}, 1,
       "Error: When using --print, --output-format=stream-json requires --verbose"},
      {"claude", {"-p", "--output-format", "xml", "hi"}, 1,
       "error: option '--output-format <format>' argument 'xml' is invalid."},
      {"claude", {"-p", "--permission-mode", "ask", "hi"}, 1,
       "error: option '--permission-mode <mode>' argument 'ask' is invalid."},
      {"claude", {"-p", "--resume", "1b0b8a4e-0000-4000-8000-000000000000", "hi"}, 1,
       "No conversation found with session ID: 1b0b8a4e-0000-4000-8000-000000000000"},
      {"codex", {"--bogus"}, 2, "error: unexpected argument '--bogus' found"},
      {"codex", {"exec", "--bogus", "hi"}, 2, "error: unexpected argument '--bogus' found"},
      {"codex", {"exec", "--last", "hi"}, 2, "error: unexpected argument '--last' found"},
      {"codex", {"exec", "--sandbox", "all", "hi"}, 2, "error: invalid value 'all' for '--sandbox <SANDBOX_MODE>'"},
      {"codex", {"exec", "resume", "--sandbox", "read-only", "id", "hi"}, 2,
       "error: unexpected argument '--sandbox' found"},
      {"codex", {"exec", "resume", "-C", "/tmp", "id", "hi"}, 2, "error: unexpected argument '-C' found"},
      {"codex", {"exec", "hi"}, 1, "Reading additional input from stdin..."},
      {"codex", {"exec", "resume", "--skip-git-repo-check"}, 1, "Reading prompt from stdin..."},
      {"gemini", {"--bogus", "-p", "hi"}, 1, "Unknown argument: bogus"},
      {"gemini", {"-o", "xml", "-p", "hi"}, 1, "Invalid values:"},
      {"gemini", {"--approval-mode", "auto", "-p", "hi"}, 1, "Invalid values:"},
      {"gemini", {"-p", "hi", "there"}, 1, "Cannot use both a positional prompt and the --prompt (-p) flag together"},
      {"gemini", {"-p", "hi"}, 55, "Gemini CLI is not running in a trusted directory."},
      {"gemini", {"--skip-trust", "--resume", "3", "-p", "hi"}, 42,
       "Error resuming session: No previous sessions found for this project."},
      {"opencode", {"--bogus"}, 1, "opencode [project]"},
      {"opencode", {"run", "--bogus", "hi"}, 1, "opencode run [message..]"},
      {"opencode", {"run", "--format", "xml", "hi"}, 1, "opencode run [message..]"},
      {"opencode", {"run"}, 1, "Error: You must provide a message or a command"},
      {"opencode", {"run", "--session", "ses_none", "hi"}, 1, "Error: Session not found"},
  };
  test::TempDir cwd;
  for (auto& c : kCases) {
    fs::path tool = add_agent(c.tool, "ok");
    std::vector<std::string> argv{tool.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Standard error goes to a file, so the child can't block on a full pipe while its standard
    // output is being collected.
    auto err = util::make_scratch_file();
    ASSERT_TRUE(err);
    util::SpawnOptions options{argv, {}, true};
    options.stderr_fd = err->get();
    options.cwd = cwd.path();
    auto child = util::spawn(options);
    ASSERT_TRUE(child) << c.tool;
    // The child is moved in and must not be used afterwards; its exit status is read from
    // `done->child`. The error text is read only after this call.
    auto done = util::collect_output(std::move(*child), std::nullopt);
    ASSERT_TRUE(done) << c.tool;
    std::string line = util::first_lines(util::read_scratch_file(err->get()), 1);
    EXPECT_TRUE(done->child.exited_with(c.status)) << c.tool << " " << argv.back() << ": " << line;
    EXPECT_TRUE(line.starts_with(c.first_line)) << c.tool << " " << argv.back() << ": " << line;
    // Many rows name the same tool, and each row installs its own copy.
    fs::remove(tool);
  }
}

TEST_F(CliDetectionTest, LoginWithoutATerminalShowsTheCommandToRun) {
  // The tool is present but no terminal is. That counts as success with a message, not as an
  // error, and the missing `.pid` file shows that the tool was not started in the background
  // instead.
  fs::path claude = add_agent("claude", "logged-out");
  auto login = cli_detection::launch_cli_login("claude");
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ("Run `claude auth login` in a terminal, then check again.", login->value_or(""));
  EXPECT_FALSE(fs::exists(claude.string() + ".pid")) << "the tool was run";
}

// A check past its deadline used to run on after the application had ended (a tool retrying a refused key does
// for minutes).
TEST_F(CliDetectionTest, AuthCheckPastItsDeadlineIsFalseAndTheProgramRunsOnUntilTheApplicationEnds) {
  fs::path gemini = add_agent("gemini", "hanging");
  auto r = check("gemini", 300ms);
  // Running out of time is not an error: the result holds a value, and that value is false.
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  // The deadline may pass before the program has even started to run on a loaded machine.
  std::string line = wait_for_file(gemini.string() + ".pid");
  // `std::stoi` throws on an empty string, so a program that never started is reported here first.
  ASSERT_FALSE(line.empty()) << "the program never ran";
  pid_t pid = std::stoi(line);
  EXPECT_EQ(0, ::kill(pid, 0)) << "the program was stopped";
  cli_detection::end_cli_programs();
  EXPECT_TRUE(wait_gone(pid)) << "the program outlived the application";
}

TEST_F(CliDetectionTest, OnlyTheKnownProgramsAreRunAndStartFailuresAreReported) {
  // This program is on the search path and would run, so the refusal must come from its name not
  // being a known one. The calls for aider and codex cover the opposite case, a known name with no
  // program installed.
  add_agent("sh-like", "ok");
  EXPECT_EQ("Failed to run sh-like: unknown command-line agent", check("sh-like").error());
  EXPECT_EQ("Failed to run aider: No such file or directory (os error 2)", check("aider").error());
  EXPECT_EQ("Failed to launch sh-like login: unknown command-line agent",
            cli_detection::launch_cli_login("sh-like").error());
  EXPECT_EQ("Failed to launch codex login: No such file or directory (os error 2)",
            cli_detection::launch_cli_login("codex").error());
}

TEST(CliDetectionCommands, DetectCheckAndLoginThroughTheCommandTable) {
  test::TestHost host;
  test::FakeBin bin;
  fs::path claude = bin.add("claude", "fake_cli");
  std::ofstream(claude.string() + ".mode") << "ok";

  auto rows = host.call("detect_cli_agents");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(5u, rows->size());
  EXPECT_EQ(claude.string(), (*rows)[0]["binary_path"]);

  EXPECT_EQ(util::OrderedJson(true), *host.call("check_cli_auth", {{"binary", "claude"}}));
  EXPECT_EQ("Failed to run python3: unknown command-line agent", host.call("check_cli_auth", {{"binary", "python3"}}).error());
  // A missing argument is reported in its own form, naming the key and the command, unlike the
  // "Failed to run" errors of a check that was attempted.
  EXPECT_EQ("invalid args `binary` for command `check_cli_auth`: command check_cli_auth missing required key binary",
            host.call("check_cli_auth").error());

  // The login never completes; the command answers as soon as it has started in the terminal.
  bin.add("x-terminal-emulator", "fake_terminal");
  std::remove((claude.string() + ".pid").c_str());  // left by the check
  // JSON null means that the login was started; a string, as for aider below, is text to show to
  // the user.
  EXPECT_EQ(util::OrderedJson(nullptr), *host.call("launch_cli_login", {{"binary", "claude"}}));
  pid_t pid = std::stoi(wait_for_file(claude.string() + ".pid"));
  // These are the arguments the tool itself received, so the `-e` and the program name given to
  // the terminal are not among them.
  EXPECT_EQ("auth\nlogin\n", read_text(claude.string() + ".args"));
  EXPECT_EQ(0, ::kill(pid, 0));
  // The exit event must end the login just as a direct call of `end_cli_programs` does in the
  // tests above.
  lib::on_run_event(host.app(), shell::RunEvent::Exit);
  EXPECT_TRUE(wait_gone(pid)) << "the login outlived the application";
  // Aider was not installed in this test, so its hint does not depend on finding the program.
  EXPECT_EQ(util::OrderedJson("Aider has no login of its own: it uses your provider's API key from its environment "
                              "(for instance ANTHROPIC_API_KEY or OPENAI_API_KEY), then check again."),
            *host.call("launch_cli_login", {{"binary", "aider"}}));
}

}  // namespace

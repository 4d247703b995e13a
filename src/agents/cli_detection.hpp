#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace lib { class CommandTable; }

// Finds, checks and logs in the command-line coding agents that the office knows. Only the five programs of
// `kKnownCliAgents` are ever run by the check and the login (a login inside `x-terminal-emulator`); `which` is run
// for look-ups.
namespace cli_detection {

struct KnownCliAgent {
  std::string_view binary_name;
  std::string_view display_name;
  std::string_view provider;
};

inline constexpr KnownCliAgent kKnownCliAgents[] = {
    {"claude", "Claude Code", "anthropic"}, {"codex", "Codex CLI", "openai"}, {"aider", "Aider", "various"},
    {"gemini", "Gemini CLI", "google"},     {"opencode", "OpenCode", "various"},
};

// One row of `detect_cli_agents`; `binary_path` is "" when the program was not found.
struct DetectedCLIAgent {
  std::string binary_name;
  std::string binary_path;
  std::string display_name;
  std::string provider;
  bool available = false;
};
util::OrderedJson to_json(const DetectedCLIAgent& a);

// The path of `name` on the search path as `which` reports it (first line of its output, trimmed), or nothing
// when `which` cannot be run, fails, or prints an empty line. Blocks until `which` ends. Any thread.
std::optional<std::string> find_binary(std::string_view name);

// The five known agents in table order, each looked up with `find_binary`. Never fails.
std::vector<DetectedCLIAgent> detect_rows();

// The one-turn prompt that checks `binary`, after the program's name: each tool's own non-interactive form.
// REQUIRES: `binary` is one of the known five.
std::vector<std::string> check_args(std::string_view binary);

// How a tool logs in: the command line that starts its login (empty for a tool that has none), and what the user
// is told when it cannot be started in a terminal here.
struct LoginCommand {
  std::vector<std::string> argv;
  std::string hint;
};
LoginCommand login_command(std::string_view binary);

// Runs the check of `binary` (`check_args`) and answers true when it exits 0 having printed "OK" on standard
// output. Gives up at `deadline` with false; the program then runs on by itself until `end_cli_programs`. A program that ran and did not answer "OK" fails with "{binary} exited with status {n}", "{binary} was
// ended by signal {n}" or "{binary} answered without \"OK\"", then ": " and the first lines it printed
// (standard output, then standard error) when it printed any. Fails with "Failed to run {binary}: {error}" (also
// for a name outside the known five). Blocks; run it on the blocking pool.
util::Result<bool, std::string> check_cli_auth(std::string_view binary, std::chrono::steady_clock::time_point deadline);

// Starts the login of `binary` in the desktop's terminal (`x-terminal-emulator`) and answers nothing; where there
// is no terminal, or the tool has no login command, answers the hint to show instead and starts nothing. The login
// runs on by itself until `end_cli_programs`. Fails with "Failed to launch {binary} login: {error}" (also for a
// name outside the known five).
util::Result<std::optional<std::string>, std::string> launch_cli_login(std::string_view binary);

// Ends every login and every check past its deadline still running, with whatever they started. Called when the
// application ends. Never fails.
void end_cli_programs();

// How long the `check_cli_auth` command waits for a check.
inline constexpr std::chrono::seconds kAuthCheckTimeout{30};

// Rows: `detect_cli_agents`, `check_cli_auth` (asynchronous), `launch_cli_login` (null, or the hint to show).
void register_commands(lib::CommandTable& table);

}  // namespace cli_detection

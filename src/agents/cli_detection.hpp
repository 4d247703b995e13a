#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace boost::asio { class io_context; }
namespace lib { class CommandTable; }

// Finds, checks and logs in the command-line coding agents that the office knows. Only the five programs of
// `kKnownCliAgents` are ever run by the check and the login; `which` is run for look-ups.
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

// Runs `binary` -p "respond with OK" --max-turns 1 and answers true when it exits 0 having printed "OK". Gives up
// at `deadline` with false; the program then runs on by itself and is collected on `io` when it ends. Fails with
// "Failed to run {binary}: {error}" (also for a name outside the known five). Blocks; run it on the blocking pool.
util::Result<bool, std::string> check_cli_auth(std::string_view binary, std::chrono::steady_clock::time_point deadline,
                                               boost::asio::io_context& io);

// Starts `binary` login and returns at once; the program runs on by itself and is collected on `io` when it ends.
// Fails with "Failed to launch {binary} login: {error}" (also for a name outside the known five).
util::Result<void, std::string> launch_cli_login(std::string_view binary, boost::asio::io_context& io);

// How long the `check_cli_auth` command waits for a check.
inline constexpr std::chrono::seconds kAuthCheckTimeout{30};

// Rows: `detect_cli_agents`, `check_cli_auth` (asynchronous), `launch_cli_login`.
void register_commands(lib::CommandTable& table);

}  // namespace cli_detection

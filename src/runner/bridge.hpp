#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runner/tool_turn.hpp"
#include "util/json.hpp"

// The bridge runner's life for one agent: connect to the application's agent server, authenticate with this launch's
// session token, register and punch on, then answer the commands addressed to the agent by running its command-line
// tool in the agent's workspace, one piece of work at a time in order of arrival.
namespace runner {

struct BridgeOptions {
  std::filesystem::path data_dir;  // QUISKON_DIR: holds `.session_token`
  std::string agent_id;
  util::Json identity;  // the register payload
  std::optional<Tool> tool;
  std::string tool_label;  // how the tool is named in what the user reads ("" when none was recorded)
  std::filesystem::path workspace;
  std::string host = "127.0.0.1";
  uint16_t port = 9746;
};

// Runs until the connection ends or the runner is told to stop (SIGTERM, SIGINT, SIGHUP), ending the tool's whole
// process group first, and then ends the process: status 0 when told to stop, 1 otherwise; why it ended goes to
// standard error as one line.
[[noreturn]] void run_bridge(const BridgeOptions& options);

// The prompt a task is given to the tool with.
std::string task_prompt(const util::Json& task);

}  // namespace runner

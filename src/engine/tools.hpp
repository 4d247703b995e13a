#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

// The three file tools a built-in agent's model may call, confined to that agent's workspace
// (~/.quiskon/agents/<agent id>/workspace). Stateless; every call may run on any thread.
namespace tools {

// One tool call taken from a model reply. `arguments` is the JSON value the model supplied (null when none).
struct ToolCallRequest {
  std::string id;
  std::string name;
  util::Json arguments;
};

// The definitions of file_read, file_write and file_list, in that order, as {name, description, input_schema}.
std::vector<util::Json> tool_definitions();

// Runs one call and returns the text handed back to the model. Never fails: refusals and errors are texts too.
// The file tools need "file_system" among `permissions`.
std::string execute_tool(const ToolCallRequest& call, std::string_view agent_id,
                         const std::vector<std::string>& permissions);

// The absolute, symlink-free path inside the agent's workspace that `relative` names, creating the workspace and
// any missing parent directories inside it. Refuses an unusable agent id, any path that leads outside the
// workspace (through "..", an absolute path or a symbolic link), a symbolic link as the last component, and a NUL
// byte. The error is the text the model is shown after "Error: ".
util::Result<std::filesystem::path, std::string> resolve_workspace_path(std::string_view agent_id,
                                                                        std::string_view relative);

// The model's final answer made fit for display: control characters other than tab, LF and CR removed, then cut
// to at most 100,000 bytes (at a character boundary) with "\n... [output truncated]" appended.
std::string sanitise_output(std::string_view text);

}  // namespace tools

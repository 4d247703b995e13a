#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

class App;
namespace lib { class CommandTable; }

// Tells the interface about files that appear or change in an agent's workspace: at most one recursive watcher
// per agent id, each change of a file sent as a `workspace-file-changed` event once the 500 ms burst it opens has
// ended, with the file's size as it stands then (repeats of the file within the burst add nothing). Locks: the watcher registry, then the debounce table, never the other way round.
namespace workspace_watcher {

// Watches `workspace_path` (a leading "~" is the home directory) for `agent_id`, replacing any earlier watcher of
// that agent. A directory that does not exist yet is waited for, without a thread of its own: one timer of the
// runtime looks at every waited-for directory every 2 s and starts a watcher once its directory exists. A later
// start or a stop of the agent ends its wait. Fails with "Cannot find home directory" or `create_watcher`'s texts.
// `app` must outlive the watcher. Any thread.
util::Result<void, std::string> start_workspace_watcher(std::string_view agent_id, std::string_view workspace_path,
                                                        App& app);

// Creates the recursive watcher of `dir` for `agent_id` and files it, dropping an older one of the agent. Fails
// with "Failed to create watcher: {}" or "Failed to watch directory: {}".
util::Result<void, std::string> create_watcher(const std::string& agent_id, const std::filesystem::path& dir,
                                               App& app);

// Drops the agent's watcher, if any, and forgets the agent's debounce entries; bursts still open are not reported.
// Waits for a running handler or report of that watcher to return. Never fails.
void stop_workspace_watcher(std::string_view agent_id);

// Rows: `start_workspace_watcher`, `stop_workspace_watcher`.
void register_commands(lib::CommandTable& table);

}  // namespace workspace_watcher

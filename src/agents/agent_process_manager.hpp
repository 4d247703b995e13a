#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

class App;
namespace lib { class CommandTable; }

// The bridge runners that the host starts, one per agent slug, in one process-wide registry. Starting a runner
// also creates the agent's workspace and starts its workspace watcher; stopping it stops that watcher. Every call
// holds the registry for its whole length (a stop up to about 5 s), then the watcher registry inside.
namespace agent_process_manager {

// One row of `list_managed_agents`.
struct ManagedAgentInfo {
  std::string slug;
  uint32_t pid = 0;
  bool running = false;  // the process has not ended (false also when checking it failed)
  std::string started_at;
};
util::OrderedJson to_json(const ManagedAgentInfo& info);

// Starts the bridge runner for `slug` with QUISKON_DIR = `quiskon_dir` (a leading "~" is the home directory) and,
// when a non-empty `agent_id` is given, QUISKON_AGENT_ID = `agent_id` and what the agent's database row holds for
// it (QUISKON_AGENT_IDENTITY, the register payload as JSON; QUISKON_AGENT_TOOL, the "tool" of its config_json),
// and returns its process id; a runner of the slug that still runs is returned as it is. The runner is the
// `quiskon` beside this program, else the first of `quiskon`, `python3`, `python` on the search path. When the
// runner ends by itself (not by a stop), the event `managed-agent-exited` {slug, agentId, reason} tells why: the
// last line the runner wrote to standard error, else its exit status. The watcher runs under `agent_id`, else the
// slug. Fails with "Invalid path", "Cannot find home directory", "Quisk On CLI not found. Install with: pip
// install quiskon-sdk" or "Failed to start bridge runner: {}"; the workspace and the watcher only log their
// failures. `app` must outlive the watcher.
util::Result<uint32_t, std::string> start_managed_agent(App& app, std::string_view slug, std::string_view quiskon_dir,
                                                        const std::optional<std::string>& agent_id);

// Ends the slug's runner (SIGTERM, up to 5 s, then SIGKILL) and stops its watcher; with no runner, stops the
// watcher filed under the slug. Never fails.
void stop_managed_agent(std::string_view slug);

// Every registered runner, ended ones included, in slug order.
std::vector<ManagedAgentInfo> list_managed_agents();

// Ends every runner and empties the registry: SIGTERM to all at once, one shared grace of about 5 s, then SIGKILL
// to those still running; then stops their watchers. Never fails.
void stop_all_managed_agents();

// Rows: `start_managed_agent`, `stop_managed_agent`, `list_managed_agents`.
void register_commands(lib::CommandTable& table);

}  // namespace agent_process_manager

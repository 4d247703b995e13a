// The command table: one registration per module, so that a module's commands live in its own file.
#include "host/lib_dispatch.hpp"

#include "data/agent_config.hpp"
#include "agents/agent_process_manager.hpp"
#include "data/backup.hpp"
#include "agents/cli_detection.hpp"
#include "data/database.hpp"
#include "host/lib_settings.hpp"
#include "engine/llm_client.hpp"
#include "data/office_layout.hpp"
#include "engine/runtime.hpp"
#include "host/updater.hpp"
#include "data/vault.hpp"
#include "agents/workspace_watcher.hpp"

namespace lib {

// Rows are stored by name, so if two modules register the same name, the later call replaces the
// earlier row. The order below matters only in that case.
CommandTable build_command_table() {
  CommandTable table;
  // Without a qualifier this is the `lib` function that adds `get_app_version` and
  // `get_session_token`; the settings rows also live in `lib`, hence their distinct function name.
  register_commands(table);
  updater::register_commands(table);
  database::register_commands(table);
  vault::register_commands(table);
  agent_config::register_commands(table);
  register_settings_commands(table);
  office_layout::register_commands(table);
  backup::register_commands(table);
  llm_client::register_commands(table);
  runtime::register_commands(table);
  agent_process_manager::register_commands(table);
  cli_detection::register_commands(table);
  workspace_watcher::register_commands(table);
  return table;
}

}  // namespace lib

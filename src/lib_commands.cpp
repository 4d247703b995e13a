// The command table: one registration per module, so that a module's commands live in its own file.
#include "lib_dispatch.hpp"

#include "agent_config.hpp"
#include "agent_process_manager.hpp"
#include "backup.hpp"
#include "cli_detection.hpp"
#include "database.hpp"
#include "lib_settings.hpp"
#include "llm_client.hpp"
#include "office_layout.hpp"
#include "runtime.hpp"
#include "updater.hpp"
#include "vault.hpp"
#include "workspace_watcher.hpp"

namespace lib {

// Hands one table to the modules in turn and returns it filled, so a module whose call is not
// listed here adds no commands to it. The two unqualified calls resolve from inside namespace lib,
// while the others need their module's namespace because the functions share the name
// register_commands.
CommandTable build_command_table() {
  CommandTable table;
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

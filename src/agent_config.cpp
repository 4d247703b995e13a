/*
 * Answers agent-configuration calls without reading, writing or parsing anything: each function
 * that returns a Result fails with a fixed error, whatever it is given, so callers take their
 * error path.
 */
#include "agent_config.hpp"

#include "lib_dispatch.hpp"

util::Result<AgentConfig, std::string> AgentConfig::deserialize(std::string_view) { return util::Err(std::string("stub")); }
// The same text for each kind of error.
std::string ConfigError::text() const { return "Invalid path"; }

namespace agent_config {
util::Result<AgentConfig, ConfigError> load_agent_config(const std::filesystem::path&, std::string_view) {
  return util::Err(ConfigError::invalid_path());
}
util::Result<void, ConfigError> save_agent_config(const std::filesystem::path&, const AgentConfig&) {
  return util::Err(ConfigError::invalid_path());
}
util::Result<std::vector<AgentConfig>, ConfigError> list_agent_configs(const std::filesystem::path&) {
  return util::Err(ConfigError::invalid_path());
}
util::Result<std::string, ConfigError> to_toml(const AgentConfig&) { return util::Err(ConfigError::invalid_path()); }
// There is no error channel here, so the answer is JSON null.
util::OrderedJson to_json(const AgentConfig&) { return nullptr; }
util::Result<AgentConfig, std::string> from_json(const util::Json&) { return util::Err(std::string("stub")); }
// Leaves the table as it was.
void register_commands(lib::CommandTable&) {}
}  // namespace agent_config

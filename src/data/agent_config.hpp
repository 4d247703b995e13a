#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace lib {
class CommandTable;
}

struct IdentityConfig {
  std::string id;
  std::string name;
  std::string role;
  std::string title;
  std::string department;
  bool operator==(const IdentityConfig&) const = default;
};

struct ModelConfig {
  std::string provider;
  std::string model;
  bool operator==(const ModelConfig&) const = default;
};

struct PreferencesConfig {
  uint32_t max_concurrent_tasks = 0;
  std::optional<uint64_t> daily_token_budget;
  std::optional<double> daily_cost_budget;
  // Tool permission names in order; "file_system" grants the built-in engine's file tools.
  std::vector<std::string> tools;
  bool operator==(const PreferencesConfig&) const = default;
};

struct SystemPromptConfig {
  std::string content;
  bool operator==(const SystemPromptConfig&) const = default;
};

struct AvatarConfigToml {
  std::string skin_tone;
  std::string hair_style;
  std::string hair_color;
  std::string outfit_type;
  std::string outfit_color;
  std::string accessory;
  bool operator==(const AvatarConfigToml&) const = default;
};

// One agent's configuration, as its file `agents/{id}.toml` holds it.
struct AgentConfig {
  IdentityConfig identity;
  ModelConfig model;
  PreferencesConfig preferences;
  SystemPromptConfig system_prompt;
  std::optional<AvatarConfigToml> avatar;
  bool operator==(const AgentConfig&) const = default;

  // Decodes the whole text of one agent file. The error is the TOML error's display text (the reader's message,
  // the path of keys and the line and column of the offending value). Pure; any thread.
  static util::Result<AgentConfig, std::string> deserialize(std::string_view toml_text);
};

// The error of the agent configuration files. `text()` is what a command answers.
class ConfigError {
 public:
  enum class Kind { Io, Serialize, Parse, NotFound, InvalidPath };

  static ConfigError io(int err);
  // A file read as text that is not UTF-8.
  static ConfigError invalid_utf8() { return {Kind::Io, "stream did not contain valid UTF-8"}; }
  static ConfigError serialize(std::string message) { return {Kind::Serialize, std::move(message)}; }
  // `display` is the TOML error's display text.
  static ConfigError parse(std::string display) { return {Kind::Parse, std::move(display)}; }
  static ConfigError not_found(std::string_view id) { return {Kind::NotFound, std::string(id)}; }
  static ConfigError invalid_path() { return {Kind::InvalidPath, {}}; }

  Kind kind() const { return kind_; }
  // "IO error: {}", "TOML serialization error: {}", "TOML parse error: {}", "Agent config not found: {}",
  // "Invalid path".
  std::string text() const;

 private:
  ConfigError(Kind k, std::string detail) : kind_(k), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

namespace agent_config {

// The agent's configuration from `data_dir/agents/{id}.toml`. Fails with InvalidPath (before any file-system
// call), NotFound (the file's status cannot be read), Io or Parse. Only reads; any thread, no lock.
util::Result<AgentConfig, ConfigError> load_agent_config(const std::filesystem::path& data_dir, std::string_view id);

// Writes `config` as `data_dir/agents/{identity.id}.toml` through `{id}.tmp` and a rename, creating `agents` when
// missing. Fails with InvalidPath (nothing touched), Io or Serialize (nothing written).
util::Result<void, ConfigError> save_agent_config(const std::filesystem::path& data_dir, const AgentConfig& config);

// Every `*.toml` file of `data_dir/agents` that decodes, in listing order; one that does not decode is logged and
// skipped, one that cannot be read fails the whole call with Io. No folder gives an empty list.
util::Result<std::vector<AgentConfig>, ConfigError> list_agent_configs(const std::filesystem::path& data_dir);

// The file's written form, byte for byte. Fails with Serialize only for a token budget above the TOML maximum.
util::Result<std::string, ConfigError> to_toml(const AgentConfig& config);

// The JSON form the host answers: every key present, absent values as null.
util::OrderedJson to_json(const AgentConfig& config);
// Reads the JSON form of the `config` argument (object or array at every level); the error is the reader's
// message ("missing field `{}`", "invalid type: {}, expected {}", ...).
util::Result<AgentConfig, std::string> from_json(const util::Json& v);

// `save_agent_config`, `load_agent_config`, `list_agent_configs`.
void register_commands(lib::CommandTable& table);

}  // namespace agent_config

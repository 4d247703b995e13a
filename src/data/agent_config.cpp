/*
 * Turns agent configurations between the JSON of the host's commands and one TOML file per agent
 * under `agents` in the data directory. Incoming JSON runs through tables of `Field` entries that
 * `read_record` walks, with nested records decoded by readers that call it again. A save then
 * writes the record as TOML, while load and list parse TOML back and answer through `to_json`.
 * Failures travel as plain strings on the JSON side and as `ConfigError` on the file side, and the
 * commands flatten the latter with `text()`. Apart from the constant field tables no state is kept
 * here, so every call goes to the disk again.
 */
#include "data/agent_config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <system_error>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;

namespace {

using util::Err;
using util::Json;
using util::OrderedJson;
using util::Result;
namespace serde = util::serde;

constexpr std::string_view kExpectU32 = "u32";

// ---- JSON form, as the `config` argument arrives: every record an object or an array of its fields.

template <class R>
struct Field {
  // A view, not a copy: the tables live for the whole run, so names must be string literals or
  // last as long.
  std::string_view name;
  // False means the field may be left out, not that it may be null. Null is accepted only where
  // the reader itself allows it, as `read_opt_u64` does and `read_tools` does not.
  bool required;
  std::function<Result<void, std::string>(const Json&, R&)> decode;
};

// Ties a reader to the member it fills. `T` is deduced from both arguments, so a reader whose
// result type differs from the member's type fails to compile instead of converting silently.
template <class R, class T>
Field<R> field(std::string_view name, bool required, Result<T, std::string> (*rule)(const Json&), T R::*member) {
  // The captures are copies of two pointers, so the closure stays valid after this call returns.
  return {name, required, [rule, member](const Json& v, R& r) -> Result<void, std::string> {
            auto d = rule(v);
            if (!d) return Err(std::move(d).error());
            r.*member = std::move(*d);
            return util::Ok{};
          }};
}

// Decodes a record by key from an object or by position from an array, and stops at the first
// error. Which error comes first depends on the form: if both `avatar` and `identity` are
// malformed, an object reports `avatar`, the lower key, while an array reports `identity`, the
// earlier field.
template <class R>
Result<R, std::string> read_record(const Json& v, const std::vector<Field<R>>& fields, std::string_view type_name) {
  // Value-initialised, so an optional field that is absent keeps the default of its type.
  R record{};
  if (v.is_object()) {
    // Members come in the byte order of their keys.
    std::vector<bool> seen(fields.size());
    for (const auto& [key, value] : v.items()) {
      auto f = std::find_if(fields.begin(), fields.end(), [&](const Field<R>& f) { return f.name == key; });
      // Unknown keys are ignored, so an object may carry extra members; an array with extra
      // elements is refused below.
      if (f == fields.end()) continue;
      if (auto r = f->decode(value, record); !r) return Err(std::move(r).error());
      seen[static_cast<size_t>(f - fields.begin())] = true;
    }
    // Runs after every present member was decoded, so a malformed member is reported ahead of a
    // missing one. Among missing fields the first in table order is named.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return Err(serde::missing_field(fields[i].name));
    return record;
  }
  if (!v.is_array()) return Err(serde::invalid_type(v, "struct " + std::string(type_name)));
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= v.size()) {
      // A short array is fine as long as only optional fields are left. For `PreferencesConfig`,
      // `[3]` sets `max_concurrent_tasks` and leaves the other three at their defaults, while `[]`
      // fails with length 0 because the first field is required.
      bool more_required = std::any_of(fields.begin() + static_cast<ptrdiff_t>(i), fields.end(),
                                       [](const Field<R>& f) { return f.required; });
      if (more_required)
        return Err(serde::invalid_length(v.size(), "struct " + std::string(type_name) + " with " +
                                                       std::to_string(fields.size()) + " elements"));
      break;
    }
    if (auto r = fields[i].decode(v[i], record); !r) return Err(std::move(r).error());
  }
  // Checked last, so a bad element among the known fields is reported before the excess length.
  if (v.size() > fields.size()) return Err(serde::invalid_length(v.size(), "fewer elements in array"));
  return record;
}

Result<std::string, std::string> read_text(const Json& v) { return serde::read_string(v); }

Result<uint32_t, std::string> read_u32(const Json& v) {
  // Accepts 0 to 4294967295; 4294967296 and -1 are invalid values, whereas a float such as 3.0 is
  // an invalid type because neither branch takes it.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) return Err(serde::invalid_value(v, kExpectU32));
    return static_cast<uint32_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < 0 || i > int64_t{std::numeric_limits<uint32_t>::max()}) return Err(serde::invalid_value(v, kExpectU32));
    return static_cast<uint32_t>(i);
  }
  return Err(serde::invalid_type(v, kExpectU32));
}

Result<std::optional<uint64_t>, std::string> read_opt_u64(const Json& v) {
  if (v.is_null()) return std::optional<uint64_t>();
  // Must come before the signed branch: `is_number_integer` is also true for unsigned values, and
  // one above the `int64_t` maximum would turn negative there and be refused.
  if (v.is_number_unsigned()) return std::optional<uint64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) {
    if (v.get<int64_t>() < 0) return Err(serde::invalid_value(v, serde::kExpectU64));
    return std::optional<uint64_t>(static_cast<uint64_t>(v.get<int64_t>()));
  }
  return Err(serde::invalid_type(v, serde::kExpectU64));
}

Result<std::optional<double>, std::string> read_opt_f64(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  auto d = serde::read_f64(v);
  if (!d) return Err(std::move(d).error());
  return std::optional<double>(*d);
}

Result<std::vector<std::string>, std::string> read_tools(const Json& v) {
  if (!v.is_array()) return Err(serde::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const Json& el : v) {
    auto s = serde::read_string(el);
    if (!s) return Err(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<IdentityConfig, std::string> read_identity(const Json& v) {
  // Table order is the element order of the array form, so reordering or inserting entries changes
  // what an array means. The table is built once, on the first call.
  static const std::vector<Field<IdentityConfig>> f = {
      field("id", true, read_text, &IdentityConfig::id),       field("name", true, read_text, &IdentityConfig::name),
      field("role", true, read_text, &IdentityConfig::role),   field("title", true, read_text, &IdentityConfig::title),
      field("department", true, read_text, &IdentityConfig::department)};
  return read_record(v, f, "IdentityConfig");
}

Result<ModelConfig, std::string> read_model(const Json& v) {
  static const std::vector<Field<ModelConfig>> f = {field("provider", true, read_text, &ModelConfig::provider),
                                                    field("model", true, read_text, &ModelConfig::model)};
  return read_record(v, f, "ModelConfig");
}

Result<PreferencesConfig, std::string> read_preferences(const Json& v) {
  static const std::vector<Field<PreferencesConfig>> f = {
      field("max_concurrent_tasks", true, read_u32, &PreferencesConfig::max_concurrent_tasks),
      field("daily_token_budget", false, read_opt_u64, &PreferencesConfig::daily_token_budget),
      field("daily_cost_budget", false, read_opt_f64, &PreferencesConfig::daily_cost_budget),
      field("tools", false, read_tools, &PreferencesConfig::tools)};
  return read_record(v, f, "PreferencesConfig");
}

Result<SystemPromptConfig, std::string> read_system_prompt(const Json& v) {
  static const std::vector<Field<SystemPromptConfig>> f = {
      field("content", false, read_text, &SystemPromptConfig::content)};
  return read_record(v, f, "SystemPromptConfig");
}

Result<std::optional<AvatarConfigToml>, std::string> read_avatar(const Json& v) {
  static const std::vector<Field<AvatarConfigToml>> f = {
      field("skin_tone", false, read_text, &AvatarConfigToml::skin_tone),
      field("hair_style", false, read_text, &AvatarConfigToml::hair_style),
      field("hair_color", false, read_text, &AvatarConfigToml::hair_color),
      field("outfit_type", false, read_text, &AvatarConfigToml::outfit_type),
      field("outfit_color", false, read_text, &AvatarConfigToml::outfit_color),
      field("accessory", false, read_text, &AvatarConfigToml::accessory)};
  // Null means no avatar, while `{}` yields one with all six fields at their defaults, since none
  // is required.
  if (v.is_null()) return std::optional<AvatarConfigToml>();
  auto r = read_record(v, f, "AvatarConfigToml");
  if (!r) return Err(std::move(r).error());
  return std::optional<AvatarConfigToml>(std::move(*r));
}

// ---- Files

fs::path agents_dir(const fs::path& data_dir) { return data_dir / "agents"; }

// Case-sensitive, and a name that starts with its only dot has no extension: `a.b.toml` passes,
// `.toml` and `a.TOML` do not. The `.tmp` names used while saving are rejected too.
bool has_toml_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "toml";
}

Result<std::string, ConfigError> read_text_file(const fs::path& path) {
  auto bytes = util::read_file(path);
  if (!bytes) return Err(ConfigError::io(bytes.error()));
  if (!util::is_valid_utf8(*bytes)) return Err(ConfigError::invalid_utf8());
  return std::move(*bytes);
}

}  // namespace

// `err` is an errno value; callers also pass the `value()` of a `std::error_code`.
ConfigError ConfigError::io(int err) { return {Kind::Io, util::os_error(err)}; }

std::string ConfigError::text() const {
  switch (kind_) {
    case Kind::Io: return "IO error: " + detail_;
    case Kind::Serialize: return "TOML serialization error: " + detail_;
    case Kind::Parse: return "TOML parse error: " + detail_;
    case Kind::NotFound: return "Agent config not found: " + detail_;
    case Kind::InvalidPath: return std::string(util::kInvalidPath);
  }
  return "Config error";
}

namespace agent_config {

// Only `avatar` is optional, so the array form needs at least four elements.
util::Result<AgentConfig, std::string> from_json(const Json& v) {
  static const std::vector<Field<AgentConfig>> f = {
      field("identity", true, read_identity, &AgentConfig::identity),
      field("model", true, read_model, &AgentConfig::model),
      field("preferences", true, read_preferences, &AgentConfig::preferences),
      field("system_prompt", true, read_system_prompt, &AgentConfig::system_prompt),
      field("avatar", false, read_avatar, &AgentConfig::avatar)};
  return read_record(v, f, "AgentConfig");
}

// Writes every key even when there is no value: missing budgets and a missing avatar become null,
// which the readers above accept again.
OrderedJson to_json(const AgentConfig& c) {
  OrderedJson identity = {{"id", c.identity.id},
                          {"name", c.identity.name},
                          {"role", c.identity.role},
                          {"title", c.identity.title},
                          {"department", c.identity.department}};
  OrderedJson model = {{"provider", c.model.provider}, {"model", c.model.model}};
  const PreferencesConfig& p = c.preferences;
  OrderedJson preferences = OrderedJson::object();
  preferences["max_concurrent_tasks"] = p.max_concurrent_tasks;
  preferences["daily_token_budget"] = p.daily_token_budget ? OrderedJson(*p.daily_token_budget) : OrderedJson();
  preferences["daily_cost_budget"] = p.daily_cost_budget ? util::json_number(*p.daily_cost_budget) : OrderedJson();
  preferences["tools"] = p.tools;
  // Stays null unless an avatar is set; a default-constructed JSON value is null.
  OrderedJson avatar;
  if (c.avatar) {
    const AvatarConfigToml& a = *c.avatar;
    avatar = {{"skin_tone", a.skin_tone},     {"hair_style", a.hair_style},     {"hair_color", a.hair_color},
              {"outfit_type", a.outfit_type}, {"outfit_color", a.outfit_color}, {"accessory", a.accessory}};
  }
  OrderedJson out = OrderedJson::object();
  out["identity"] = std::move(identity);
  out["model"] = std::move(model);
  out["preferences"] = std::move(preferences);
  // The inner braces form a pair whose first element is a string, so the list becomes an object
  // with one key rather than an array.
  out["system_prompt"] = {{"content", c.system_prompt.content}};
  out["avatar"] = std::move(avatar);
  return out;
}

util::Result<void, ConfigError> save_agent_config(const fs::path& data_dir, const AgentConfig& config) {
  const std::string& id = config.identity.id;
  // The id becomes part of a file name, so it has to pass before a path is built from it.
  if (!util::is_safe_path_component(id)) return Err(ConfigError::invalid_path());
  std::error_code ec;
  fs::create_directories(agents_dir(data_dir), ec);
  if (ec) return Err(ConfigError::io(ec.value()));
  // Serialised before the file is touched, so a failure here leaves an earlier config of this id
  // as it was.
  auto text = to_toml(config);
  if (!text) return Err(std::move(text).error());
  auto w = util::write_file_atomic(agents_dir(data_dir) / (id + ".toml"), agents_dir(data_dir) / (id + ".tmp"), *text,
                                   0666);
  if (!w) return Err(ConfigError::io(w.error()));
  return util::Ok{};
}

util::Result<AgentConfig, ConfigError> load_agent_config(const fs::path& data_dir, std::string_view id) {
  if (!util::is_safe_path_component(id)) return Err(ConfigError::invalid_path());
  fs::path path = agents_dir(data_dir) / (std::string(id) + ".toml");
  struct stat st {};
  // Any failure of `stat`, not just a missing file, is reported as not found.
  if (::stat(path.c_str(), &st) != 0) return Err(ConfigError::not_found(id));
  auto text = read_text_file(path);
  if (!text) return Err(std::move(text).error());
  auto config = AgentConfig::deserialize(*text);
  if (!config) return Err(ConfigError::parse(std::move(config).error()));
  return std::move(*config);
}

// Returns the configs in the iterator's order, which is unspecified; nothing sorts them. A file
// that does not parse is logged and skipped, but one that cannot be read or is not UTF-8 ends the
// listing with an error.
util::Result<std::vector<AgentConfig>, ConfigError> list_agent_configs(const fs::path& data_dir) {
  fs::path dir = agents_dir(data_dir);
  struct stat st {};
  // Saving is what creates the directory, so before the first save the answer is an empty list,
  // not an error.
  if (::stat(dir.c_str(), &st) != 0) return std::vector<AgentConfig>{};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(ConfigError::io(ec.value()));
  std::vector<AgentConfig> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(ConfigError::io(ec.value()));
    const fs::path& path = it->path();
    if (!has_toml_extension(path.filename().native())) continue;
    auto text = read_text_file(path);
    if (!text) return Err(std::move(text).error());
    auto config = AgentConfig::deserialize(*text);
    if (!config) {
      util::logger("agent_config")->warn("Skipping invalid agent config {}: {}", util::quoted(path.string()), util::quoted(config.error()));
      continue;
    }
    out.push_back(std::move(*config));
  }
  // A failed `increment` sets the iterator to the end, which leaves the loop before the check
  // inside it runs. Without this test a partial list would pass as complete.
  if (ec) return Err(ConfigError::io(ec.value()));
  return out;
}

void register_commands(lib::CommandTable& table) {
  using lib::Args;
  using lib::CommandResult;
  table.add_sync("save_agent_config", [](Args& args, App& app) -> CommandResult {
    AgentConfig config = args.record<AgentConfig>("config", from_json);
    // Reading an argument yields a value even on failure and records the problem in `args`, so
    // this check must come before `config` is used.
    if (args.failure()) return Err(*args.failure());
    if (auto r = save_agent_config(app.state().data_dir, config); !r) return Err(r.error().text());
    return OrderedJson(nullptr);
  });
  table.add_sync("load_agent_config", [](Args& args, App& app) -> CommandResult {
    std::string id = args.text("agentId");
    if (args.failure()) return Err(*args.failure());
    auto config = load_agent_config(app.state().data_dir, id);
    if (!config) return Err(config.error().text());
    return to_json(*config);
  });
  table.add_sync("list_agent_configs", [](Args&, App& app) -> CommandResult {
    auto configs = list_agent_configs(app.state().data_dir);
    if (!configs) return Err(configs.error().text());
    OrderedJson out = OrderedJson::array();
    for (const AgentConfig& c : *configs) out.push_back(to_json(c));
    return out;
  });
}

}  // namespace agent_config

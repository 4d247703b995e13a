// The agent file's TOML: our own writer (the file's bytes are fixed) and the decoder over toml++'s tree.
#include "data/agent_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include <toml++/toml.h>

namespace {

using util::Err;
using util::Result;

constexpr std::string_view kExpectU32 = "u32";
constexpr size_t kMaxTomlFloatChars = 128;
// Agent files are a few hundred bytes; a long system prompt makes some kilobytes. Beyond these bounds a file is no
// agent configuration, and the reader's own recursion (dotted keys, headers, destruction of the tree) is not to be
// handed it.
constexpr size_t kMaxAgentFileBytes = 4 << 20;
constexpr size_t kMaxTomlDepth = 128;

// ---- Writer

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool as_literal(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return false;
  for (unsigned char c : s)
    if (is_control(c) && c != '\t' && c != '\n') return false;
  return s.find("'''") == std::string_view::npos && !s.ends_with('\'');
}

std::string toml_string(std::string_view s) {
  const bool multiline = s.find('\n') != std::string_view::npos;
  if (as_literal(s)) {
    if (multiline) return "'''\n" + std::string(s) + "'''";
    if (s.find('\'') != std::string_view::npos) return "'''" + std::string(s) + "'''";
    return "'" + std::string(s) + "'";
  }
  std::string out = multiline ? "\"\"\"\n" : "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += multiline ? "\n" : "\\n"; break;
      default:
        if (is_control(c)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += multiline ? "\"\"\"" : "\"";
  return out;
}

// Plain decimal with the fewest digits that read back as the same value; whole values get ".0".
std::string toml_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = util::plain_decimal(d);
  // toml++ refuses a float of more than 128 characters; only the far ends of the range (below about 1e-100 or
  // from 1e128 up) get that long, and those are written with an exponent so that the file still reads back.
  if (s.size() - (d < 0 ? 1 : 0) > kMaxTomlFloatChars) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    s.assign(buf, r.ptr);
  }
  return s;
}

std::string toml_tools(const std::vector<std::string>& tools) {
  if (tools.empty()) return "[]";
  if (tools.size() == 1) return "[" + toml_string(tools[0]) + "]";
  std::string out = "[";
  for (const auto& t : tools) out += "\n    " + toml_string(t) + ",";
  return out + "\n]";
}

class Lines {
 public:
  void header(std::string_view name) {
    if (!out_.empty()) out_ += '\n';
    out_ += "[" + std::string(name) + "]\n";
  }
  void put(std::string_view key, std::string_view value) { out_ += std::string(key) + " = " + std::string(value) + "\n"; }
  void text(std::string_view key, std::string_view value) { put(key, toml_string(value)); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// ---- Decoder

// A failure while decoding: the reader's message, the key path to it (outermost first) and where it stands.
struct TomlError {
  std::string message;
  std::vector<std::string> path;
  std::optional<toml::source_position> pos;

  std::string display() const {
    std::string out = message;
    if (!path.empty()) {
      out += " for key `";
      for (size_t i = 0; i < path.size(); ++i) out += (i ? "." : "") + path[i];
      out += "`";
    }
    if (pos) out += " at line " + std::to_string(pos->line) + ", column " + std::to_string(pos->column);
    return out;
  }
};

template <class T>
using Decoded = Result<T, TomlError>;

TomlError fail(std::string message) { return TomlError{std::move(message), {}, std::nullopt}; }

// ---- Bounds, checked before the reader sees the text

// The byte offset where the text nests deeper than `max_depth`, or nothing. Every key part (dotted keys and
// headers), array and inline table counts one level; strings and comments are skipped. The measure never counts
// fewer levels than the reader builds from a well-formed text; a malformed one is the reader's to refuse.
std::optional<size_t> too_deep(std::string_view t, size_t max_depth) {
  struct Open {
    bool table;    // an inline table (its contents are keys), else an array
    size_t depth;  // the level of the container itself
  };
  std::vector<Open> open;
  size_t section = 0;       // the level of the current [section]
  size_t key_parts = 1;     // parts of the key being read
  size_t value_depth = 0;   // the level of the value after the last "="
  bool in_key = true;       // reading a key (top level or inline table), not a value
  bool line_start = true;   // nothing read yet on this top-level line
  auto key_base = [&] { return open.empty() ? section : open.back().depth; };

  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const bool multi = t.compare(i, 3, std::string(3, c)) == 0;
      const std::string_view end = multi ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&c, 1);
      size_t j = i + (multi ? 3 : 1);
      bool closed = false;
      for (; j < t.size(); ++j) {
        if (!multi && t[j] == '\n') break;  // unterminated: the reader refuses it; the line ends here
        if (t.compare(j, end.size(), end) == 0) {
          closed = true;
          break;
        }
        if (c == '"' && t[j] == '\\') ++j;
      }
      i = closed ? j + end.size() - 1 : j - 1;
      line_start = false;
      continue;
    }
    if (c == '#') {
      while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      if (open.empty()) {
        in_key = true;
        key_parts = 1;
        line_start = true;
      }
      continue;
    }
    if (open.empty() && line_start && c == '[') {
      // A header: [a.b.c] is three levels, [[a.b]] one more for the array's element.
      size_t parts = 1 + (i + 1 < t.size() && t[i + 1] == '[' ? 1 : 0);
      size_t j = i + parts;
      for (; j < t.size() && t[j] != ']' && t[j] != '\n'; ++j) {
        if (t[j] == '.') ++parts;
        if (t[j] == '"' || t[j] == '\'') {
          const char q = t[j];
          for (++j; j < t.size() && t[j] != q && t[j] != '\n'; ++j)
            if (q == '"' && t[j] == '\\') ++j;
        }
      }
      if (parts > max_depth) return i;
      section = parts;
      i = j;
      line_start = false;
      continue;
    }
    line_start = false;
    if (in_key) {
      if (c == '.' && key_base() + ++key_parts > max_depth) return i;
      if (c == '=') {
        in_key = false;
        value_depth = key_base() + key_parts;
        key_parts = 1;
      }
      if (c == '}' && !open.empty()) {  // an empty inline table
        open.pop_back();
        in_key = false;
      }
      continue;
    }
    switch (c) {
      case '[':
      case '{': {
        size_t d = !open.empty() && !open.back().table ? open.back().depth + 1 : value_depth;
        if (d > max_depth) return i;
        open.push_back({c == '{', d});
        if (c == '{') in_key = true;
        break;
      }
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      case ',':
        if (!open.empty() && open.back().table) in_key = true;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

toml::source_position position_of(std::string_view t, size_t offset) {
  toml::source_position p{1, 1};
  for (size_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

// The value met, worded as the JSON reader words it.
std::string describe(const toml::node& n) {
  if (auto v = n.as_string()) return util::serde::describe(util::Json(v->get()));
  if (auto v = n.as_integer()) return util::serde::describe(util::Json(v->get()));
  if (auto v = n.as_floating_point()) return util::serde::describe(util::Json(v->get()));
  if (auto v = n.as_boolean()) return util::serde::describe(util::Json(v->get()));
  if (n.is_array()) return "sequence";
  if (n.is_table()) return "map";
  if (n.is_date()) return "date";
  if (n.is_time()) return "time";
  return "datetime";
}

TomlError type_error(const toml::node& n, std::string_view expected) {
  return fail("invalid type: " + describe(n) + ", expected " + std::string(expected));
}

// ---- Field rules

Decoded<std::string> read_string(const toml::node& n) {
  if (auto v = n.as_string()) return v->get();
  return Err(type_error(n, util::serde::kExpectString));
}

Decoded<uint32_t> read_u32(const toml::node& n) {
  auto v = n.as_integer();
  if (!v) return Err(type_error(n, kExpectU32));
  int64_t i = v->get();
  if (i < 0 || i > int64_t{std::numeric_limits<uint32_t>::max()})
    return Err(fail("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(kExpectU32)));
  return static_cast<uint32_t>(i);
}

Decoded<std::optional<uint64_t>> read_opt_u64(const toml::node& n) {
  auto v = n.as_integer();
  if (!v) return Err(type_error(n, util::serde::kExpectU64));
  int64_t i = v->get();
  if (i < 0) return Err(fail("invalid value: integer `" + std::to_string(i) + "`, expected " +
                             std::string(util::serde::kExpectU64)));
  return std::optional<uint64_t>(static_cast<uint64_t>(i));
}

Decoded<std::optional<double>> read_opt_f64(const toml::node& n) {
  if (auto v = n.as_floating_point()) return std::optional<double>(v->get());
  if (auto v = n.as_integer()) return std::optional<double>(static_cast<double>(v->get()));
  return Err(type_error(n, util::serde::kExpectF64));
}

Decoded<std::vector<std::string>> read_strings(const toml::node& n) {
  auto arr = n.as_array();
  if (!arr) return Err(type_error(n, "a sequence"));
  std::vector<std::string> out;
  for (const toml::node& el : *arr) {
    auto s = read_string(el);
    if (!s) {
      TomlError e = std::move(s).error();
      if (!e.pos) e.pos = el.source().begin;
      return Err(std::move(e));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

// ---- Records: a table by field names, or an array of field values in declaration order.

// One field of a record: its name, whether a table or array without it is refused, and its rule, which stores
// the decoded value into the record.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  std::function<Result<void, TomlError>(const toml::node&, R&)> decode;
};

template <class R, class T>
Field<R> field(std::string_view name, bool required, Decoded<T> (*rule)(const toml::node&), T R::*member) {
  return {name, required, [rule, member](const toml::node& n, R& r) -> Result<void, TomlError> {
            auto v = rule(n);
            if (!v) return Err(std::move(v).error());
            r.*member = std::move(*v);
            return util::Ok{};
          }};
}

// The keys of a table in the order they first appear in the text (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> keys_in_text_order(const toml::table& t) {
  std::vector<std::pair<const toml::key*, const toml::node*>> out;
  for (const auto& [k, v] : t) out.emplace_back(&k, &v);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return std::pair(pa.line, pa.column) < std::pair(pb.line, pb.column);
  });
  return out;
}

template <class R>
Decoded<R> decode_table(const toml::table& t, const std::vector<Field<R>>& fields) {
  R record{};
  std::vector<bool> seen(fields.size());
  for (const auto& [key, value] : keys_in_text_order(t)) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const Field<R>& f) { return f.name == key->str(); });
    if (f == fields.end()) continue;  // unknown keys are skipped with whatever they hold
    if (auto r = f->decode(*value, record); !r) {
      TomlError e = std::move(r).error();
      e.path.insert(e.path.begin(), std::string(key->str()));
      if (!e.pos) e.pos = value->source().begin.line != 0 ? value->source().begin : key->source().begin;
      return Err(std::move(e));
    }
    seen[static_cast<size_t>(f - fields.begin())] = true;
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return Err(fail(util::serde::missing_field(fields[i].name)));
  return record;
}

template <class R>
Decoded<R> decode_record(const toml::node& n, const std::vector<Field<R>>& fields, std::string_view type_name) {
  if (auto t = n.as_table()) return decode_table(*t, fields);
  auto arr = n.as_array();
  if (!arr) return Err(type_error(n, "struct " + std::string(type_name)));
  R record{};
  size_t needed = 0;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required) needed = i + 1;
  for (size_t i = 0; i < fields.size() && i < arr->size(); ++i) {
    if (auto r = fields[i].decode(*arr->get(i), record); !r) {
      TomlError e = std::move(r).error();
      if (!e.pos) e.pos = arr->get(i)->source().begin;
      return Err(std::move(e));
    }
  }
  if (arr->size() < needed)
    return Err(fail(util::serde::invalid_length(arr->size(), "struct " + std::string(type_name) + " with " +
                                                                std::to_string(fields.size()) + " elements")));
  return record;  // elements after the last field are dropped unread
}

const std::vector<Field<IdentityConfig>>& identity_fields() {
  static const std::vector<Field<IdentityConfig>> f = {
      field("id", true, read_string, &IdentityConfig::id),       field("name", true, read_string, &IdentityConfig::name),
      field("role", true, read_string, &IdentityConfig::role),   field("title", true, read_string, &IdentityConfig::title),
      field("department", true, read_string, &IdentityConfig::department)};
  return f;
}
const std::vector<Field<ModelConfig>>& model_fields() {
  static const std::vector<Field<ModelConfig>> f = {field("provider", true, read_string, &ModelConfig::provider),
                                                    field("model", true, read_string, &ModelConfig::model)};
  return f;
}
const std::vector<Field<PreferencesConfig>>& preferences_fields() {
  static const std::vector<Field<PreferencesConfig>> f = {
      field("max_concurrent_tasks", true, read_u32, &PreferencesConfig::max_concurrent_tasks),
      field("daily_token_budget", false, read_opt_u64, &PreferencesConfig::daily_token_budget),
      field("daily_cost_budget", false, read_opt_f64, &PreferencesConfig::daily_cost_budget),
      field("tools", false, read_strings, &PreferencesConfig::tools)};
  return f;
}
const std::vector<Field<SystemPromptConfig>>& system_prompt_fields() {
  static const std::vector<Field<SystemPromptConfig>> f = {
      field("content", false, read_string, &SystemPromptConfig::content)};
  return f;
}
const std::vector<Field<AvatarConfigToml>>& avatar_fields() {
  static const std::vector<Field<AvatarConfigToml>> f = {
      field("skin_tone", false, read_string, &AvatarConfigToml::skin_tone),
      field("hair_style", false, read_string, &AvatarConfigToml::hair_style),
      field("hair_color", false, read_string, &AvatarConfigToml::hair_color),
      field("outfit_type", false, read_string, &AvatarConfigToml::outfit_type),
      field("outfit_color", false, read_string, &AvatarConfigToml::outfit_color),
      field("accessory", false, read_string, &AvatarConfigToml::accessory)};
  return f;
}

// A root key whose value is one of the five records.
template <class R, class M>
Field<AgentConfig> table_field(std::string_view name, bool required, const std::vector<Field<R>>& (*fields)(),
                               std::string_view type_name, M AgentConfig::*member) {
  return {name, required, [=](const toml::node& n, AgentConfig& c) -> Result<void, TomlError> {
            auto r = decode_record(n, fields(), type_name);
            if (!r) {
              TomlError e = std::move(r).error();
              // A missing field inside a record points at the record's value.
              if (!e.pos) e.pos = n.source().begin;
              return Err(std::move(e));
            }
            c.*member = std::move(*r);
            return util::Ok{};
          }};
}

const std::vector<Field<AgentConfig>>& root_fields() {
  static const std::vector<Field<AgentConfig>> f = {
      table_field("identity", true, identity_fields, "IdentityConfig", &AgentConfig::identity),
      table_field("model", true, model_fields, "ModelConfig", &AgentConfig::model),
      table_field("preferences", true, preferences_fields, "PreferencesConfig", &AgentConfig::preferences),
      table_field("system_prompt", true, system_prompt_fields, "SystemPromptConfig", &AgentConfig::system_prompt),
      table_field("avatar", false, avatar_fields, "AvatarConfigToml", &AgentConfig::avatar)};
  return f;
}

}  // namespace

util::Result<AgentConfig, std::string> AgentConfig::deserialize(std::string_view toml_text) {
  if (toml_text.size() > kMaxAgentFileBytes)
    return Err(fail("TOML text of " + std::to_string(toml_text.size()) + " bytes is over the limit of " +
                    std::to_string(kMaxAgentFileBytes) + " bytes")
                   .display());
  if (auto at = too_deep(toml_text, kMaxTomlDepth))
    return Err(TomlError{"nested deeper than " + std::to_string(kMaxTomlDepth) + " levels", {},
                         position_of(toml_text, *at)}
                   .display());
  toml::table doc;
  try {
    doc = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    return Err(TomlError{std::string(e.description()), {}, e.source().begin}.display());
  }
  auto r = decode_table(doc, root_fields());
  if (!r) return Err(r.error().display());
  return std::move(*r);
}

namespace agent_config {

util::Result<std::string, ConfigError> to_toml(const AgentConfig& c) {
  const PreferencesConfig& p = c.preferences;
  if (p.daily_token_budget && *p.daily_token_budget > uint64_t{std::numeric_limits<int64_t>::max()})
    return Err(ConfigError::serialize("out-of-range value for " + std::string(util::serde::kExpectU64) + " type"));
  Lines out;
  out.header("identity");
  out.text("id", c.identity.id);
  out.text("name", c.identity.name);
  out.text("role", c.identity.role);
  out.text("title", c.identity.title);
  out.text("department", c.identity.department);
  out.header("model");
  out.text("provider", c.model.provider);
  out.text("model", c.model.model);
  out.header("preferences");
  out.put("max_concurrent_tasks", std::to_string(p.max_concurrent_tasks));
  if (p.daily_token_budget) out.put("daily_token_budget", std::to_string(*p.daily_token_budget));
  if (p.daily_cost_budget) out.put("daily_cost_budget", toml_float(*p.daily_cost_budget));
  out.put("tools", toml_tools(p.tools));
  out.header("system_prompt");
  out.text("content", c.system_prompt.content);
  if (c.avatar) {
    const AvatarConfigToml& a = *c.avatar;
    out.header("avatar");
    out.text("skin_tone", a.skin_tone);
    out.text("hair_style", a.hair_style);
    out.text("hair_color", a.hair_color);
    out.text("outfit_type", a.outfit_type);
    out.text("outfit_color", a.outfit_color);
    out.text("accessory", a.accessory);
  }
  return out.take();
}

}  // namespace agent_config

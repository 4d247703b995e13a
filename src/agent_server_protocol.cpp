#include "agent_server_protocol.hpp"

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace agent_server {
namespace {

using util::Json;
namespace serde = util::serde;

// " at line L column C" of the last character of the value, where errors about the whole record point.
std::string at_end(std::string_view text) {
  size_t last = text.find_last_not_of(" \t\r\n");
  return util::json_position_text(text, last == std::string_view::npos ? 0 : last);
}

void wipe_text(Json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    util::secure_wipe(s.data(), s.size());
  }
}

// Reads the outer record named `name` with the keys `keys` and gives their values in declared order. Keys
// listed in `text_keys` must hold strings. With `secret`, the parsed copies of the record's texts are wiped.
util::Result<std::vector<Json>, std::string> read_record(std::string_view text, std::string_view name,
                                                         std::span<const std::string_view> keys,
                                                         std::span<const std::string_view> text_keys,
                                                         bool secret = false) {
  // Counts of the record's keys at the top level, which the parsed object cannot show (the last one wins there).
  std::vector<int> seen(keys.size(), 0);
  std::optional<std::string_view> duplicate;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == k && ++seen[i] == 2 && !duplicate) duplicate = keys[i];
    }
    return true;
  };
  // Deeper payloads are refused before the parse, rather than risk the stack of whoever copies or writes them out.
  if (auto b = util::check_json_bounds(text); !b)
    return util::Err(std::move(b).error());
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::exception& e) {
    return util::Err(util::json_error_text(e, text));
  }

  if (value.is_object() && duplicate) return util::Err(serde::duplicate_field(*duplicate) + at_end(text));
  std::vector<serde::StructField> fields;
  for (auto k : keys) fields.push_back({k, true});
  std::vector<Json> out(keys.size());
  auto read_field = [&](size_t i, const Json& v) -> util::Result<void, std::string> {
    for (auto t : text_keys)
      if (t == keys[i] && !v.is_string()) return util::Err(serde::invalid_type(v, serde::kExpectString));
    out[i] = v;
    return util::Ok{};
  };
  auto r = serde::read_struct(value, "struct " + std::string(name), fields, read_field);
  if (secret && value.is_structured())
    for (auto& v : value) wipe_text(v);
  if (!r) return util::Err(std::move(r).error() + at_end(text));
  return out;
}

}  // namespace

util::Result<AuthMessage, std::string> read_auth_message(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys{"type", "token"};
  auto r = read_record(text, "AuthMessage", kKeys, kKeys, /*secret=*/true);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  AuthMessage m{v[0].get<std::string>(), util::SecureString(v[1].get_ref<const std::string&>())};
  wipe_text(v[1]);
  return m;
}

util::Result<WSMessage, std::string> read_ws_message(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kKeys{"agent_id", "type", "payload", "timestamp"};
  static constexpr std::array<std::string_view, 3> kText{"agent_id", "type", "timestamp"};
  auto r = read_record(text, "WSMessage", kKeys, kText);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  return WSMessage{std::move(v[0].get_ref<std::string&>()), std::move(v[1].get_ref<std::string&>()), std::move(v[2]),
                   std::move(v[3].get_ref<std::string&>())};
}

util::Result<AgentCommand, std::string> read_agent_command(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys{"agent_id", "payload"};
  static constexpr std::array<std::string_view, 1> kText{"agent_id"};
  auto r = read_record(text, "AgentCommand", kKeys, kText);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  return AgentCommand{std::move(v[0].get_ref<std::string&>()), std::move(v[1])};
}

std::string write_ws_message(const WSMessage& m) {
  std::string out = "{\"agent_id\":";
  out += util::to_text(Json(m.agent_id));
  out += ",\"type\":";
  out += util::to_text(Json(m.type));
  out += ",\"payload\":";
  out += util::to_text(m.payload);
  out += ",\"timestamp\":";
  out += util::to_text(Json(m.timestamp));
  out += '}';
  return out;
}

std::string write_command_message(const util::Json& payload) {
  return "{\"payload\":" + util::to_text(payload) + ",\"type\":\"command\"}";
}

util::OrderedJson write_agent_disconnected(const AgentDisconnected& d) {
  util::OrderedJson o = util::OrderedJson::object();
  o["agent_id"] = d.agent_id;
  return o;
}

}  // namespace agent_server

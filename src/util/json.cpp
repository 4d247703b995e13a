#include "util/json.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace util {
namespace serde {
namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, with ".0" for whole values so that a float never reads like an integer.
  std::string s = Json(d).dump();
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + Json(v.get_ref<const std::string&>()).dump(-1, ' ', false,
                                                                     Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string invalid_length(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

Result<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return Err(invalid_type(v, kExpectString));
  return v.get<std::string>();
}

Result<int64_t, std::string> read_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Err(invalid_value(v, kExpectI64));
    return static_cast<int64_t>(u);
  }
  return Err(invalid_type(v, kExpectI64));
}

Result<double, std::string> read_f64(const Json& v) {
  if (!v.is_number()) return Err(invalid_type(v, kExpectF64));
  return v.get<double>();
}

Result<bool, std::string> read_bool(const Json& v) {
  if (!v.is_boolean()) return Err(invalid_type(v, kExpectBool));
  return v.get<bool>();
}

Result<std::optional<std::string>, std::string> read_optional_string(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto r = read_string(v);
  if (!r) return Err(std::move(r).error());
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<int64_t>, std::string> read_optional_i64(const Json& v) {
  if (v.is_null()) return std::optional<int64_t>();
  auto r = read_i64(v);
  if (!r) return Err(std::move(r).error());
  return std::optional<int64_t>(*r);
}

Result<std::optional<double>, std::string> read_optional_f64(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  auto r = read_f64(v);
  if (!r) return Err(std::move(r).error());
  return std::optional<double>(*r);
}

Result<void, std::string> read_struct(const Json& v, std::string_view expecting, std::span<const StructField> fields,
                                      const std::function<Result<void, std::string>(size_t, const Json&)>& read_field) {
  if (v.is_array()) {
    // Elements are read before the length is judged, as a streaming reader meets them.
    size_t n = std::min(v.size(), fields.size());
    for (size_t i = 0; i < n; ++i)
      if (auto r = read_field(i, v[i]); !r) return r;
    if (v.size() < fields.size())
      return Err(invalid_length(v.size(), std::string(expecting) + " with " + std::to_string(fields.size()) +
                                              " elements"));
    if (v.size() > fields.size()) return Err(invalid_length(v.size(), "fewer elements in array"));
    return Ok{};
  }
  if (!v.is_object()) return Err(invalid_type(v, expecting));
  std::vector<bool> seen(fields.size(), false);
  // `Json` keeps object keys sorted by byte, so this walks them in the order the messages depend on.
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != it.key()) continue;
      if (auto r = read_field(i, it.value()); !r) return r;
      seen[i] = true;
      break;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return Err(missing_field(fields[i].name));
  return Ok{};
}

}  // namespace serde

OrderedJson json_number(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

std::string to_text(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string to_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace util

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace util {

// Input JSON: objects keep their keys in ascending byte order, which is the order record readers take them in.
using Json = nlohmann::json;
// Output JSON: keys stay in the order they were written, as every result and event form fixes it.
using OrderedJson = nlohmann::ordered_json;

// The reader messages. Every JSON decoding error of the host (command arguments, records, agent messages, agent
// configuration) is worded by these, so the texts agree everywhere.
namespace serde {

// The value met, as the messages name it: "null", "boolean `true`", "integer `5`", "floating point `5.0`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Json& v);

std::string invalid_type(const Json& v, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value(const Json& v, std::string_view expected);  // "invalid value: {}, expected {}"
std::string missing_field(std::string_view field);                   // "missing field `{}`"
std::string invalid_length(size_t n, std::string_view expected);      // "invalid length {}, expected {}"
std::string duplicate_field(std::string_view field);                 // "duplicate field `{}`"

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectI64 = "i64";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectBool = "a boolean";

// Value readers; an error is the reader's message.
Result<std::string, std::string> read_string(const Json& v);
Result<int64_t, std::string> read_i64(const Json& v);
Result<double, std::string> read_f64(const Json& v);
Result<bool, std::string> read_bool(const Json& v);
Result<std::optional<std::string>, std::string> read_optional_string(const Json& v);
Result<std::optional<int64_t>, std::string> read_optional_i64(const Json& v);
Result<std::optional<double>, std::string> read_optional_f64(const Json& v);

}  // namespace serde

// Writes a double the way every JSON output of the host does: NaN and the infinities as null.
OrderedJson json_number(double d);

// Compact JSON text; invalid UTF-8 in a string is replaced rather than throwing.
std::string to_text(const OrderedJson& v);
std::string to_text(const Json& v);

}  // namespace util

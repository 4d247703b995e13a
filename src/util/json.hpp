#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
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

// One field of a struct read by `read_struct`: its key, and whether a missing key fails the read.
struct StructField {
  std::string_view name;
  bool required;
};

// Reads `v` as a struct, in object or array form. `expecting` names the struct in messages ("struct Row");
// `read_field(i, value)` stores the value of field i or returns its value reader's message.
// Object form: keys that are not field names are ignored; present fields are read in ascending byte order of their
// keys and the first failure ends the read; then the first missing required field, in field order, fails with
// "missing field `{}`". A missing optional field is left as it was.
// Array form: one value per field in field order; a shorter array fails with "invalid length {n}, expected {expecting}
// with {N} elements", a longer one with "invalid length {n}, expected fewer elements in array".
// Any other value fails with "invalid type: {}, expected {expecting}".
Result<void, std::string> read_struct(const Json& v, std::string_view expecting, std::span<const StructField> fields,
                                      const std::function<Result<void, std::string>(size_t, const Json&)>& read_field);

}  // namespace serde

// Bounds on a JSON text that the host reads from outside (a request line, a bridge message, a provider's reply, a
// release manifest). They are checked by one linear scan before anything is parsed, so no later recursive step
// (a copy, a serialisation, a destructor) can meet a nesting that exhausts the stack.
struct JsonLimits {
  size_t max_depth = 128;           // arrays and objects inside one another
  size_t max_bytes = 64ull << 20;   // the whole text
};

// " at line L column C" for the byte at `offset` of `text`, as the reader errors of the host name a place (lines
// and columns count from 1; a column counts bytes).
std::string json_position_text(std::string_view text, size_t offset);

// Fails with "JSON text of {n} bytes is over the limit of {m} bytes" or "JSON nested deeper than {d} levels at line
// L column C". Brackets inside strings do not count.
Result<void, std::string> check_json_bounds(std::string_view text, JsonLimits limits = {});

// One JSON value (white space around it allowed) within `limits`. Errors are `check_json_bounds`'s or
// `json_error_text`'s.
Result<Json, std::string> parse_json(std::string_view text, JsonLimits limits = {});

// `parse_json` for a text that may hold a secret (a command request): the same value and errors, and the parse
// leaves no copy of the text's strings behind in memory it frees. Strings of the value itself are the caller's.
Result<Json, std::string> parse_json_wiping(std::string_view text, JsonLimits limits = {});

// The reader's message for a failed parse of `text`: without the library's "[json.exception...]" prefix and
// without its quote of the token it stopped at (which may be part of a key or any other secret); a number too
// large for a double is "number out of range at line L column C".
std::string json_error_text(const nlohmann::json::exception& e, std::string_view text);

// A finite double in plain decimal notation, never with an exponent, with the fewest significant digits that read
// back as the same value and ".0" after a whole value: 5 is "5.0", 1e23 "100000000000000000000000.0", 1e-7
// "0.0000001". REQUIRES: `d` is finite.
std::string plain_decimal(double d);

// Writes a double the way every JSON output of the host does: NaN and the infinities as null.
OrderedJson json_number(double d);

// Compact JSON text; invalid UTF-8 in a string is replaced rather than throwing.
std::string to_text(const OrderedJson& v);
std::string to_text(const Json& v);
// The same text appended to `out`, for outputs assembled from several values without a document around them.
void append_text(std::string& out, const OrderedJson& v);
void append_text(std::string& out, const Json& v);
// The text of the JSON string `s` (what `append_text` writes for a string holding `s`), without making that value.
void append_quoted(std::string& out, std::string_view s);

// Compact JSON text written value by value, for an answer made straight from its source without a document in
// between. The text is what `to_text` gives for the same document, except that a double may be spelled otherwise
// (it reads back as the same double, and as a floating point value): strings carry the same escapes and the same
// replacement of invalid UTF-8; NaN and the infinities are null. The writer places the commas; the calls must form
// one value (a key only inside an object, each key followed by its value), which is not checked.
class JsonWriter {
 public:
  // `expected`: about how long the text will be (the length of the last answer of the same read, say), so that
  // the text is seldom moved as it grows.
  explicit JsonWriter(size_t expected = 0);

  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void key(std::string_view name);
  // A key known to need no escape (a name of the program's own, such as a column's), written without a look at it.
  void plain_key(std::string_view name) {
    quoted(name, ':');
    after_item_ = false;
  }
  void string(std::string_view s);
  // `string` for a text that must be UTF-8: false, with nothing written, when it is not.
  bool utf8_string(std::string_view s);
  void integer(int64_t v);
  void number(double d);
  void null();

  // The text written so far; the writer is left empty.
  std::string take();

 private:
  // Puts the comma that separates this item from the one before it.
  void next_item() {
    if (after_item_) put(",");
    after_item_ = true;
  }
  void open(char bracket);
  void close(char bracket);
  // At least `n` bytes of room after the text; where the text ends. Inline: most writes are a few bytes.
  char* room(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(size_t n);
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    len_ += text.size();
  }
  // The comma if one is due, `s` quoted as it is (it needs no escape) and `tail` unless that is 0, in one piece.
  void quoted(std::string_view s, char tail) {
    char* p = room(s.size() + 4);
    char* start = p;
    if (after_item_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
    if (tail != 0) *p++ = tail;
    len_ += static_cast<size_t>(p - start);
  }
  // `s` quoted with its escapes. Invalid UTF-8 is replaced as the serialiser replaces it, or, unless
  // `replace_bad`, leaves the text as it was and answers false.
  bool escaped_string(std::string_view s, bool replace_bad);
  bool write_string(std::string_view s, bool replace_bad);

  // The text is the first `len_` bytes; the rest is room, so that most writes are a bare copy.
  std::string buf_;
  size_t len_ = 0;
  bool after_item_ = false;  // an item ended here: the next one needs a comma
};

}  // namespace util

#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/secure_string.hpp"
#include "util/utf8.hpp"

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

std::string plain_decimal(double d) {
  // The shortest digits come from the scientific form; placing its decimal point by hand keeps them, where the
  // fixed form of a large value may spell out the binary value's exact digits (1e23 as 99999999999999991611392).
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  // The value is 0.DIGITS times 10^(exp + 1): the decimal point goes after `point` digits.
  long point = static_cast<long>(exp) + 1;
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

OrderedJson json_number(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

std::string to_text(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }
std::string to_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// What `dump` does for the compact form, writing onto the end of `out` instead of into a string of its own.
template <class J>
void append_compact(std::string& out, const J& v) {
  nlohmann::detail::serializer<J> s(nlohmann::detail::output_adapter<char>(out), ' ', J::error_handler_t::replace);
  s.dump(v, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

// Bytes that a string's text cannot copy as they are: controls, the quote, the backslash, and the start of
// anything beyond ASCII, which is copied only once the whole string is known to be UTF-8.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

bool special(unsigned char c, bool high_too) { return kSpecial[c] && (high_too || c < 0x80); }

// Sixteen bytes judged at once (the compiler turns the comparisons into vector instructions where the target has
// them): answers are mostly long plain texts.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "a block's byte k is bits 8k..8k+7 of its words");

// Where the first special byte of the 16 at `p` is, from byte `skip` on; 16 when there is none.
size_t first_special16(const char* p, size_t skip, bool high_too) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  auto hit = (v < 0x20) | (v == '"') | (v == '\\');
  if (high_too) hit |= (v >= 0x80);
  uint64_t w[2];  // each byte 0xFF where the byte is special, 0 elsewhere
  std::memcpy(w, &hit, 16);
  if (skip >= 8) {
    w[0] = 0;
    w[1] &= ~0ull << (8 * (skip - 8));
  } else {
    w[0] &= ~0ull << (8 * skip);
  }
  if (w[0] != 0) return static_cast<size_t>(std::countr_zero(w[0])) / 8;
  if (w[1] != 0) return 8 + static_cast<size_t>(std::countr_zero(w[1])) / 8;
  return 16;
}

// Whether any of the 8 bytes at `p` is special, with the word's own arithmetic.
bool any_special8(const char* p, bool high_too) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto zero_byte = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  uint64_t w;
  std::memcpy(&w, p, 8);
  uint64_t hit = ((w - kOnes * 0x20) & ~w & kHighs) | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'));
  if (high_too) hit |= w & kHighs;
  return hit != 0;
}

// Where the first byte of `s` from `from` on is one that `kSpecial` names (bytes beyond ASCII only while
// `high_too`), or the end.
size_t next_special(std::string_view s, size_t from, bool high_too) {
  size_t i = from;
  for (; i + 16 <= s.size(); i += 16)
    if (size_t at = first_special16(s.data() + i, 0, high_too); at < 16) return i + at;
  if (i == s.size()) return i;
  // The short end: the block that ends with the text, without the bytes already judged.
  if (s.size() >= 16) {
    size_t base = s.size() - 16;
    return base + first_special16(s.data() + base, i - base, high_too);
  }
  // A short text (most ids and times): two words that cover it say whether it is plain.
  if (s.size() >= 8 && !any_special8(s.data(), high_too) && !any_special8(s.data() + s.size() - 8, high_too))
    return s.size();
  for (; i < s.size(); ++i)
    if (special(static_cast<unsigned char>(s[i]), high_too)) return i;
  return i;
}

// The escape of an ASCII byte that `kSpecial` names, into `out`; its length.
size_t escape(unsigned char c, char* out) {
  char second = 0;
  switch (c) {
    case '"': second = '"'; break;
    case '\\': second = '\\'; break;
    case '\b': second = 'b'; break;
    case '\f': second = 'f'; break;
    case '\n': second = 'n'; break;
    case '\r': second = 'r'; break;
    case '\t': second = 't'; break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(out, u, sizeof u);
      return sizeof u;
    }
  }
  out[0] = '\\';
  out[1] = second;
  return 2;
}

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// A string quoted onto the end of `out`, as the writer writes it.
void append_string(std::string& out, std::string_view s) {
  // Most texts need no escape: they go in whole.
  if (next_special(s, 0, true) == s.size()) {
    out.reserve(out.size() + s.size() + 2);  // grows by doubling, as the appends would
    out += '"';
    out.append(s);
    out += '"';
    return;
  }
  JsonWriter w(s.size() + 16);
  w.string(s);
  out += w.take();
}

// The serialiser's compact text, with strings and keys through the string writer: the serialiser would decode
// every byte of them as UTF-8 on its way. A double (whose spelling is the serialiser's rule) and anything the
// parser never makes go to the serialiser.
template <class J>
void append_value(std::string& out, const J& v) {
  using Kind = typename J::value_t;
  switch (v.type()) {
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.template get_ref<const typename J::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, value);
      }
      out += '}';
      return;
    }
    case Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.template get_ref<const typename J::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case Kind::string: return append_string(out, v.template get_ref<const std::string&>());
    case Kind::boolean: out += v.template get<bool>() ? "true" : "false"; return;
    case Kind::null: out += "null"; return;
    case Kind::number_integer: return append_integer(out, v.template get<int64_t>());
    case Kind::number_unsigned: return append_integer(out, v.template get<uint64_t>());
    default: return append_compact(out, v);
  }
}

}  // namespace

void append_text(std::string& out, const OrderedJson& v) { append_value(out, v); }
void append_text(std::string& out, const Json& v) { append_value(out, v); }
void append_quoted(std::string& out, std::string_view s) { append_string(out, s); }

JsonWriter::JsonWriter(size_t expected) { buf_.reserve(expected); }

void JsonWriter::grow(size_t n) {
  // The room is made a piece at a time, so that the zeros `resize` writes into it are written just before the text
  // that replaces them, while those bytes are still in the cache.
  constexpr size_t kPiece = 16 << 10;
  size_t want = std::max(len_ + n, buf_.size() + kPiece);
  if (want > buf_.capacity()) buf_.reserve(std::max(want, buf_.capacity() * 2));
  buf_.resize(want);
}

void JsonWriter::open(char bracket) {
  next_item();
  put(std::string_view(&bracket, 1));
  after_item_ = false;
}

void JsonWriter::close(char bracket) {
  put(std::string_view(&bracket, 1));
  after_item_ = true;
}

bool JsonWriter::escaped_string(std::string_view s, bool replace_bad) {
  size_t start = len_;
  put("\"");
  bool checked = false;  // the rest of `s` is known to be UTF-8, so bytes beyond ASCII are copied
  size_t copied = 0;
  for (size_t i = next_special(s, 0, true); i < s.size(); i = next_special(s, i + 1, !checked)) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (!is_valid_utf8(s.substr(i))) {
        len_ = start;
        if (!replace_bad) return false;
        // The serialiser's own handling of a bad sequence (which bytes one replacement character stands for) is
        // the rule, so such a string goes to it whole.
        std::string text;
        append_compact(text, OrderedJson(std::string(s)));
        put(text);
        return true;
      }
      checked = true;
      continue;
    }
    // The plain bytes before it and its escape, in one piece of room.
    char* p = room(i - copied + 6);
    std::memcpy(p, s.data() + copied, i - copied);
    len_ += i - copied + escape(c, p + (i - copied));
    copied = i + 1;
  }
  put(s.substr(copied));
  put("\"");
  return true;
}

bool JsonWriter::write_string(std::string_view s, bool replace_bad) {
  if (next_special(s, 0, true) == s.size()) {
    quoted(s, 0);
    after_item_ = true;
    return true;
  }
  size_t before = len_;
  bool comma_due = after_item_;
  next_item();
  if (!escaped_string(s, replace_bad)) {
    len_ = before;
    after_item_ = comma_due;
    return false;
  }
  return true;
}

void JsonWriter::key(std::string_view name) {
  if (next_special(name, 0, true) == name.size()) {
    quoted(name, ':');
  } else {
    next_item();
    escaped_string(name, true);
    put(":");
  }
  after_item_ = false;
}

void JsonWriter::string(std::string_view s) { write_string(s, true); }

bool JsonWriter::utf8_string(std::string_view s) { return write_string(s, false); }

void JsonWriter::integer(int64_t v) {
  next_item();
  char* p = room(24);
  len_ += static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - p);
}

void JsonWriter::number(double d) {
  next_item();
  if (!std::isfinite(d)) {
    put("null");
    return;
  }
  char* p = room(40);
  char* end = std::to_chars(p, p + 32, d).ptr;
  // A whole value keeps a fraction, so that it reads back as a floating point value, not an integer.
  if (std::find_if(p, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    std::memcpy(end, ".0", 2);
    end += 2;
  }
  len_ += static_cast<size_t>(end - p);
}

void JsonWriter::null() {
  next_item();
  put("null");
}

std::string JsonWriter::take() {
  buf_.resize(len_);
  len_ = 0;
  after_item_ = false;
  return std::exchange(buf_, {});
}

namespace {

// Where the string that opens at `open` (a '"') ends: its closing quote, or the end of the text.
size_t string_end(std::string_view text, size_t open) {
  size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i;
}

// Where the first number that no double can hold ends, outside strings.
std::optional<size_t> overflowing_number(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      i = string_end(text, i);
    } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
      size_t end = text.find_first_not_of("0123456789+-.eE", i);
      if (end == std::string_view::npos) end = text.size();
      if (std::isinf(std::strtod(std::string(text.substr(i, end - i)).c_str(), nullptr))) return end - 1;
      i = end - 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string json_position_text(std::string_view text, size_t offset) {
  size_t line = 1, column = 0;
  for (size_t i = 0; i <= offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<void, std::string> check_json_bounds(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes)
    return Err("JSON text of " + std::to_string(text.size()) + " bytes is over the limit of " +
               std::to_string(limits.max_bytes) + " bytes");
  size_t depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"': i = string_end(text, i); break;
      case '[':
      case '{':
        if (++depth > limits.max_depth)
          return Err("JSON nested deeper than " + std::to_string(limits.max_depth) + " levels" +
                     json_position_text(text, i));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return Ok{};
}

namespace {

// The parser's events, built into a Json. The parser runs over a value type whose strings wipe their storage, so
// its token buffer, which every string and number of the text passes through, leaves no copy when it grows or is
// freed.
class WipingDomBuilder {
 public:
  using Parsed = nlohmann::basic_json<std::map, std::vector, std::basic_string<char, std::char_traits<char>,
                                                                               WipingAllocator<char>>>;
  using string_t = Parsed::string_t;

  explicit WipingDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Parsed::number_integer_t v) { return put(v); }
  bool number_unsigned(Parsed::number_unsigned_t v) { return put(v); }
  // Templates: the library also instantiates its binary formats' readers, with texts of another type.
  template <class S>
  bool number_float(Parsed::number_float_t v, const S&) { return put(v); }
  template <class S>
  bool string(S& v) { return put(std::string(v.data(), v.size())); }
  bool binary(Parsed::binary_t&) { return false; }  // a JSON text has none
  bool start_object(std::size_t) { return open(Json::object()); }
  template <class S>
  bool key(S& k) {
    key_.assign(k.data(), k.size());
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Rethrown as the type it was made as, as the library's own reader does.
    if (e.id / 100 % 100 == 4) throw *static_cast<const nlohmann::detail::out_of_range*>(&e);
    throw *static_cast<const nlohmann::detail::parse_error*>(&e);
  }

 private:
  // Stores `v` where the next value goes; the last of two equal keys wins, as in the library's reader.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
};

}  // namespace

Result<Json, std::string> parse_json_wiping(std::string_view text, JsonLimits limits) {
  if (auto b = check_json_bounds(text, limits); !b) return Err(std::move(b).error());
  Json out;
  WipingDomBuilder builder(out);
  try {
    WipingDomBuilder::Parsed::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    return Err(json_error_text(e, text));
  }
  return out;
}

Result<Json, std::string> parse_json(std::string_view text, JsonLimits limits) {
  if (auto b = check_json_bounds(text, limits); !b) return Err(std::move(b).error());
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Err(json_error_text(e, text));
  }
}

std::string json_error_text(const nlohmann::json::exception& e, std::string_view text) {
  // nlohmann's out_of_range 406 is the overflow of a number; it carries the number but not where it stands.
  if (dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr && e.id == 406) {
    if (auto at = overflowing_number(text)) return "number out of range" + json_position_text(text, *at);
  }
  std::string what = e.what();
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos)
    what.erase(0, close + 2);
  // "...; last read: '<token>'[; expected ...]": the token is input, which is not ours to repeat.
  if (auto from = what.find("; last read: '"); from != std::string::npos) {
    size_t to = what.rfind("'; expected ");
    if (to == std::string::npos || to < from) what.erase(from);
    else what.erase(from, to + 1 - from);
  }
  if (e.id == 406) return "number out of range";
  return what;
}

}  // namespace util

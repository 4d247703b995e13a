#include "agents/agent_server_protocol.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "util/utf8.hpp"

namespace agent_server {
namespace {

using util::Json;
namespace serde = util::serde;

// " at line L column C" of the last character of the value, where errors about the whole record point.
std::string at_end(std::string_view text) {
  size_t last = text.find_last_not_of(" \t\r\n");
  return util::json_position_text(text, last == std::string_view::npos ? 0 : last);
}

// The most keys a record has.
constexpr size_t kMaxKeys = 4;

void wipe_text(Json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    util::secure_wipe(s.data(), s.size());
  }
}

// nlohmann's own DOM builder, counting the record's keys at the top level on the way, which the parsed object
// cannot show (the last one wins there). A callback parse would do the same with a copy of every key and a call
// for every value.
class RecordParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  RecordParser(Json& root, std::span<const std::string_view> keys) : json_sax_dom_parser(root), keys_(keys) {}

  bool start_object(size_t n) {
    ++depth_;
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(size_t n) {
    ++depth_;
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool key(std::string& k) {
    if (depth_ == 1)
      for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == k && ++seen_[i] == 2 && !duplicate_) duplicate_ = keys_[i];
    return json_sax_dom_parser::key(k);
  }

  // The first record key met a second time.
  std::optional<std::string_view> duplicate() const { return duplicate_; }

 private:
  std::span<const std::string_view> keys_;
  std::array<int, kMaxKeys> seen_{};
  std::optional<std::string_view> duplicate_;
  size_t depth_ = 0;
};

// The text a message goes on to the interface as, its payload already written.
std::string message_text(std::string_view agent_id, std::string_view type, std::string_view payload,
                         std::string_view timestamp) {
  std::string out;
  out.reserve(64 + agent_id.size() + type.size() + payload.size() + timestamp.size());
  out = "{\"agent_id\":";
  util::append_quoted(out, agent_id);
  out += ",\"type\":";
  util::append_quoted(out, type);
  out += ",\"payload\":";
  out += payload;
  out += ",\"timestamp\":";
  util::append_quoted(out, timestamp);
  out += '}';
  return out;
}

// The steps of reading the plain texts agents send, without the bookkeeping of nlohmann's lexer (its record of
// every token and of its position). Whatever a plain reader does not read exactly as nlohmann would, it declines:
// a \u escape, a control character or invalid UTF-8 in a string, a number out of range, a record key met twice, a
// nesting past the JSON bounds, anything that is not JSON. The caller then checks the bounds and parses with
// nlohmann, whose errors are the ones reported; a text a plain reader takes is within the bounds, so it needs no
// scan of its own.
class PlainLexer {
 protected:
  explicit PlainLexer(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  void blanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<size_t>(end_ - at_) < w.size() || std::string_view(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool at_end() const { return at_ == end_; }
  char next() const { return *at_; }
  // Whether the value ahead opens an array or object that `depth` arrays and objects already surround, one more
  // than the bounds allow.
  bool too_deep(size_t depth) const {
    return at_ != end_ && (*at_ == '{' || *at_ == '[') && depth >= util::JsonLimits{}.max_depth;
  }

  // A string's characters in `out`: the text's own where it holds no escape, else decoded into `decoded`.
  bool string(std::string& decoded, std::string_view& out) {
    if (!take('"')) return false;
    bool wide = false;  // holds bytes beyond ASCII, checked as UTF-8 once the string is whole
    bool escaped = false;
    const char* start = at_;
    const char* run = at_;
    for (; at_ != end_; ++at_) {
      auto c = static_cast<unsigned char>(*at_);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) wide = true;
      if (c != '\\') continue;
      if (!escaped) decoded.clear();
      escaped = true;
      decoded.append(run, at_);
      if (++at_ == end_) return false;
      switch (*at_) {
        case '"': decoded += '"'; break;
        case '\\': decoded += '\\'; break;
        case '/': decoded += '/'; break;
        case 'b': decoded += '\b'; break;
        case 'f': decoded += '\f'; break;
        case 'n': decoded += '\n'; break;
        case 'r': decoded += '\r'; break;
        case 't': decoded += '\t'; break;
        default: return false;  // \u, with its surrogate pairs, is nlohmann's to read
      }
      run = at_ + 1;
    }
    if (at_ == end_) return false;
    if (escaped) {
      decoded.append(run, at_);
      out = decoded;
    } else {
      out = std::string_view(start, at_ - start);
    }
    ++at_;
    return !wide || util::is_valid_utf8(out);
  }

  // A number as nlohmann reads it: a whole number without a sign is unsigned, with one signed, anything else a
  // double.
  bool number(Json& out) {
    const char* start = at_;
    take('-');
    if (take('0')) {
    } else if (at_ != end_ && *at_ >= '1' && *at_ <= '9') {
      digits();
    } else {
      return false;
    }
    bool whole = true;
    if (take('.')) {
      whole = false;
      if (!digits()) return false;
    }
    if (take('e') || take('E')) {
      whole = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    if (whole && *start == '-') return whole_number<int64_t>(start, out);
    if (whole) return whole_number<uint64_t>(start, out);
    double d = 0;
    auto [end, ec] = std::from_chars(start, at_, d);
    if (ec != std::errc() || end != at_ || !std::isfinite(d)) return false;
    out = d;
    return true;
  }

 private:
  template <class T>
  bool whole_number(const char* start, Json& out) {
    T v = 0;
    auto [end, ec] = std::from_chars(start, at_, v);
    if (ec != std::errc() || end != at_) return false;  // out of range: nlohmann makes it a double
    out = v;
    return true;
  }
  bool digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start;
  }

  const char* at_;
  const char* end_;
};

// Builds the document nlohmann's parser builds for a plain text.
class PlainReader : PlainLexer {
 public:
  explicit PlainReader(std::string_view text) : PlainLexer(text) {}

  // True with `out` set to the document; false when the text is left to nlohmann.
  bool read(Json& out) {
    blanks();
    if (!value(out, 0)) return false;
    blanks();
    return at_end();
  }

 private:
  // `depth`: the arrays and objects around the value.
  bool value(Json& out, size_t depth) {
    if (at_end() || too_deep(depth)) return false;
    switch (next()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string decoded;
        std::string_view s;
        if (!string(decoded, s)) return false;
        out = std::string(s);
        return true;
      }
      case 't': out = true; return word("true");
      case 'f': out = false; return word("false");
      case 'n': out = nullptr; return word("null");
      default: return number(out);
    }
  }

  bool object(Json& out, size_t depth) {
    take('{');
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    blanks();
    if (take('}')) return true;
    for (;;) {
      std::string decoded;
      std::string_view key;
      blanks();
      if (!string(decoded, key)) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      auto [it, added] = members.try_emplace(std::string(key));
      // Inside the record the last of equal keys wins, as in nlohmann's document; the record's own are counted.
      if (!added && depth == 0) return false;
      if (!value(it->second, depth + 1)) return false;
      blanks();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool array(Json& out, size_t depth) {
    take('[');
    out = Json::array();
    blanks();
    if (take(']')) return true;
    for (;;) {
      blanks();
      if (!value(out.emplace_back(), depth + 1)) return false;
      blanks();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }
};

// Writes the text `write_ws_message` gives for a plain message in its object form, straight from the frame: the
// payload's text as its document would be written (each object's keys in ascending byte order, the last of equal
// keys winning, numbers and strings spelled as the writer spells them), without the document. Declines what
// PlainReader declines, and also a record in array form, a record without one of its keys or with a text key that
// holds no string, and a key with an escape in it.
class PlainRelay : PlainLexer {
 public:
  explicit PlainRelay(std::string_view text) : PlainLexer(text) {}

  bool read(RelayedMessage& out) {
    static constexpr std::array<std::string_view, 4> kKeys{"agent_id", "type", "payload", "timestamp"};
    std::array<bool, 4> seen{};
    std::string type, timestamp, payload;
    std::string* texts[] = {&out.agent_id, &type, nullptr, &timestamp};
    std::string decoded, skipped;
    blanks();
    if (!take('{')) return false;
    blanks();
    if (take('}')) return false;
    for (;;) {
      std::string_view key;
      blanks();
      if (!plain_key(key)) return false;
      blanks();
      if (!take(':')) return false;
      blanks();
      size_t i = std::find(kKeys.begin(), kKeys.end(), key) - kKeys.begin();
      if (i < kKeys.size()) {
        if (std::exchange(seen[i], true)) return false;
        if (texts[i]) {
          std::string_view s;
          if (!string(decoded, s)) return false;
          texts[i]->assign(s);
        } else if (!value(payload, 1)) {
          return false;
        }
      } else {
        skipped.clear();
        if (!value(skipped, 1)) return false;
      }
      blanks();
      if (take('}')) break;
      if (!take(',')) return false;
    }
    blanks();
    if (!at_end() || seen != std::array<bool, 4>{true, true, true, true}) return false;
    out.text = message_text(out.agent_id, type, payload, timestamp);
    return true;
  }

 private:
  // A key that holds no escape, as the text's own characters, which stay put while the members are ordered.
  bool plain_key(std::string_view& key) {
    std::string decoded;
    const bool ok = string(decoded, key);
    return ok && decoded.empty() && key.data() != decoded.data();
  }

  // Appends the value's text to `out`. `depth`: the arrays and objects around the value.
  bool value(std::string& out, size_t depth) {
    if (at_end() || too_deep(depth)) return false;
    switch (next()) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"': {
        std::string decoded;
        std::string_view s;
        if (!string(decoded, s)) return false;
        util::append_quoted(out, s);
        return true;
      }
      case 't': out += "true"; return word("true");
      case 'f': out += "false"; return word("false");
      case 'n': out += "null"; return word("null");
      default: {
        Json n;
        if (!number(n)) return false;
        util::append_text(out, n);
        return true;
      }
    }
  }

  // The members' values are written one after another at the end of `out`, then replaced by the object's text
  // with the members in order.
  bool object(std::string& out, size_t depth) {
    take('{');
    struct Member {
      std::string_view key;
      size_t begin, end;  // of the value's text in `out`
    };
    std::vector<Member> members;
    const size_t mark = out.size();
    blanks();
    if (!take('}')) {
      for (;;) {
        Member m{};
        blanks();
        if (!plain_key(m.key)) return false;
        blanks();
        if (!take(':')) return false;
        blanks();
        m.begin = out.size();
        if (!value(out, depth + 1)) return false;
        m.end = out.size();
        members.push_back(m);
        blanks();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string text = "{";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;  // the last one wins
      if (text.size() > 1) text += ',';
      util::append_quoted(text, members[i].key);
      text += ':';
      text.append(out, members[i].begin, members[i].end - members[i].begin);
    }
    text += '}';
    out.resize(mark);
    out += text;
    return true;
  }

  bool array(std::string& out, size_t depth) {
    take('[');
    out += '[';
    blanks();
    if (take(']')) {
      out += ']';
      return true;
    }
    for (;;) {
      blanks();
      if (!value(out, depth + 1)) return false;
      blanks();
      if (take(']')) break;
      if (!take(',')) return false;
      out += ',';
    }
    out += ']';
    return true;
  }
};

// Reads the outer record `expecting` ("struct WSMessage") with the keys `keys` and gives their values in declared
// order. Keys listed in `text_keys` must hold strings. With `secret`, the parsed copies of the record's texts are
// wiped. REQUIRES: keys.size() <= kMaxKeys.
util::Result<std::vector<Json>, std::string> read_record(std::string_view text, std::string_view expecting,
                                                         std::span<const std::string_view> keys,
                                                         std::span<const std::string_view> text_keys,
                                                         bool secret = false) {
  Json value;
  // A secret goes the one way whose copies are known and wiped.
  if (secret || text.size() > util::JsonLimits{}.max_bytes || !PlainReader(text).read(value)) {
    // Deeper payloads are refused before the parse, rather than risk the stack of whoever copies or writes them out.
    if (auto b = util::check_json_bounds(text); !b) return util::Err(std::move(b).error());
    value = Json();
    RecordParser parser(value, keys);
    try {
      Json::sax_parse(text.begin(), text.end(), &parser);
    } catch (const Json::exception& e) {
      return util::Err(util::json_error_text(e, text));
    }
    if (auto d = parser.duplicate(); d && value.is_object())
      return util::Err(serde::duplicate_field(*d) + at_end(text));
  }
  std::array<serde::StructField, kMaxKeys> fields;
  for (size_t i = 0; i < keys.size(); ++i) fields[i] = {keys[i], true};
  auto read_field = [&](size_t i, const Json& v) -> util::Result<void, std::string> {
    for (auto t : text_keys)
      if (t == keys[i] && !v.is_string()) return util::Err(serde::invalid_type(v, serde::kExpectString));
    return util::Ok{};
  };
  auto r = serde::read_struct(value, expecting, std::span(fields.data(), keys.size()), read_field);
  std::vector<Json> out;
  if (r) {
    // Every key is there, each once: the values move out rather than being copied.
    out.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      Json& v = value.is_array() ? value[i] : *value.find(keys[i]);
      // A moved short string leaves its characters behind where the wipe below cannot see them: secrets copy.
      if (secret) out.push_back(v);
      else out.push_back(std::move(v));
    }
  }
  if (secret && value.is_structured())
    for (auto& v : value) wipe_text(v);
  if (!r) return util::Err(std::move(r).error() + at_end(text));
  return out;
}

}  // namespace

util::Result<AuthMessage, std::string> read_auth_message(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys{"type", "token"};
  auto r = read_record(text, "struct AuthMessage", kKeys, kKeys, /*secret=*/true);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  AuthMessage m{v[0].get<std::string>(), util::SecureString(v[1].get_ref<const std::string&>())};
  wipe_text(v[1]);
  return m;
}

util::Result<WSMessage, std::string> read_ws_message(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kKeys{"agent_id", "type", "payload", "timestamp"};
  static constexpr std::array<std::string_view, 3> kText{"agent_id", "type", "timestamp"};
  auto r = read_record(text, "struct WSMessage", kKeys, kText);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  return WSMessage{std::move(v[0].get_ref<std::string&>()), std::move(v[1].get_ref<std::string&>()), std::move(v[2]),
                   std::move(v[3].get_ref<std::string&>())};
}

util::Result<AgentCommand, std::string> read_agent_command(std::string_view text) {
  static constexpr std::array<std::string_view, 2> kKeys{"agent_id", "payload"};
  static constexpr std::array<std::string_view, 1> kText{"agent_id"};
  auto r = read_record(text, "struct AgentCommand", kKeys, kText);
  if (!r) return util::Err(std::move(r).error());
  auto& v = *r;
  return AgentCommand{std::move(v[0].get_ref<std::string&>()), std::move(v[1])};
}

std::string write_ws_message(const WSMessage& m) {
  std::string payload;
  util::append_text(payload, m.payload);
  return message_text(m.agent_id, m.type, payload, m.timestamp);
}

util::Result<RelayedMessage, std::string> relay_ws_message(std::string_view text) {
  RelayedMessage out;
  if (text.size() <= util::JsonLimits{}.max_bytes && PlainRelay(text).read(out)) return out;
  auto m = read_ws_message(text);
  if (!m) return util::Err(std::move(m).error());
  return RelayedMessage{m->agent_id, write_ws_message(*m)};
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

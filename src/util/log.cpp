/*
 * Makes loggers that write to standard error through one shared sink, and prepares text for their
 * records. A logger is looked up in spdlog's registry by its target and made on first use; the
 * sink's formatter then prints its records, with the level word supplied by a custom flag. The
 * quoting functions and the throttle do not touch the loggers: they hand back strings for the
 * caller to put into a record.
 */
#include "util/log.hpp"

#include <cstdio>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "util/utf8.hpp"

namespace util {
namespace {

// Upper-case level words, as the records are read by people and by the black-box tests.
class LevelWord : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view w;
    switch (msg.level) {
      case spdlog::level::trace: w = "TRACE"; break;
      case spdlog::level::debug: w = "DEBUG"; break;
      case spdlog::level::info: w = "INFO"; break;
      case spdlog::level::warn: w = "WARN"; break;
      case spdlog::level::err: w = "ERROR"; break;
      case spdlog::level::critical: w = "ERROR"; break;
      default: w = "INFO"; break;
    }
    dest.append(w.data(), w.data() + w.size());
  }
  // The pattern formatter clones its flags when it is cloned itself; this one holds no state, so a
  // new object is an equal copy.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWord>(); }
};

std::shared_ptr<spdlog::sinks::stderr_sink_mt> shared_sink() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // The flag must be added before `set_pattern`, which compiles the pattern at once with the
    // flags known by then.
    f->add_flag<LevelWord>('*').set_pattern("%* %n: %v");
    s->set_formatter(std::move(f));
    return s;
  }();
  return sink;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex mu;
  // Held over both lookup and registration: two threads could otherwise both miss a name, and
  // `register_logger` throws on one already registered.
  std::lock_guard lock(mu);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto l = std::make_shared<spdlog::logger>(name, shared_sink());
  l->set_level(spdlog::level::info);
  l->flush_on(spdlog::level::info);
  spdlog::register_logger(l);
  return l;
}

std::string quoted(std::string_view text) {
  // From here on `s` is valid UTF-8, so a C2 byte has one byte after it and an E2 byte two; the
  // look-ahead below needs no bounds test.
  const std::string s = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::string out = "\"";
  auto escape = [&](unsigned cp) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    out += buf;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // U+0080..U+009F (C2 80..C2 9F): NEL among them ends a line for some readers.
      escape(static_cast<unsigned char>(s[++i]));
    } else if (c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      escape(0x2000 + static_cast<unsigned char>(s[i + 2]) - 0x80);
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string optional_quoted(const std::optional<std::string>& text) { return text ? quoted(*text) : std::string("(none)"); }

std::optional<std::string> LogThrottle::admit(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A window opens with a call, not on a clock tick. `suppressed_` outlives it: with a limit of 2,
  // five quick calls admit two, and the next admitted call reports the other 3.
  if (now - window_start_ >= std::chrono::seconds(1)) {
    window_start_ = now;
    in_window_ = 0;
  }
  if (in_window_ >= per_second_) {
    ++suppressed_;
    return std::nullopt;
  }
  ++in_window_;
  if (suppressed_ == 0) return std::string();
  std::string note = " (" + std::to_string(suppressed_) + " similar records suppressed)";
  suppressed_ = 0;
  return note;
}

}  // namespace util

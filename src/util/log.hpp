#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace util {

// The logger of one module; records go to standard error as "LEVEL target: text".
// Thread-safe; the same logger is returned for the same target.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// How a text that came from outside the host (an agent id, a header, a name in a file) stands in a log record:
// in double quotes, with quotes, backslashes, every control character (C0, DEL, C1) and the Unicode line and
// paragraph separators escaped as in JSON, and ill-formed UTF-8 replaced by U+FFFD. So no outside text can end a
// record early or forge another.
std::string quoted(std::string_view text);

// An optional outside text: quoted when present, "(none)" when not.
std::string optional_quoted(const std::optional<std::string>& text);

// Lets through at most `per_second` records of one kind in each one-second window and counts the rest, so a peer
// that provokes a record in a loop cannot flood the log. Thread-safe.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(size_t per_second) : per_second_(per_second) {}

  // Whether a record may be written now. When it may, the answer is the text to append to it: "" or, after
  // records were held back, " (N similar records suppressed)".
  std::optional<std::string> admit() { return admit(Clock::now()); }
  // REQUIRES: `now` is not earlier than any instant passed before.
  std::optional<std::string> admit(Clock::time_point now);

 private:
  std::mutex mu_;
  const size_t per_second_;
  Clock::time_point window_start_{};  // Guarded by mu_.
  size_t in_window_ = 0;              // Guarded by mu_.
  size_t suppressed_ = 0;             // Guarded by mu_.
};

}  // namespace util

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace util::http {

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer fails when it moves fewer than `low_speed_bytes` per second for `low_speed_time`.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  // 0: no limit on the whole transfer.
  std::chrono::milliseconds total_timeout{0};
  // The body is refused past this many bytes.
  uint64_t max_body_bytes = 64 * 1024 * 1024;
  // HTTPS only, unless this is set and the URL is plain http to a loopback address (test servers).
  bool allow_loopback_http = false;
  std::vector<std::string> headers;
};

struct Failure {
  enum class Kind { Connect, Timeout, TooLarge, Refused, Aborted, Other };
  Kind kind;
  std::string text;
};

// Called once per received chunk with its bytes and the length the server announced (absent when it announced
// none). Returning false aborts the transfer.
using ChunkFn = std::function<bool(std::string_view chunk, std::optional<uint64_t> announced)>;

// GETs `url`, handing the body to `on_chunk` as it arrives. Returns the HTTP status. No proxy from the environment
// is used; redirects are followed only to HTTPS (or loopback http when allowed).
Result<long, Failure> get(const std::string& url, const Options& options, const ChunkFn& on_chunk);

// GETs `url` into memory.
struct Response {
  long status = 0;
  std::string body;
};
Result<Response, Failure> get_all(const std::string& url, const Options& options);

// True when `url` may be fetched under `options`.
bool url_allowed(std::string_view url, const Options& options);

}  // namespace util::http

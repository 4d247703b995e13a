#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>

#include "util/result.hpp"

namespace boost::asio { class io_context; }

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
  // The body of a reply whose status is not 2xx is read and dropped instead of handed to `on_chunk`.
  bool success_body_only = false;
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

// ---- Asynchronous POST: no thread waits while a request is under way.

struct PostRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // Refuses every scheme but https; otherwise http is allowed too.
  bool https_only = true;
  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer fails when no byte moves for this long.
  std::chrono::seconds stall_timeout{30};
  // 0: no limit on the whole exchange.
  std::chrono::milliseconds total_timeout{0};
  // A 2xx body longer than this fails the exchange with Failure::Kind::TooLarge, after reading at most this much.
  uint64_t max_body_bytes = 4u << 20;
  // Of a body with any other status only this many bytes are read and kept (`PostReply::body_cut` tells).
  uint64_t max_error_body_bytes = 64u << 10;
  // A 2xx reply completes as soon as its headers are in, with an empty body that is never read.
  bool skip_success_body = false;
};

struct PostReply {
  long status = 0;
  std::string body;
  bool body_cut = false;  // an error body longer than `max_error_body_bytes`: the rest was not read
};

using PostResult = Result<PostReply, Failure>;
using PostHandler = boost::asio::any_completion_handler<void(PostResult)>;

// The POSTs of one io_context: one libcurl multi handle, driven by the context's reactor (socket readiness and
// one timer), so a request in flight holds a socket but no thread. Connections (up to 64 of them) and resolved
// names are kept and reused between requests to the same host; one the server has closed meanwhile is replaced
// without failing the request. A reply whose body is left unread ends its connection. Lives as a service of the
// context and ends with it; requests still under way then are dropped without their handlers being called.
class Client : public boost::asio::execution_context::service {
 public:
  using key_type = Client;
  static boost::asio::execution_context::id id;

  explicit Client(boost::asio::execution_context& context);
  ~Client() override;

  // The client of the io_context that `executor` belongs to.
  // REQUIRES: `executor` is an io_context's executor (or one wrapping it, such as a strand).
  static Client& of(const boost::asio::any_io_executor& executor);

  // Starts `request`; `handler` gets its outcome on its associated executor (the client's context when it has
  // none). Failures: Refused (a scheme the request does not allow), TooLarge, Connect, Timeout, Other; their text
  // is libcurl's description of its error, which never holds the URL. Any thread.
  void start(PostRequest request, PostHandler handler);

  // Requests under way (for tests and benchmarks). Any thread.
  size_t in_flight() const;

 private:
  struct Impl;
  void shutdown() override;
  std::unique_ptr<Impl> impl_;
};

// `Client::of(executor).start(request, handler)` for any completion token (use_awaitable, a callback, ...).
template <class Token>
auto async_post(const boost::asio::any_io_executor& executor, PostRequest request, Token&& token) {
  return boost::asio::async_initiate<Token, void(PostResult)>(
      [](auto handler, const boost::asio::any_io_executor& ex, PostRequest req) {
        Client::of(ex).start(std::move(req), PostHandler(std::move(handler)));
      },
      token, executor, std::move(request));
}

}  // namespace util::http

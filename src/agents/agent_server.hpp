#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/secure_string.hpp"

class App;

// The error of the server's start and of one connection. Only log records show it.
class ServerError {
 public:
  enum class Kind { BindFailed, WebSocket, AuthenticationFailed, RateLimitExceeded, Io };

  static ServerError bind_failed(std::string detail) { return {Kind::BindFailed, std::move(detail)}; }
  static ServerError web_socket(std::string detail) { return {Kind::WebSocket, std::move(detail)}; }
  static ServerError authentication_failed() { return {Kind::AuthenticationFailed, {}}; }
  static ServerError rate_limit_exceeded() { return {Kind::RateLimitExceeded, {}}; }
  static ServerError io(std::string os_error_text) { return {Kind::Io, std::move(os_error_text)}; }

  Kind kind() const { return kind_; }
  // "Failed to bind to {}", "WebSocket error: {}", "Authentication failed", "Rate limit exceeded", "IO error: {}".
  std::string text() const;

 private:
  ServerError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// Where the server listens and the token it admits agents with.
struct ServerConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 9746;
  util::SecureString token;
};

// A sliding one-second window: admits while fewer than `max_per_second` admissions lie within the last second.
// Refusals are not recorded. Not thread-safe: the owner serialises calls.
// REQUIRES (every call taking `now`): `now` is not earlier than any instant passed before.
class ConnectionRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConnectionRateLimiter(size_t max_per_second);
  bool check() { return check(Clock::now()); }
  bool check(Clock::time_point now) {
    if (full(now)) return false;
    record(now);
    return true;
  }
  // Whether the window has no room at `now`, without recording anything.
  bool full(Clock::time_point now);
  // Records an admission at `now`, room or not (an admission decided earlier, when there was room).
  void record(Clock::time_point now) { timestamps_.push_back(now); }

 private:
  std::vector<Clock::time_point> timestamps_;  // in the order recorded
  size_t max_per_second_;
};
using MessageRateLimiter = ConnectionRateLimiter;

// The same sliding window over bytes: admits a frame of `bytes` while the frames admitted within the last second
// and this one together hold at most `max_per_second` bytes. Refusals are not recorded. Not thread-safe.
class ByteRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ByteRateLimiter(size_t max_per_second) : max_per_second_(max_per_second) {}
  bool check(size_t bytes) { return check(bytes, Clock::now()); }
  // REQUIRES: `now` is not earlier than any instant passed before.
  bool check(size_t bytes, Clock::time_point now);

 private:
  std::deque<std::pair<Clock::time_point, size_t>> admitted_;  // in the order recorded
  size_t sum_ = 0;                                              // of admitted_'s bytes
  size_t max_per_second_;
};

// Whether a handshake whose first Origin header is `origin` may go on. No header is allowed, and so is a value that
// holds anything but visible ASCII or tab (it counts as no header). Otherwise the value, trimmed, must be "null"
// or an origin of the application's own web view.
bool is_origin_allowed(std::optional<std::string_view> origin);

// The agent WebSocket server: accepts agents on the loopback address, relays their messages to the interface as
// `agent-message` and the interface's `agent-command` events to them. Dropping it stops accepting; connections
// already open and the `agent-command` listener run on until the process ends.
//
// Limits, besides the protocol's 100 messages a second per connection (binary ones counted with the text):
// - 10 authenticated agents a second for the whole server: a connection is refused before its handshake while 10
//   agents authenticated within the last second. Connections that never authenticate (refused by the Origin
//   check, failing authentication, or closed at once) do not count, so a connect-and-close loop cannot keep agents
//   out.
// - Connections waiting for authentication: each has 5 s for its upgrade request and 5 s more for its first
//   frame. At most kMaxUnauthenticatedPerPeer of one peer address and kMaxUnauthenticated in all wait at once; a
//   new connection past either bound ends the oldest waiting one (of its peer, or of all), so that sockets held
//   open without the token cannot keep an agent out.
// - kMaxBytesPerSecond bytes of messages (text or binary) a second per connection, each at most kMessageMax.
// - What the host holds for the page: at most kMaxPagePendingPerConnection bytes of one connection's messages and
//   kMaxPagePending in all may wait for the main loop to hand them on.
// Past a per-connection bound the connection is closed with 4002 "Rate limit exceeded"; the others go on.
class AgentServer {
 public:
  static constexpr size_t kMaxUnauthenticated = 256;
  static constexpr size_t kMaxUnauthenticatedPerPeer = 128;
  static constexpr size_t kMessageMax = 1 << 20;
  static constexpr size_t kMaxBytesPerSecond = 2 << 20;
  static constexpr size_t kMaxPagePendingPerConnection = 4 << 20;
  static constexpr size_t kMaxPagePending = 32 << 20;

  // Binds the listener, logs "Agent WebSocket server listening on {}", subscribes to `agent-command` and starts
  // accepting on `app.runtime().io()`. Fails with BindFailed ("<host>:<port>: <system error>").
  // Any thread. `app` must outlive every task of the server.
  static util::Result<std::shared_ptr<AgentServer>, ServerError> start(App& app, ServerConfig config);

  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // The port actually bound (differs from the configured one only when that was 0).
  uint16_t port() const { return port_; }

  // For the application's exit (a quit or a restart): stops accepting, sends every authenticated connection a close frame 1001 "going
  // away" and waits until each has ended (its closing handshake done or failed) or `limit` has passed. By its
  // return the port is given up, so a server started next can bind it, unless it warned that the port was not.
  // Any thread but the runtime's own workers.
  void close_connections(std::chrono::milliseconds limit);

  struct Listener;

 private:
  AgentServer(std::weak_ptr<Listener> listener, uint16_t port) : listener_(std::move(listener)), port_(port) {}
  // Closes the listening socket on the accept task's strand; the future is ready once it is closed.
  std::future<void> stop_accepting();

  std::weak_ptr<Listener> listener_;  // owned by the accept task
  uint16_t port_;
};

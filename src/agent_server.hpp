#pragma once

#include <chrono>
#include <cstdint>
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
class ConnectionRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConnectionRateLimiter(size_t max_per_second);
  bool check() { return check(Clock::now()); }
  // REQUIRES: `now` is not earlier than any instant passed before.
  bool check(Clock::time_point now);

 private:
  std::vector<Clock::time_point> timestamps_;  // in the order recorded
  size_t max_per_second_;
};
using MessageRateLimiter = ConnectionRateLimiter;

// Whether a handshake whose first Origin header is `origin` may go on. No header is allowed, and so is a value that
// holds anything but visible ASCII or tab (it counts as no header). Otherwise the value, trimmed, must be "null"
// or an origin of the application's own web view.
bool is_origin_allowed(std::optional<std::string_view> origin);

// The agent WebSocket server: accepts agents on the loopback address, relays their messages to the interface as
// `agent-message` and the interface's `agent-command` events to them. Dropping it stops accepting; connections
// already open and the `agent-command` listener run on until the process ends.
class AgentServer {
 public:
  // Binds the listener, logs "Agent WebSocket server listening on {}", subscribes to `agent-command` and starts
  // accepting on `app.runtime().io()`. Fails with BindFailed ("<host>:<port>: <system error>").
  // Any thread. `app` must outlive every task of the server.
  static util::Result<std::shared_ptr<AgentServer>, ServerError> start(App& app, ServerConfig config);

  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // The port actually bound (differs from the configured one only when that was 0).
  uint16_t port() const { return port_; }

  struct Listener;

 private:
  AgentServer(std::weak_ptr<Listener> listener, uint16_t port) : listener_(std::move(listener)), port_(port) {}

  std::weak_ptr<Listener> listener_;  // owned by the accept task
  uint16_t port_;
};

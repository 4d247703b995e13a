#include "agent_server.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "agent_server_protocol.hpp"
#include "app.hpp"
#include "util/async_runtime.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxConnectionsPerSecond = 10;
constexpr size_t kMaxMessagesPerSecond = 100;
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
constexpr auto kAuthTimeout = std::chrono::seconds(5);
// A failed accept (typically out of descriptors) would fail again at once; a pause keeps the loop from spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// An authentication message is some 80 bytes; anything far larger before authentication is not an agent.
constexpr size_t kAuthFrameMax = 64 * 1024;
constexpr size_t kMessageMax = 16 * 1024 * 1024;
// A buffer that grew for one large message is given back rather than kept for the life of an idle connection.
constexpr size_t kKeptBuffer = 64 * 1024;
constexpr auto kAuthFailedCode = static_cast<websocket::close_code>(4001);
constexpr auto kRateLimitCode = static_cast<websocket::close_code>(4002);

// The desktop shell's custom-scheme origin and the development server's origin.
constexpr std::string_view kAllowedOrigins[] = {"null", "quiskon://app", "http://localhost:1420"};

const std::shared_ptr<spdlog::logger>& server_log() {
  static const auto log = util::logger("agent_server");
  return log;
}

std::string error_text(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() ? util::os_error(ec.value()) : ec.message();
}

std::string peer_text(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

// An optional text in log records: quoted (and escaped) when present, "(none)" when not.
std::string optional_text(const std::optional<std::string>& s) {
  return s ? util::to_text(util::Json(*s)) : std::string("(none)");
}

std::string_view buffer_view(const beast::flat_buffer& b) {
  auto d = b.data();
  return {static_cast<const char*>(d.data()), d.size()};
}

// co_spawn's completion: a coroutine that throws is a bug, but it must not pass unseen.
auto log_exception(std::string_view task) {
  return [task](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      server_log()->error("{} failed: {}", task, ex.what());
    } catch (...) {
      server_log()->error("{} failed", task);
    }
  };
}

class AgentSession;

// What the accept task, the connections and the `agent-command` listener share.
struct Shared {
  Shared(App& a, util::SecureString t) : app(a), token(std::move(t)) {}
  App& app;
  const util::SecureString token;
  std::shared_mutex connections_mu;
  std::map<std::string, std::weak_ptr<AgentSession>> connections;  // Guarded by connections_mu.
  std::mutex limiter_mu;
  ConnectionRateLimiter limiter{kMaxConnectionsPerSecond};  // Guarded by limiter_mu.
};

// One admitted socket, from the handshake to the end. Everything but `send` runs on the connection's strand.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(tcp::socket socket, std::string peer, std::shared_ptr<Shared> shared)
      : exec_(socket.get_executor()),
        ws_(std::move(socket)),
        peer_(std::move(peer)),
        shared_(std::move(shared)),
        auth_timer_(exec_) {}

  void run() {
    asio::co_spawn(exec_, [self = shared_from_this()] { return self->handle_connection(); },
                   log_exception("Connection task"));
  }

  // Queues a text frame for the agent. Any thread. False when the connection has stopped taking frames.
  bool send(std::shared_ptr<const std::string> text) {
    if (!relaying_) return false;
    asio::post(exec_, [self = shared_from_this(), text = std::move(text)] { self->queue({std::move(text), {}}); });
    return true;
  }

 private:
  // A text frame, or (text empty) the close frame `close`.
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    websocket::close_reason close;
  };

  asio::awaitable<void> handle_connection() {
    auto failed = [this](const ServerError& e) {
      server_log()->warn("Connection from {} failed: {}", peer_, e.text());
    };
    if (auto r = co_await handshake(); !r) {
      failed(r.error());
      co_return;
    }
    if (auto r = co_await authenticate(); !r) {
      failed(r.error());
      co_return;
    }
    relaying_ = true;
    co_await relay();
    clean_up();
  }

  asio::awaitable<util::Result<void, ServerError>> handshake() {
    auto handshake_failed = [](std::string_view why) {
      return util::Err(ServerError::web_socket("Handshake failed: " + std::string(why)));
    };
    auto& stream = beast::get_lowest_layer(ws_);
    stream.expires_after(kHandshakeTimeout);
    http::request_parser<http::empty_body> parser;
    beast::error_code ec;
    co_await http::async_read(stream, buf_, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return handshake_failed(ec.message());
    auto& req = parser.get();

    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end())
      origin = std::string_view(it->value().data(), it->value().size());
    if (!is_origin_allowed(origin)) {
      server_log()->warn("Rejected connection from {} — invalid Origin: {}", peer_,
                         optional_text(std::string(*origin)));
      http::response<http::empty_body> res{http::status::forbidden, req.version()};
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return handshake_failed("Origin not allowed");
    }

    // From here the WebSocket layer keeps the time: 30 s for the upgrade and for a closing handshake, and pings
    // to find a peer that went away without closing.
    stream.expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kAuthFrameMax);
    ws_.auto_fragment(false);
    ws_.text(true);
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return handshake_failed(ec.message());
    co_return util::Ok{};
  }

  asio::awaitable<util::Result<void, ServerError>> authenticate() {
    // The timer closes with 4001 while the read is still waiting; the read then ends with the close handshake.
    auth_timer_.expires_after(kAuthTimeout);
    auth_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->auth_read_done_) self->fail_authentication();
    });
    buf_.consume(buf_.size());
    beast::error_code ec;
    co_await ws_.async_read(buf_, asio::redirect_error(asio::use_awaitable, ec));
    auth_read_done_ = true;
    auth_timer_.cancel();
    bool passed = false;
    if (!auth_failed_ && !ec && ws_.got_text()) {
      auto msg = agent_server::read_auth_message(buffer_view(buf_));
      passed = msg && msg->type == "auth" && util::constant_time_equal(msg->token.view(), shared_->token.view());
    }
    auto d = buf_.data();
    util::secure_wipe(d.data(), d.size());
    buf_.consume(buf_.size());
    if (!passed) {
      fail_authentication();
      co_return util::Err(ServerError::authentication_failed());
    }
    server_log()->info("Agent authenticated from {}", peer_);
    co_return util::Ok{};
  }

  void fail_authentication() {
    if (auth_failed_) return;
    auth_failed_ = true;
    server_log()->warn("Authentication failed from {}", peer_);
    queue({nullptr, websocket::close_reason(kAuthFailedCode, "Authentication failed")});
  }

  asio::awaitable<void> relay() {
    ws_.read_message_max(kMessageMax);
    for (;;) {
      buf_.consume(buf_.size());
      if (buf_.capacity() > kKeptBuffer) buf_.shrink_to_fit();
      beast::error_code ec;
      co_await ws_.async_read(buf_, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed || ec == asio::error::operation_aborted || ec == asio::error::eof) co_return;
      if (ec) {
        server_log()->warn("WebSocket error from {}: {}", optional_text(agent_id_), ec.message());
        co_return;
      }
      if (!ws_.got_text()) continue;
      if (!rate_.check()) {
        server_log()->warn("Message rate limit exceeded for {} from {}", optional_text(agent_id_), peer_);
        queue({nullptr, websocket::close_reason(kRateLimitCode, "Rate limit exceeded")});
        co_return;
      }
      auto msg = agent_server::read_ws_message(buffer_view(buf_));
      if (!msg) {
        server_log()->warn("Invalid WSMessage from {}: {}", optional_text(agent_id_), msg.error());
        continue;
      }
      if (!agent_id_) file_under(msg->agent_id);
      shared_->app.emit("agent-message", util::OrderedJson(agent_server::write_ws_message(*msg)));
    }
  }

  void file_under(const std::string& id) {
    agent_id_ = id;
    {
      std::unique_lock lock(shared_->connections_mu);
      shared_->connections[id] = weak_from_this();
    }
    server_log()->info("Agent {} registered from {}", id, peer_);
  }

  void clean_up() {
    relaying_ = false;
    // Commands not yet written go with the connection; the frame being written (the front) and a queued close
    // (always the last) stay.
    if (queue_.size() > 1) {
      std::deque<Outgoing> kept;
      kept.push_back(std::move(queue_.front()));
      if (!queue_.back().text) kept.push_back(std::move(queue_.back()));
      queue_.swap(kept);
    }
    if (!agent_id_) return;
    {
      std::unique_lock lock(shared_->connections_mu);
      // A later connection filed under the same id keeps its entry.
      if (auto it = shared_->connections.find(*agent_id_);
          it != shared_->connections.end() && it->second.lock().get() == this)
        shared_->connections.erase(it);
    }
    shared_->app.emit("agent-disconnected", agent_server::write_agent_disconnected({*agent_id_}));
    server_log()->info("Agent {} disconnected from {}", *agent_id_, peer_);
  }

  void queue(Outgoing o) {
    // Nothing follows a close frame, and commands that arrive after the relay ended are dropped.
    if (closing_ || (o.text && !relaying_)) return;
    if (!o.text) closing_ = true;
    queue_.push_back(std::move(o));
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    auto& o = queue_.front();
    if (o.text) {
      ws_.async_write(asio::buffer(*o.text),
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_write(ec); });
    } else {
      ws_.async_close(o.close, [self = shared_from_this()](beast::error_code ec) { self->on_write(ec); });
    }
  }

  void on_write(beast::error_code ec) {
    bool was_text = queue_.front().text != nullptr;
    queue_.pop_front();
    if (!ec) {
      if (!queue_.empty()) write_next();
      return;
    }
    queue_.clear();
    if (!was_text) return;  // a close that could not be sent: the peer is gone already
    if (relaying_ && ec != websocket::error::closed && ec != asio::error::operation_aborted)
      server_log()->warn("Failed to send message to agent {}", optional_text(agent_id_));
    // The relay ends with the connection it can no longer answer on.
    beast::get_lowest_layer(ws_).cancel();
  }

  const asio::any_io_executor exec_;
  websocket::stream<beast::tcp_stream> ws_;
  const std::string peer_;
  const std::shared_ptr<Shared> shared_;
  asio::steady_timer auth_timer_;
  beast::flat_buffer buf_;
  MessageRateLimiter rate_{kMaxMessagesPerSecond};
  std::optional<std::string> agent_id_;  // filed under this id from the first valid message on
  bool auth_read_done_ = false;
  bool auth_failed_ = false;
  bool closing_ = false;        // a close frame is queued; nothing is written after it
  std::deque<Outgoing> queue_;  // front: the frame being written
  std::atomic<bool> relaying_{false};  // read by `send` on other threads
};

void forward_command(Shared& shared, const std::string& agent_id, std::shared_ptr<const std::string> text) {
  bool found = false;
  std::shared_ptr<AgentSession> session;
  {
    std::shared_lock lock(shared.connections_mu);
    if (auto it = shared.connections.find(agent_id); it != shared.connections.end()) {
      found = true;
      session = it->second.lock();
    }
  }
  if (!found) {
    server_log()->warn("No connection found for agent {}", agent_id);
    return;
  }
  if (!session || !session->send(std::move(text)))
    server_log()->warn("Failed to send command to agent {}: channel closed", agent_id);
}

void on_agent_command(Shared& shared, const util::Json& payload) {
  auto cmd = agent_server::read_agent_command(util::to_text(payload));
  if (!cmd) return;
  forward_command(shared, cmd->agent_id,
                  std::make_shared<const std::string>(agent_server::write_command_message(cmd->payload)));
}

}  // namespace

struct AgentServer::Listener {
  explicit Listener(asio::io_context& ctx) : io(ctx), strand(asio::make_strand(ctx)), acceptor(strand), pause(strand) {}
  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  bool stopping = false;  // strand only
};

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<AgentServer::Listener> l, std::shared_ptr<Shared> shared) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await l->acceptor.async_accept(asio::make_strand(l->io),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (l->stopping) {
      server_log()->info("Agent server shutting down");
      co_return;
    }
    if (ec) {
      server_log()->error("Failed to accept connection: {}", error_text(ec));
      l->pause.expires_after(kAcceptPause);
      co_await l->pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto peer = socket.remote_endpoint(ec);
    if (ec) continue;  // gone before it could be looked at
    bool admitted;
    {
      std::lock_guard lock(shared->limiter_mu);
      admitted = shared->limiter.check();
    }
    if (!admitted) {
      server_log()->warn("Connection rate limit exceeded from {}", peer_text(peer));
      socket.close(ec);
      continue;
    }
    // Frames are small and each one is wanted at once (a command, a pong); none should wait to be coalesced.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<AgentSession>(std::move(socket), peer_text(peer), shared)->run();
  }
}

}  // namespace

std::string ServerError::text() const {
  switch (kind_) {
    case Kind::BindFailed: return "Failed to bind to " + detail_;
    case Kind::WebSocket: return "WebSocket error: " + detail_;
    case Kind::AuthenticationFailed: return "Authentication failed";
    case Kind::RateLimitExceeded: return "Rate limit exceeded";
    case Kind::Io: return "IO error: " + detail_;
  }
  return detail_;
}

ConnectionRateLimiter::ConnectionRateLimiter(size_t max_per_second) : max_per_second_(max_per_second) {
  timestamps_.reserve(max_per_second);
}

bool ConnectionRateLimiter::check(Clock::time_point now) {
  const auto cutoff = now - std::chrono::seconds(1);
  auto keep = std::find_if(timestamps_.begin(), timestamps_.end(), [&](auto t) { return t > cutoff; });
  timestamps_.erase(timestamps_.begin(), keep);
  if (timestamps_.size() >= max_per_second_) return false;
  timestamps_.push_back(now);
  return true;
}

bool is_origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  for (unsigned char c : *origin)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return true;  // not a readable header: as if there were none
  auto first = origin->find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  auto trimmed = origin->substr(first, origin->find_last_not_of(" \t") - first + 1);
  for (auto allowed : kAllowedOrigins)
    if (trimmed == allowed) return true;
  return false;
}

util::Result<std::shared_ptr<AgentServer>, ServerError> AgentServer::start(App& app, ServerConfig config) {
  const std::string address = config.host + ":" + std::to_string(config.port);
  beast::error_code ec;
  auto ip = asio::ip::make_address(config.host, ec);
  if (ec) return util::Err(ServerError::bind_failed(address + ": " + ec.message()));
  const tcp::endpoint endpoint(ip, config.port);

  auto listener = std::make_shared<Listener>(app.runtime().io());
  auto& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return util::Err(ServerError::bind_failed(address + ": " + error_text(ec)));
  const uint16_t port = acceptor.local_endpoint(ec).port();
  server_log()->info("Agent WebSocket server listening on {}", address);

  auto shared = std::make_shared<Shared>(app, std::move(config.token));
  app.listen("agent-command", [shared](const util::Json& payload) { on_agent_command(*shared, payload); });
  asio::co_spawn(listener->strand, accept_loop(listener, shared), log_exception("Accept task"));
  return std::shared_ptr<AgentServer>(new AgentServer(listener, port));
}

AgentServer::~AgentServer() {
  // The accept task owns the listener; when the runtime is gone, so is the task and there is nothing to stop.
  if (auto l = listener_.lock()) {
    asio::post(l->strand, [l] {
      l->stopping = true;
      beast::error_code ec;
      l->acceptor.close(ec);
      l->pause.cancel();
    });
  }
}

#include "agents/agent_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "agents/agent_server_protocol.hpp"
#include "host/app.hpp"
#include "shell/shell.hpp"
#include "util/async_runtime.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxAgentsPerSecond = 10;
constexpr size_t kMaxMessagesPerSecond = 100;
// An agent sends its upgrade request as it connects; a connection that has not within this time is not one.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
constexpr auto kAuthTimeout = std::chrono::seconds(5);
// A failed accept (typically out of descriptors) would fail again at once; a pause keeps the loop from spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// An authentication message is some 80 bytes; anything far larger before authentication is not an agent.
constexpr size_t kAuthFrameMax = 64 * 1024;
// A buffer that grew for one large message is given back rather than kept for the life of an idle connection.
constexpr size_t kKeptBuffer = 64 * 1024;
// Of each record that a peer can provoke in a loop, at most this many lines a second reach the log.
constexpr size_t kLogLinesPerSecond = 20;
constexpr auto kAuthFailedCode = static_cast<websocket::close_code>(4001);
constexpr auto kRateLimitCode = static_cast<websocket::close_code>(4002);

// The desktop shell's custom-scheme origin and the development server's origin.
constexpr std::string_view kAllowedOrigins[] = {"null", "quiskon://app", "http://localhost:1420"};

const std::shared_ptr<spdlog::logger>& server_log() {
  static const auto log = util::logger("agent_server");
  return log;
}

// A warning that a peer could repeat without end: written only while `throttle` lets it through.
template <class... Args>
void warn_throttled(util::LogThrottle& throttle, fmt::format_string<Args...> format, Args&&... args) {
  if (auto note = throttle.admit()) server_log()->warn("{}{}", fmt::format(format, std::forward<Args>(args)...), *note);
}

std::string error_text(const beast::error_code& ec) {
  return ec.category() == boost::system::system_category() ? util::os_error(ec.value()) : ec.message();
}

std::string peer_text(const tcp::endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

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
      server_log()->error("{} failed: {}", task, util::quoted(ex.what()));
    } catch (...) {
      server_log()->error("{} failed", task);
    }
  };
}

class AgentSession;

// The records that peers, not agents, can provoke at will; each kind has its own budget.
struct Throttles {
  util::LogThrottle refused{kLogLinesPerSecond};
  util::LogThrottle origin{kLogLinesPerSecond};
  util::LogThrottle auth{kLogLinesPerSecond};
  util::LogThrottle failed{kLogLinesPerSecond};
  util::LogThrottle invalid{kLogLinesPerSecond};
  util::LogThrottle rate{kLogLinesPerSecond};
};

// What the accept task, the connections and the `agent-command` listener share.
struct Shared {
  Shared(App& a, util::SecureString t) : app(a), token(std::move(t)) {}
  App& app;
  const util::SecureString token;
  std::shared_mutex connections_mu;
  std::map<std::string, std::weak_ptr<AgentSession>> connections;  // Guarded by connections_mu.
  std::mutex limiter_mu;
  ConnectionRateLimiter agents{kMaxAgentsPerSecond};  // authentications; Guarded by limiter_mu.
  // Connections admitted and not yet authenticated, oldest first (by admission number), with their peer's
  // address. Guarded by limiter_mu.
  std::map<uint64_t, std::pair<std::string, std::weak_ptr<AgentSession>>> waiting;
  uint64_t admissions = 0;  // Guarded by limiter_mu.
  std::atomic<size_t> page_pending{0};                // bytes of agent-message events not yet handed on
  std::mutex page_mu;
  // Messages emitted and not yet known to be handed on, oldest first, with their bytes. Guarded by page_mu.
  std::deque<std::pair<std::shared_ptr<AgentSession>, size_t>> page_held;
  bool page_release_posted = false;  // a release is on its way to the main loop; Guarded by page_mu.
  Throttles logs;
  // Connections past authentication, until their relay has ended: the ones an exit says goodbye to.
  std::mutex live_mu;
  std::condition_variable live_ended;
  std::map<const AgentSession*, std::weak_ptr<AgentSession>> live;  // Guarded by live_mu.
};

void note_emitted(const std::shared_ptr<Shared>& shared, std::shared_ptr<AgentSession> session, size_t n);

// One admitted socket, from the handshake to the end. Everything but `send` runs on the connection's strand.
class AgentSession : public std::enable_shared_from_this<AgentSession> {
 public:
  AgentSession(tcp::socket socket, std::string peer, std::shared_ptr<Shared> shared)
      : exec_(socket.get_executor()),
        ws_(std::move(socket)),
        peer_(std::move(peer)),
        shared_(std::move(shared)),
        auth_timer_(exec_) {}

  ~AgentSession() { stop_waiting(false); }

  // Closes the socket of a connection that was not admitted. Before `run`, on the accepting strand.
  void refuse() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Counted among the connections waiting for authentication under admission number `n`. Before `run`.
  void set_waiting(uint64_t n) { waiting_ = n; }

  // Ends the connection if it is still handshaking or authenticating: its place is wanted by a newer one. Any
  // thread.
  void evict() {
    asio::post(exec_, [self = shared_from_this()] {
      if (self->auth_read_done_) return;
      self->evicted_ = true;
      beast::error_code ignored;
      // Every step before authentication waits on the socket, so this ends whichever step is under way.
      beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
    });
  }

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

  // Queues the close frame 1001 "going away" (unless a close is queued already). Any thread.
  void go_away() {
    asio::post(exec_, [self = shared_from_this()] {
      self->queue({nullptr, websocket::close_reason(websocket::close_code::going_away)});
    });
  }

  // `n` bytes of this connection's messages have been handed on to the page. Any thread.
  void release_for_page(size_t n) {
    page_pending_.fetch_sub(n);
    shared_->page_pending.fetch_sub(n);
  }

 private:
  // A text frame, or (text empty) the close frame `close`.
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    websocket::close_reason close;
  };

  asio::awaitable<void> handle_connection() {
    auto failed = [this](const ServerError& e) {
      warn_throttled(shared_->logs.failed, "Connection from {} failed: {}", peer_, e.text());
    };
    if (auto r = co_await handshake(); !r) {
      stop_waiting(false);
      failed(r.error());
      co_return;
    }
    auto r = co_await authenticate();
    stop_waiting(r.has_value());
    if (!r) {
      failed(r.error());
      co_return;
    }
    relaying_ = true;
    {
      std::lock_guard lock(shared_->live_mu);
      shared_->live.emplace(this, weak_from_this());
    }
    co_await relay();
    clean_up();
    {
      std::lock_guard lock(shared_->live_mu);
      shared_->live.erase(this);
    }
    shared_->live_ended.notify_all();
  }

  // Leaves the connections waiting for authentication (unless evicted from them already); an authenticated one
  // counts as a new agent.
  void stop_waiting(bool authenticated) {
    if (!waiting_) return;
    std::lock_guard lock(shared_->limiter_mu);
    shared_->waiting.erase(*waiting_);
    waiting_.reset();
    if (authenticated) shared_->agents.record(ConnectionRateLimiter::Clock::now());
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
      warn_throttled(shared_->logs.origin, "Rejected connection from {} — invalid Origin: {}", peer_,
                     util::optional_quoted(std::string(*origin)));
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
    ws_.read_message_max(AgentServer::kMessageMax);
    ws_.auto_fragment(false);
    ws_.text(true);
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return handshake_failed(ec.message());
    buf_.consume(buf_.size());
    co_return util::Ok{};
  }

  asio::awaitable<util::Result<void, ServerError>> authenticate() {
    // The timer stops the read; the socket stays open for the 4001 close.
    auth_timer_.expires_after(kAuthTimeout);
    auth_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->auth_read_done_) return;
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().cancel(ignored);
    });
    util::SecureString::Storage frame;
    bool read = co_await read_first_frame(frame);
    auth_read_done_ = true;
    auth_timer_.cancel();
    bool passed = false;
    if (read && !evicted_) {
      auto msg = agent_server::read_auth_message(std::string_view(frame.data(), frame.size()));
      passed = msg && msg->type == "auth" && util::constant_time_equal(msg->token.view(), shared_->token.view());
    }
    if (!passed) {
      fail_authentication();
      co_return util::Err(ServerError::authentication_failed());
    }
    server_log()->info("Agent authenticated from {}", peer_);
    co_return util::Ok{};
  }

  // The first frame, read off the socket before the WebSocket layer reads anything, so that whatever it is ends in
  // 4001 as the protocol says: a ping (which the layer would answer), a binary, fragmented or close frame, one
  // over the limit or text that is not UTF-8 (which the layer would close with codes of its own). True with the
  // unmasked text of one whole text frame.
  asio::awaitable<bool> read_first_frame(util::SecureString::Storage& text) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code ec;
    auto read = [&](unsigned char* to, size_t n) -> asio::awaitable<bool> {
      co_await asio::async_read(socket, asio::buffer(to, n), asio::redirect_error(asio::use_awaitable, ec));
      co_return !ec;
    };
    std::array<unsigned char, 8> h{};
    if (!co_await read(h.data(), 2)) co_return false;
    const bool fin = h[0] & 0x80, masked = h[1] & 0x80;
    const unsigned rsv = h[0] & 0x70, opcode = h[0] & 0x0F;
    if (!fin || rsv != 0 || opcode != 0x1 || !masked) co_return false;
    uint64_t len = h[1] & 0x7F;
    if (len >= 126) {
      const size_t width = len == 126 ? 2 : 8;
      if (!co_await read(h.data(), width)) co_return false;
      len = 0;
      for (size_t i = 0; i < width; ++i) len = len << 8 | h[i];
    }
    if (len > kAuthFrameMax) co_return false;
    std::array<unsigned char, 4> mask{};
    if (!co_await read(mask.data(), mask.size())) co_return false;
    text.resize(len);
    if (len > 0 && !co_await read(reinterpret_cast<unsigned char*>(text.data()), len)) co_return false;
    for (size_t i = 0; i < len; ++i) text[i] = static_cast<char>(text[i] ^ mask[i % 4]);
    co_return util::is_valid_utf8(std::string_view(text.data(), text.size()));
  }

  void fail_authentication() {
    warn_throttled(shared_->logs.auth, "Authentication failed from {}", peer_);
    queue({nullptr, websocket::close_reason(kAuthFailedCode, "Authentication failed")});
  }

  void close_over_limit(std::string_view why) {
    warn_throttled(shared_->logs.rate, "Message rate limit exceeded for {} from {}{}", util::optional_quoted(agent_id_),
                   peer_, why);
    queue({nullptr, websocket::close_reason(kRateLimitCode, "Rate limit exceeded")});
  }

  asio::awaitable<void> relay() {
    for (;;) {
      buf_.consume(buf_.size());
      if (buf_.capacity() > kKeptBuffer) buf_.shrink_to_fit();
      beast::error_code ec;
      co_await ws_.async_read(buf_, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed || ec == asio::error::operation_aborted || ec == asio::error::eof) co_return;
      if (ec) {
        server_log()->warn("WebSocket error from {}: {}", util::optional_quoted(agent_id_), ec.message());
        co_return;
      }
      // Every message counts, binary ones too: skipping them first would let a peer send without bound.
      const auto now = ConnectionRateLimiter::Clock::now();
      if (!rate_.check(now)) co_return close_over_limit("");
      if (!bytes_.check(buf_.size(), now))
        co_return close_over_limit(": over " + std::to_string(AgentServer::kMaxBytesPerSecond) + " bytes in a second");
      if (!ws_.got_text()) continue;
      auto msg = agent_server::relay_ws_message(buffer_view(buf_));
      if (!msg) {
        // The reading error quotes parts of the frame: outside text, quoted whole.
        warn_throttled(shared_->logs.invalid, "Invalid WSMessage from {}: {}", util::optional_quoted(agent_id_),
                       util::quoted(msg.error()));
        continue;
      }
      std::string text = std::move(msg->text);
      if (!hold_for_page(text.size())) co_return close_over_limit(": the interface has not taken its messages");
      if (!agent_id_) file_under(msg->agent_id);
      const size_t held = text.size();
      shared_->app.emit("agent-message", util::OrderedJson(std::move(text)));
      note_emitted(shared_, shared_from_this(), held);
    }
  }

  // Counts `n` bytes as waiting for the page, unless that takes this connection or the host past its bound.
  bool hold_for_page(size_t n) {
    if (page_pending_.load() + n > AgentServer::kMaxPagePendingPerConnection) return false;
    if (shared_->page_pending.fetch_add(n) + n > AgentServer::kMaxPagePending) {
      shared_->page_pending.fetch_sub(n);
      return false;
    }
    page_pending_.fetch_add(n);
    return true;
  }

  void file_under(const std::string& id) {
    agent_id_ = id;
    {
      std::unique_lock lock(shared_->connections_mu);
      shared_->connections[id] = weak_from_this();
    }
    server_log()->info("Agent {} registered from {}", util::quoted(id), peer_);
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
    server_log()->info("Agent {} disconnected from {}", util::quoted(*agent_id_), peer_);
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
      server_log()->warn("Failed to send message to agent {}", util::optional_quoted(agent_id_));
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
  ByteRateLimiter bytes_{AgentServer::kMaxBytesPerSecond};
  std::optional<std::string> agent_id_;  // filed under this id from the first valid message on
  std::optional<uint64_t> waiting_;      // admission number among the connections waiting for authentication
  bool auth_read_done_ = false;
  bool evicted_ = false;  // ended before authentication to make room for a newer connection
  bool closing_ = false;        // a close frame is queued; nothing is written after it
  std::deque<Outgoing> queue_;  // front: the frame being written
  std::atomic<bool> relaying_{false};       // read by `send` on other threads
  std::atomic<size_t> page_pending_{0};     // bytes of this connection's messages not yet handed on to the page
};

// One release in flight at a time covers every message emitted before it was posted, rather than a post per
// message; what is emitted meanwhile waits for the next one. It rides with the messages it covers where the shell
// hands events on in batches, so that a batch costs the main loop one task.
void post_release(const std::shared_ptr<Shared>& shared, size_t count) {
  shared->app.shell().post_after_events([shared, count] {
    std::vector<std::pair<std::shared_ptr<AgentSession>, size_t>> done;
    size_t later = 0;
    {
      std::lock_guard lock(shared->page_mu);
      auto& held = shared->page_held;
      done.assign(std::make_move_iterator(held.begin()), std::make_move_iterator(held.begin() + count));
      held.erase(held.begin(), held.begin() + count);
      later = held.size();
      shared->page_release_posted = later > 0;
    }
    for (auto& [session, n] : done) session->release_for_page(n);
    if (later > 0) post_release(shared, later);
  });
}

void note_emitted(const std::shared_ptr<Shared>& shared, std::shared_ptr<AgentSession> session, size_t n) {
  size_t count = 0;
  {
    std::lock_guard lock(shared->page_mu);
    shared->page_held.emplace_back(std::move(session), n);
    if (shared->page_release_posted) return;
    shared->page_release_posted = true;
    count = shared->page_held.size();
  }
  post_release(shared, count);
}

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
    server_log()->warn("No connection found for agent {}", util::quoted(agent_id));
    return;
  }
  if (!session || !session->send(std::move(text)))
    server_log()->warn("Failed to send command to agent {}: channel closed", util::quoted(agent_id));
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
  std::weak_ptr<Shared> shared;  // set before the accept task starts
};

namespace {

// Whether a new connection may start its handshake: not while 10 agents authenticated within the last second.
// Admitted, it counts as waiting for authentication; when its peer, or all peers together, already have as many
// waiting as they may, the oldest of them (its peer's, or of all) makes room. Connections that hold their place
// without the token thus cannot keep out a newer one, and an agent authenticates as soon as it has connected.
bool admit(Shared& shared, const std::shared_ptr<AgentSession>& session, const std::string& peer_host) {
  std::shared_ptr<AgentSession> evicted;
  {
    std::lock_guard lock(shared.limiter_mu);
    if (shared.agents.full(ConnectionRateLimiter::Clock::now())) return false;
    auto& waiting = shared.waiting;
    auto oldest = waiting.end();
    size_t of_peer = 0;
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->second.first != peer_host) continue;
      if (of_peer++ == 0) oldest = it;
    }
    if (of_peer < AgentServer::kMaxUnauthenticatedPerPeer)
      oldest = waiting.size() < AgentServer::kMaxUnauthenticated ? waiting.end() : waiting.begin();
    if (oldest != waiting.end()) {
      evicted = oldest->second.second.lock();
      waiting.erase(oldest);
    }
    const uint64_t n = ++shared.admissions;
    waiting.emplace(n, std::pair{peer_host, std::weak_ptr<AgentSession>(session)});
    session->set_waiting(n);
  }
  if (evicted) evicted->evict();
  return true;
}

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
    // Frames are small and each one is wanted at once (a command, a pong); none should wait to be coalesced.
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<AgentSession>(std::move(socket), peer_text(peer), shared);
    if (!admit(*shared, session, peer.address().to_string())) {
      warn_throttled(shared->logs.refused, "Connection rate limit exceeded from {}", peer_text(peer));
      session->refuse();
      continue;
    }
    session->run();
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

bool ConnectionRateLimiter::full(Clock::time_point now) {
  const auto cutoff = now - std::chrono::seconds(1);
  auto keep = std::find_if(timestamps_.begin(), timestamps_.end(), [&](auto t) { return t > cutoff; });
  timestamps_.erase(timestamps_.begin(), keep);
  return timestamps_.size() >= max_per_second_;
}

bool ByteRateLimiter::check(size_t bytes, Clock::time_point now) {
  const auto cutoff = now - std::chrono::seconds(1);
  while (!admitted_.empty() && admitted_.front().first <= cutoff) {
    sum_ -= admitted_.front().second;
    admitted_.pop_front();
  }
  if (bytes > max_per_second_ - std::min(sum_, max_per_second_)) return false;
  admitted_.emplace_back(now, bytes);
  sum_ += bytes;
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
  listener->shared = shared;
  app.listen("agent-command", [shared](const util::Json& payload) { on_agent_command(*shared, payload); });
  asio::co_spawn(listener->strand, accept_loop(listener, shared), log_exception("Accept task"));
  return std::shared_ptr<AgentServer>(new AgentServer(listener, port));
}

void AgentServer::close_connections(std::chrono::milliseconds limit) {
  auto l = listener_.lock();
  auto shared = l ? l->shared.lock() : nullptr;
  if (!shared) return;
  std::future<void> closed = stop_accepting();
  std::vector<std::shared_ptr<AgentSession>> sessions;
  {
    std::lock_guard lock(shared->live_mu);
    for (auto& [_, weak] : shared->live)
      if (auto s = weak.lock()) sessions.push_back(std::move(s));
  }
  for (auto& s : sessions) s->go_away();
  sessions.clear();  // a session ends only once nothing holds it
  {
    std::unique_lock lock(shared->live_mu);
    if (!shared->live_ended.wait_for(lock, limit, [&] { return shared->live.empty(); }))
      server_log()->warn("{} agent connection(s) did not close in time", shared->live.size());
  }
  // A restart that cannot become the new program starts a server on this port at once.
  if (closed.wait_for(limit) != std::future_status::ready)
    server_log()->warn("The agent server's port was not given up in time");
}

std::future<void> AgentServer::stop_accepting() {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  // The accept task owns the listener; when the runtime is gone, so is the task and there is nothing to stop.
  if (auto l = listener_.lock()) {
    asio::post(l->strand, [l, closed] {
      l->stopping = true;
      beast::error_code ec;
      l->acceptor.close(ec);
      l->pause.cancel();
      closed->set_value();
    });
  } else {
    closed->set_value();
  }
  return done;
}

AgentServer::~AgentServer() { stop_accepting(); }

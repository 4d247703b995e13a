/*
 * Makes HTTP requests with libcurl in two ways. get and get_all block the calling thread on an
 * easy handle and pass the body through a callback. Client sends POST requests without a thread
 * each: one multi handle tells it which sockets and which deadline to wait for, asio does the
 * waiting, and each readiness or timeout is fed back through Impl::act, which also collects
 * finished transfers. The multi handle and the tables of watches and transfers are touched only on
 * one strand, and a result leaves it through Impl::finish.
 */
#include "util/http.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <mutex>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>

#include "util/secure_string.hpp"

namespace util::http {
namespace {

// Both get and Client::Impl come through here, from whatever thread is first, so the once_flag
// keeps libcurl's process-wide setup to a single run.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the handle and header list on every return path of get; both libcurl calls accept null, so
// a failed init needs no special case.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// What get and write_cb share during one transfer. libcurl reports a stop by the callback only as
// a write error, so the two last flags keep the real reason for get.
struct Sink {
  const ChunkFn* on_chunk;
  CURL* h;
  uint64_t received = 0;
  uint64_t max_bytes;
  bool success_body_only = false;
  bool too_large = false;
  bool aborted = false;
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  s->received += len;
  // Checked before the chunk is passed on: with a limit of 10, chunks of 8 and 5 bytes deliver the
  // first 8 only. Bytes of a skipped error body count too.
  if (s->received > s->max_bytes) {
    s->too_large = true;
    return 0;
  }
  if (s->success_body_only) {
    long status = 0;
    curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &status);
    // Returning the full length tells libcurl the bytes were consumed, so the transfer goes on and
    // get can still return the status.
    if (status < 200 || status > 299) return len;
  }
  std::optional<uint64_t> announced;
  curl_off_t cl = -1;
  if (curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
    announced = static_cast<uint64_t>(cl);
  if (!(*s->on_chunk)(std::string_view(data, len), announced)) {
    s->aborted = true;
    return 0;
  }
  return len;
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view p : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                             "http://[::1]:", "http://[::1]/"})
    if (url.starts_with(p)) return true;
  return false;
}

}  // namespace

bool url_allowed(std::string_view url, const Options& options) {
  if (url.starts_with("https://")) return true;
  return options.allow_loopback_http && is_loopback_http(url);
}

// Blocks until the transfer ends. Any complete HTTP response is a success here, so a 404 comes
// back as the status 404 and not as a Failure.
Result<long, Failure> get(const std::string& url, const Options& options, const ChunkFn& on_chunk) {
  if (!url_allowed(url, options)) return Err(Failure{Failure::Kind::Refused, "only HTTPS URLs are allowed"});
  global_init();
  Easy e;
  if (e.h == nullptr) return Err(Failure{Failure::Kind::Other, "failed to initialise the HTTP client"});
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&on_chunk, e.h, 0, options.max_body_bytes, options.success_body_only};
  const char* protocols = options.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, protocols);
  // libcurl follows redirects itself, so the scheme list is set for them as well.
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.h, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its timeouts, which would not work in a process with
  // several threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // A transfer that stays below this many bytes per second for low_speed_time ends as
  // Failure::Kind::Timeout.
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  // A total of zero leaves the transfer without an overall deadline; the connect and low-speed
  // limits still apply.
  if (options.total_timeout.count() > 0)
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "QuiskOn/0.1.0");
  for (auto& h : options.headers) e.headers = curl_slist_append(e.headers, h.c_str());
  if (e.headers != nullptr) curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(e.h);
  // The flags come before `rc`, because a stop by write_cb also makes `rc` an error and would
  // otherwise be reported as Kind::Other.
  if (sink.too_large) return Err(Failure{Failure::Kind::TooLarge, "response larger than allowed"});
  if (sink.aborted) return Err(Failure{Failure::Kind::Aborted, "transfer aborted"});
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed text, but libcurl does not fill it for every error.
    std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    Failure::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? Failure::Kind::Timeout
                         : (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) ? Failure::Kind::Connect
                                                                                              : Failure::Kind::Other;
    return Err(Failure{kind, std::move(text)});
  }
  long status = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Its callback never refuses a chunk, so only max_body_bytes bounds the memory used. With
// success_body_only set, a 404 gives its status and an empty body.
Result<Response, Failure> get_all(const std::string& url, const Options& options) {
  Response r;
  auto status = get(url, options, [&](std::string_view chunk, std::optional<uint64_t>) {
    r.body.append(chunk);
    return true;
  });
  if (!status) return Err(std::move(status).error());
  r.status = *status;
  return r;
}

// ---- Client

namespace asio = boost::asio;

namespace {

Failure::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::Kind::Connect;
    // Client requests are not passed through url_allowed; libcurl itself turns away a scheme
    // outside the list set in Impl::add, with this code.
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::Kind::Refused;
    default: return Failure::Kind::Other;
  }
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Connections the multi handle keeps open for reuse. libcurl's own limit is four per request under way, which
// shrinks as a burst of requests drains: its last replies closed most of the connections the next burst needed.
constexpr long kMaxKeptConnections = 64;

// One request in flight. Owned by the client's table from start to completion; touched only on the strand.
struct Transfer {
  // Why one of our callbacks ended the transfer. AtHeaders and ErrorBodyCut still give a reply,
  // TooLarge gives a failure, and with None libcurl's own result code decides.
  enum class Stop { None, AtHeaders, ErrorBodyCut, TooLarge };

  Transfer(PostRequest r, PostHandler h, asio::any_completion_executor w)
      : request(std::move(r)), handler(std::move(h)), work(std::move(w)) {}

  PostRequest request;
  // Only ever move-constructed: Boost 1.81's move assignment of a completion handler recurses without end.
  PostHandler handler;
  asio::any_completion_executor work;  // keeps the handler's executor from running out of work meanwhile
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Its status stays 0 until on_header has seen the end of the final header block; on_body relies
  // on that status to choose its limit.
  PostReply reply;
  Stop stop = Stop::None;

  // The URL and headers may carry a key: none of our copies outlives the transfer unwiped.
  ~Transfer() {
    for (curl_slist* h = headers; h != nullptr; h = h->next) secure_wipe(h->data, std::strlen(h->data));
    secure_wipe(request.url.data(), request.url.size());
    for (auto& h : request.headers) secure_wipe(h.data(), h.size());
    curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // libcurl calls this once per header line, and the blank line closes a block.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (line != "\r\n" && line != "\n") return len;
    // The end of one header block: the status is known. Interim (1xx) blocks come before the real one.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;
    t->reply.status = status;
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (is_success(status)) {
      // The caller wants no body, so the transfer ends here and outcome returns the reply with its
      // status.
      if (t->request.skip_success_body) return t->halt(Stop::AtHeaders);
      // An announced length over the limit fails before any body is read. It also bounds the
      // reserve below, so a server cannot make us allocate more than max_body_bytes. An unknown
      // length is -1 and is left to on_body.
      if (announced > 0 && static_cast<uint64_t>(announced) > t->request.max_body_bytes) return t->halt(Stop::TooLarge);
      if (announced > 0) t->reply.body.reserve(static_cast<size_t>(announced));
    }
    return len;
  }

  // A success body over its limit is a failure, since half a reply is no use; an error body is
  // kept up to its own limit and the rest dropped.
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string& body = t->reply.body;
    if (is_success(t->reply.status)) {
      if (body.size() + len > t->request.max_body_bytes) return t->halt(Stop::TooLarge);
      body.append(data, len);
      return len;
    }
    // With a limit of 1000 and 900 bytes held, room is 100: a chunk of 300 adds 100 and stops the
    // transfer, a chunk of exactly 100 does not. The min keeps the unsigned subtraction from
    // wrapping.
    size_t room = t->request.max_error_body_bytes - std::min<uint64_t>(body.size(), t->request.max_error_body_bytes);
    body.append(data, std::min(len, room));
    return len <= room ? len : t->halt(Stop::ErrorBodyCut);
  }

  // Ends the transfer from inside a libcurl callback (a short count is libcurl's way to stop one).
  size_t halt(Stop why) {
    stop = why;
    return 0;
  }

  // Turns the end of a transfer into the caller's result. `stop` is looked at before `rc`, because
  // a halt shows up in `rc` as an error even where the reply is wanted. It moves the reply out, so
  // it is called once.
  PostResult outcome(CURLcode rc) {
    if (stop == Stop::TooLarge)
      return Err(Failure{Failure::Kind::TooLarge,
                         "the reply is larger than " + std::to_string(request.max_body_bytes >> 20) + " MiB"});
    if (stop == Stop::ErrorBodyCut) reply.body_cut = true;
    if (stop == Stop::None && rc != CURLE_OK) return Err(Failure{kind_of(rc), curl_easy_strerror(rc)});
    if (stop == Stop::None) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    return std::move(reply);
  }
};

// One socket that libcurl wants watched. The descriptor never owns the socket: libcurl opens and closes it.
struct Watch {
  asio::posix::stream_descriptor d;
  int want = 0;  // CURL_POLL_IN / _OUT bits
  // True while an asio wait for reading is pending, so that wait_for never starts a second one;
  // `writing` is the same for the other direction.
  bool reading = false;
  bool writing = false;
  // Tells a handler that was already queued when libcurl dropped the socket to do nothing.
  bool removed = false;
  explicit Watch(asio::io_context& io) : d(io) {}
  // Without the release, the descriptor's destructor would close a socket that belongs to libcurl.
  ~Watch() { d.release(); }
};

}  // namespace

struct Client::Impl {
  asio::io_context& io;
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;  // On the strand.
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;              // On the strand.
  // Requests from Client::start until finish, including those not yet on the strand. Atomic
  // because in_flight reads it from outside the strand; relaxed order is enough for a plain
  // number.
  std::atomic<size_t> count{0};
  bool down = false;  // On the strand (and in shutdown, when nothing else runs).

  // libcurl keeps `this` as the data of both callbacks, so the Impl must stay at one address while
  // the multi handle lives.
  explicit Impl(asio::io_context& ctx) : io(ctx), strand(asio::make_strand(ctx)), timer(ctx) {
    global_init();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxKeptConnections);
  }

  void add(std::unique_ptr<Transfer> t) {
    if (down) return;
    // Refers into the heap object, so it stays valid when the unique_ptr moves into the table.
    const PostRequest& r = t->request;
    t->easy = curl_easy_init();
    if (t->easy == nullptr || multi == nullptr)
      return finish(std::move(t), Err(Failure{Failure::Kind::Other, "cannot create an HTTP client"}));
    for (auto& h : r.headers) t->headers = curl_slist_append(t->headers, h.c_str());
    // A large body would otherwise wait for a "100 Continue" that most servers never send.
    t->headers = curl_slist_append(t->headers, "Expect:");
    CURL* c = t->easy;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.https_only ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A redirect is not followed: a 302 reaches the handler as a reply with that status, its body
    // under the error limit.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
    // Less than one byte a second over the whole stall_timeout counts as stalled and ends as a
    // timeout.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body but reads it from here while sending, so the request must
    // stay unchanged until the transfer is over.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    // Adding the handle makes libcurl ask for a timer through on_timer; the transfer gets going
    // when that timer runs act, by which time the entry below is in the table.
    if (CURLMcode mc = curl_multi_add_handle(multi, c); mc != CURLM_OK)
      return finish(std::move(t), Err(Failure{Failure::Kind::Other, curl_multi_strerror(mc)}));
    transfers.emplace(c, std::move(t));
  }

  // Hands the outcome to the request's handler, on the handler's own executor, and never from inside the strand:
  // what the handler goes on to do must not hold up every other request's sockets.
  void finish(std::unique_ptr<Transfer> t, PostResult result) {
    count.fetch_sub(1, std::memory_order_relaxed);
    // Handler, result and work are moved out first; the rest of the Transfer, with its easy
    // handle, is destroyed when finish returns.
    asio::post(io, [h = std::move(t->handler), r = std::move(result), work = std::move(t->work)]() mutable {
      asio::dispatch(work, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    });
  }

  // Reports an event to libcurl, then finishes what it completed. Strand only. The first call may
  // run on_socket and on_timer before it returns, so watches can appear or vanish during it.
  void act(curl_socket_t s, int flags) {
    int running = 0;
    curl_multi_socket_action(multi, s, flags, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      // Copied out because removing the handle invalidates the message `m` points to.
      CURL* easy = m->easy_handle;
      CURLcode rc = m->data.result;
      auto it = transfers.find(easy);
      // Must come before the Transfer is destroyed, which cleans up the easy handle.
      curl_multi_remove_handle(multi, easy);
      if (it == transfers.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers.erase(it);
      // A statement of its own: as an argument beside std::move(t), it could be evaluated after
      // `t` was emptied.
      PostResult result = t->outcome(rc);
      finish(std::move(t), std::move(result));
    }
  }

  // Waits for each readiness that libcurl wants of `s` and no wait is pending for yet.
  void arm(curl_socket_t s, const std::shared_ptr<Watch>& w) {
    wait_for(s, w, CURL_POLL_IN, &Watch::reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    wait_for(s, w, CURL_POLL_OUT, &Watch::writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  // Starts a single wait for one direction; `pending` names the flag in the Watch that belongs to
  // it. A wait fires once, so on_ready arms the socket again.
  void wait_for(curl_socket_t s, const std::shared_ptr<Watch>& w, int wanted, bool Watch::*pending,
                asio::posix::descriptor_base::wait_type type, int ready) {
    if ((w->want & wanted) == 0 || (*w).*pending) return;
    (*w).*pending = true;
    // Holding `w` keeps the Watch alive after on_socket has erased it from the table.
    auto on_ready = [this, s, w, pending, ready](const boost::system::error_code& ec) {
      (*w).*pending = false;
      // After removal the same descriptor number may already belong to another connection, so an
      // old wait must not report on it.
      if (ec || w->removed || down) return;
      act(s, ready);
      // Asked again because act may just have removed the socket. Waits that on_socket started
      // meanwhile are skipped by their pending flags.
      if (!w->removed) arm(s, w);
    };
    w->d.async_wait(type, asio::bind_executor(strand, std::move(on_ready)));
  }

  // libcurl: watch `s` for `what`, or forget it. CURL_POLL_REMOVE comes before libcurl closes the socket, and also
  // when a kept-alive connection goes idle: the socket leaves the reactor at once (its waits end aborted), so that
  // the next request on that connection can watch it anew.
  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    auto it = impl->watches.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != impl->watches.end()) {
        it->second->removed = true;
        // Ends the pending waits and takes the socket out of the reactor without closing it.
        it->second->d.release();
        impl->watches.erase(it);
      }
      return 0;
    }
    if (it == impl->watches.end()) {
      auto w = std::make_shared<Watch>(impl->io);
      boost::system::error_code ec;
      w->d.assign(s, ec);
      if (ec) return -1;  // libcurl ends the transfer that brought the socket
      it = impl->watches.emplace(s, std::move(w)).first;
    }
    // Replaces the earlier wish rather than adding to it. A wait already pending for a direction
    // no longer wanted is left to fire, but is not renewed.
    it->second->want = what;
    if (!impl->down) impl->arm(s, it->second);
    return 0;
  }

  // libcurl: call back in `ms` milliseconds (-1: no call wanted).
  static int on_timer(CURLM*, long ms, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (ms < 0) {
      impl->timer.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, so only libcurl's latest deadline counts.
    // Even 0 ms goes through the timer, since libcurl must not be called from inside its own
    // callback.
    impl->timer.expires_after(std::chrono::milliseconds(ms));
    impl->timer.async_wait(asio::bind_executor(impl->strand, [impl](const boost::system::error_code& ec) {
      if (!ec && !impl->down) impl->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  // Handles leave the multi handle before their transfers are destroyed, and the handlers of those
  // transfers are dropped without a call. The watches go last, because the cleanup closes kept
  // connections and may still call on_socket, which looks them up; `down` keeps it from arming new
  // waits.
  void shutdown() {
    down = true;
    timer.cancel();
    for (auto& [easy, t] : transfers) curl_multi_remove_handle(multi, easy);
    transfers.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
    multi = nullptr;
    for (auto& [s, w] : watches) w->removed = true;
    watches.clear();
  }
};

// The key under which asio finds this service in a context.
asio::execution_context::id Client::id;

// The cast holds because `of` looks the service up only on an io_context.
Client::Client(asio::execution_context& context)
    : asio::execution_context::service(context),
      impl_(std::make_unique<Impl>(static_cast<asio::io_context&>(context))) {}

Client::~Client() = default;

// Gives the one client of the executor's io_context, made on the first call. It accepts the
// context's own executor or a strand over it and throws std::logic_error for anything else.
Client& Client::of(const asio::any_io_executor& executor) {
  // The client drives its sockets with the context's reactor, which only an io_context has.
  using IoExecutor = asio::io_context::executor_type;
  asio::io_context* io = nullptr;
  if (auto* e = executor.target<IoExecutor>()) io = &e->context();
  else if (auto* st = executor.target<asio::strand<IoExecutor>>()) io = &st->get_inner_executor().context();
  if (io == nullptr) throw std::logic_error("util::http::Client needs an io_context executor");
  return asio::use_service<Client>(*io);
}

void Client::start(PostRequest request, PostHandler handler) {
  // Falls back to the io_context's executor when the handler has none of its own. It is read
  // before the handler is moved away below, and tracking work keeps that executor's context
  // running until the result is delivered.
  asio::any_completion_executor work = asio::prefer(asio::get_associated_executor(handler, impl_->io.get_executor()),
                                                    asio::execution::outstanding_work.tracked);
  auto t = std::make_unique<Transfer>(std::move(request), std::move(handler), std::move(work));
  // Counted before the post, so that in_flight includes a request still waiting for the strand.
  impl_->count.fetch_add(1, std::memory_order_relaxed);
  asio::post(impl_->strand, [impl = impl_.get(), t = std::move(t)]() mutable { impl->add(std::move(t)); });
}

size_t Client::in_flight() const { return impl_->count.load(std::memory_order_relaxed); }

// asio calls this while the io_context is being destroyed, when no handler runs any more, so it
// touches the strand's state directly.
void Client::shutdown() { impl_->shutdown(); }

}  // namespace util::http

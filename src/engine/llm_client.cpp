/*
 * Sends a conversation or a connection test to a model provider and turns the outcome into a reply
 * or an error text. `LlmConfig::chat` maps the provider name to a wire form, and its four variants
 * all end in `exchange`, which builds the request through the wire functions, awaits `post`,
 * judges the status and parses the body. `test_connection` follows the same path but stops at the
 * status. Both check the key before a request is built, and the status error masks it. The command
 * handler takes the key from the vault and spawns the test on the runtime.
 */
#include "engine/llm_client.hpp"

#include <sys/random.h>

#include <cerrno>
#include <memory>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "engine/llm_client_wire.hpp"
#include "util/async_runtime.hpp"
#include "util/http.hpp"
#include "util/utf8.hpp"

namespace llm_client {
namespace {

using wire::Form;
using wire::HttpRequest;

namespace asio = boost::asio;

// Counted in bytes and without the "..." that `truncate_error` adds, so a cut text can be 203
// bytes long.
constexpr size_t kErrorBodyCap = 200;
// Of an error body only the start is shown (cut to 200 bytes); the rest is never read.
constexpr uint64_t kMaxErrorBodyBytes = 64u << 10;

struct HttpReply {
  long status = 0;
  std::string body;
};

// The phrase comes from this table and not from the server's status line. A code without an entry,
// such as 599, gets the default text. The views point at string literals, so they stay valid for
// good.
std::string_view reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// CR, LF or NUL in a key would split or cut the header (or URL) it travels in.
bool usable_key(std::string_view key) { return key.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// One POST through the runtime's HTTP client, awaited without holding a thread. The failure text is libcurl's
// description of its error code, which never names the URL, so neither the URL nor a key inside it can leak into
// an error. A 2xx reply past the cap cannot be parsed whole, so it fails as a parse error.
asio::awaitable<util::Result<HttpReply, std::string>> post(const HttpRequest& req, const ProviderSettings& s,
                                                          bool skip_success_body) {
  util::http::PostRequest r;
  r.url = std::string(req.url.view());
  for (auto& h : req.headers) r.headers.emplace_back(h.view());
  r.body = req.body;
  r.https_only = req.https_only;
  r.connect_timeout = s.connect_timeout;
  r.stall_timeout = s.stall_timeout;
  r.total_timeout = s.total_timeout;
  r.max_body_bytes = kMaxReplyBytes;
  r.max_error_body_bytes = kMaxErrorBodyBytes;
  r.skip_success_body = skip_success_body;
  // Any HTTP status comes back as a reply here, also a 404 or 500; judging it is left to the
  // callers. Only a request that yields no usable reply takes the error side.
  auto out = co_await util::http::async_post(co_await asio::this_coro::executor, std::move(r), asio::use_awaitable);
  if (!out) {
    const util::http::Failure& f = out.error();
    if (f.kind == util::http::Failure::Kind::TooLarge) co_return util::Err("Failed to parse response: " + f.text);
    co_return util::Err("Connection failed: " + f.text);
  }
  co_return HttpReply{out->status, std::move(out->body)};
}

// Both ends count: 200 and 299 pass, while 304 is reported as an error.
bool success(long status) { return status >= 200 && status <= 299; }

// "API error (401 Unauthorized): <body cut to 200 bytes>". A body that is not UTF-8 is decoded lossily so the
// task still ends with its message, and a provider that echoes the key back does not get it shown.
std::string status_error(Form form, const HttpReply& reply, std::string_view key) {
  // Order matters: decode, then mask, then cut. Cutting first could split an echoed key at byte
  // 200, and the remaining part would no longer match the search and would be shown.
  std::string body = util::utf8_lossy(reply.body);
  // An empty key (Ollama) has to be skipped because an empty search matches at every position. The
  // search resumes after the three asterisks: with the key "*", "a*b" becomes "a***b" and goes on
  // at index 4, where starting at the mask would find the key again without end.
  if (!key.empty())
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 3)) body.replace(at, key.size(), "***");
  std::string status = std::to_string(reply.status) + " " + std::string(reason_phrase(reply.status));
  const char* prefix = form == Form::Ollama ? "Ollama error (" : "API error (";
  return prefix + status + "): " + truncate_error(body);
}

Chat exchange(Form form, const LlmConfig& config, const std::vector<Message>& messages,
              const std::vector<util::Json>& tools) {
  if (!usable_key(config.api_key.view()))
    co_return util::Err(std::string("Connection failed: the API key holds a line break or NUL character"));
  // The request is a temporary that `post` takes by reference. It lives until this full expression
  // ends, so it stays valid across the whole await.
  auto reply = co_await post(wire::chat_request(form, config, messages, tools), config.settings, false);
  if (!reply) co_return util::Err(std::move(reply).error());
  if (!success(reply->status)) co_return util::Err(status_error(form, *reply, config.api_key.view()));
  // The reader's own wording quotes the token it stopped at, which may be the key echoed back: its text never
  // repeats the reply. The bound keeps a deep reply from the recursive copies further on.
  auto body = util::parse_json(reply->body);
  if (!body) co_return util::Err("Failed to parse response: " + body.error());
  co_return wire::read_reply(form, *body);
}

// The connection test of the command, awaited on the runtime; the config, and the key in it, ends with the test.
asio::awaitable<void> answer_test(std::shared_ptr<LlmConfig> config, lib::Reply reply) {
  // The coroutine frame holds the shared pointer, which keeps the object behind `this` alive while
  // `test_connection` is suspended.
  reply((co_await config->test_connection()).to_json());
}

}  // namespace

util::OrderedJson ConnectionTestResult::to_json() const {
  util::OrderedJson j;
  j["success"] = success;
  j["latency_ms"] = latency_ms;
  // Both branches are wrapped because the conditional operator needs one common type. The member
  // is written on success too, as null.
  j["error"] = error ? util::OrderedJson(*error) : util::OrderedJson(nullptr);
  return j;
}

Chat LlmConfig::chat(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const {
  // The name is matched exactly: "OpenAI" with capitals yields no form and ends here, before any
  // request.
  auto form = wire::form_of(provider);
  if (!form) co_return util::Err("Unknown provider: " + provider);
  switch (*form) {
    case Form::Anthropic: co_return co_await chat_anthropic(messages, tools);
    case Form::OpenAi: co_return co_await chat_openai(messages, tools);
    case Form::Google: co_return co_await chat_google(messages, tools);
    case Form::Ollama: co_return co_await chat_ollama(messages, tools);
  }
  // Each declared form returns above; this line ends the coroutine with an error for a value
  // outside them.
  co_return util::Err("Unknown provider: " + provider);
}

// This and the three variants below are plain functions that hand on the awaitable of `exchange`.
// Each fixes its form without looking at `provider`, so only `chat` rejects an unknown name.
Chat LlmConfig::chat_anthropic(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const {
  return exchange(Form::Anthropic, *this, messages, tools);
}
Chat LlmConfig::chat_openai(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const {
  return exchange(Form::OpenAi, *this, messages, tools);
}
Chat LlmConfig::chat_google(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const {
  return exchange(Form::Google, *this, messages, tools);
}
Chat LlmConfig::chat_ollama(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const {
  return exchange(Form::Ollama, *this, messages, tools);
}

asio::awaitable<ConnectionTestResult> LlmConfig::test_connection() const {
  // A steady clock cannot run backwards when the system time is changed, so the difference is
  // never negative and fits the unsigned field.
  auto start = std::chrono::steady_clock::now();
  std::optional<std::string> error;
  // One chain holds the whole test: each condition is the next step, and the first that fails sets
  // the error. `form` and `reply` stay in scope in the later branches, which is why those can use
  // them.
  if (auto form = wire::form_of(provider); !form) {
    error = "Unknown provider: " + provider;
  } else if (!usable_key(api_key.view())) {
    error = "Connection failed: the API key holds a line break or NUL character";
  } else if (auto reply = co_await post(wire::test_request(*form, *this), settings, true); !reply) {
    error = std::move(reply).error();
  } else if (!success(reply->status)) {
    error = status_error(*form, *reply, api_key.view());
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Success is derived from the missing error, so the two fields cannot disagree. Braced
  // initializers run left to right: the error is tested before it is moved away.
  co_return ConnectionTestResult{!error.has_value(), static_cast<uint64_t>(elapsed.count()), std::move(error)};
}

// Exactly 200 bytes pass unchanged. In a longer text, a three-byte character that starts at offset
// 199 is dropped whole, leaving 199 bytes and the dots.
std::string truncate_error(std::string_view text) {
  if (text.size() <= kErrorBodyCap) return std::string(text);
  return std::string(util::cut_at_char_boundary(text, kErrorBodyCap)) + "...";
}

std::string uuid_v4() {
  unsigned char b[16];
  size_t got = 0;
  // The call may deliver fewer bytes than asked, so each round requests only the rest, and a call
  // interrupted by a signal is repeated.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10: 0xC7 turns into 0x47 and 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes
    // make the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

util::Result<util::SecureString, std::string> provider_key(AppState& state, std::string_view provider,
                                                          std::string_view locked_text) {
  if (provider == "ollama") return util::SecureString();
  // The guard lives until the function returns, so the vault cannot become locked between the
  // check and the look-up.
  auto vault = state.vault.lock();
  if (!vault->is_unlocked()) return util::Err(std::string(locked_text));
  auto key = vault->get_key(provider);
  if (!key) return util::Err(key.error().text());
  return std::move(*key);
}

void register_commands(lib::CommandTable& table) {
  // Each path answers `reply` once: the early exits directly, the last through `answer_test`. The
  // provider name is not checked here, so an unknown one meets the vault look-up before
  // `test_connection` can reject it.
  table.add_async("test_model_connection", [](lib::Args& args, App& app, lib::Reply reply) {
    auto config = std::make_shared<LlmConfig>();
    config->provider = args.text("provider");
    config->model = args.text("model");
    if (args.failure()) return reply(util::Err(*args.failure()));
    auto key = provider_key(app.state(), config->provider, "Vault is locked");
    if (!key) return reply(util::Err(std::move(key).error()));
    config->api_key = std::move(*key);
    if (config->provider == "ollama") config->endpoint = config->settings.ollama;
    app.runtime().spawn(answer_test(std::move(config), std::move(reply)));
  });
}

}  // namespace llm_client

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/tools.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/secure_string.hpp"

struct AppState;
namespace lib { class CommandTable; }

// One conversation sent to an agent's language-model provider ("anthropic", "openai", "google" or "ollama"), and
// the reply: its text, at most one tool call and the tokens the exchange used. Calls are coroutines on the host's
// io_context: a call waiting on its provider holds no thread. They share the context's HTTP client, so a
// connection to a provider may be reused by a later call; nothing else is kept between calls.
namespace llm_client {

// Where provider requests go and how long they may take. The defaults are the real hosts; tests point the URLs
// at a loopback server and shorten the limits.
struct ProviderSettings {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string google = "https://generativelanguage.googleapis.com";
  // The Ollama server used when a config names no endpoint.
  std::string ollama = "http://localhost:11434";
  // Requests to the three hosted providers refuse any scheme but https.
  bool hosted_https_only = true;
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer that moves no byte for this long is abandoned (a reply is not streamed, so this covers the wait
  // for a whole answer).
  std::chrono::seconds stall_timeout{300};
  std::chrono::milliseconds total_timeout{600'000};
};

// One element of a conversation.
struct Message {
  struct System { std::string text; };
  struct User { std::string text; };
  // An earlier reply of the model, with the tool call it made, if any.
  struct Assistant {
    std::string content;
    std::optional<tools::ToolCallRequest> tool_call;
  };
  // The output of a tool call, with the id of the call it answers.
  struct ToolResult {
    std::string tool_call_id;
    std::string content;
  };
  std::variant<System, User, Assistant, ToolResult> value;
};

struct LlmResponse {
  std::string content;
  std::optional<tools::ToolCallRequest> tool_call;
  uint32_t tokens_used = 0;
};

// The outcome of one chat exchange, awaited.
using Chat = boost::asio::awaitable<util::Result<LlmResponse, std::string>>;

// A reply body is read up to this size, far above any real reply (4096 output tokens); a 2xx reply past it fails
// with "Failed to parse response: {}" rather than being read into memory.
inline constexpr uint64_t kMaxReplyBytes = 4u << 20;

struct ConnectionTestResult {
  bool success = false;
  uint64_t latency_ms = 0;
  std::optional<std::string> error;
  // {"success", "latency_ms", "error"}; an absent error is null.
  util::OrderedJson to_json() const;
};

// What one call needs to reach one provider. Owns its copy of the key, which is wiped when the config is dropped.
struct LlmConfig {
  std::string provider;
  std::string model;
  util::SecureString api_key;            // empty for "ollama"
  std::optional<std::string> endpoint;   // the Ollama base URL, without a trailing slash
  ProviderSettings settings;

  // One exchange: the conversation and the tool definitions (empty: no tools member) in, the reply out. Errors:
  // "Unknown provider: {}", "Connection failed: {}", "API error ({}): {}", "Ollama error ({}): {}",
  // "Failed to parse response: {}" (also for a 2xx body past kMaxReplyBytes). No error text holds the URL or the
  // key. An error body is read only as far as its 200-byte cut can show.
  // REQUIRES: awaited at once, on an io_context executor; the config and the arguments outlive the await.
  Chat chat(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const;

  // The four provider forms that `chat` dispatches to. REQUIRES: as for `chat`.
  Chat chat_anthropic(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const;
  Chat chat_openai(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const;
  Chat chat_google(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const;
  Chat chat_ollama(const std::vector<Message>& messages, const std::vector<util::Json>& tools) const;

  // Sends the provider's smallest request ("Hi", at most 10 output tokens) and reports whether a 2xx came back
  // and how long the exchange took to give its outcome (a 2xx body is not read). Never fails: every failure is
  // in the result. REQUIRES: as for `chat`.
  boost::asio::awaitable<ConnectionTestResult> test_connection() const;
};

// An error body cut to at most 200 bytes at a character boundary, with "..." appended when cut.
std::string truncate_error(std::string_view text);

// A random version-4 UUID, 36 characters, lowercase.
std::string uuid_v4();

// The vault's key for `provider`, or the empty key for "ollama" without touching the vault. Fails with
// `locked_text` when the vault is locked, else with the vault's error text. Holds the vault lock only for the
// look-up. Any thread.
util::Result<util::SecureString, std::string> provider_key(AppState& state, std::string_view provider,
                                                          std::string_view locked_text);

// `test_model_connection`.
void register_commands(lib::CommandTable& table);

}  // namespace llm_client

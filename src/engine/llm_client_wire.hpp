#pragma once

// The four providers' wire forms: what each request looks like and how each reply is read. Internal to
// llm_client; the exchange itself lives in llm_client.cpp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/llm_client.hpp"
#include "util/json.hpp"
#include "util/secure_string.hpp"

namespace llm_client::wire {

enum class Form { Anthropic, OpenAi, Google, Ollama };

// The form of an exact, case-sensitive provider name, or nothing.
std::optional<Form> form_of(std::string_view provider);

// A request ready to send. URL and headers may carry the key, so they wipe themselves.
struct HttpRequest {
  util::SecureString url;
  std::vector<util::SecureString> headers;  // "name: value", content-type included
  std::string body;                         // JSON text, every object's keys in ascending byte order
  bool https_only = false;
};

HttpRequest chat_request(Form form, const LlmConfig& config, const std::vector<Message>& messages,
                         const std::vector<util::Json>& tools);
HttpRequest test_request(Form form, const LlmConfig& config);

// Reads a 2xx reply body. Never fails: missing or mistyped members give empty text, no tool call, 0 tokens.
LlmResponse read_reply(Form form, const util::Json& body);

// A token count: a non-negative whole JSON number, held in its low 32 bits; anything else counts 0.
uint32_t token_count(const util::Json* v);

}  // namespace llm_client::wire

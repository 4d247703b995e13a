/*
 * Translates between the program's conversation types and the JSON of the four provider APIs,
 * without any network traffic of its own. On the way out, `chat_request` and `test_request` build
 * the body for a form, and `to_url` or `request` adds address, headers and key. On the way back,
 * `read_reply` picks the reader of the same form. The readers walk the JSON through helpers that
 * accept null, so a missing or mistyped member ends as empty text, a zero count or no tool call
 * instead of an error. OpenAI and Ollama share a message builder; Anthropic and Google have their
 * own and carry the system text outside the message list.
 */
#include "engine/llm_client_wire.hpp"

#include <type_traits>

namespace llm_client::wire {
namespace {

using util::Json;

// Joins several lambdas into one object whose call operator is overloaded, so `std::visit` picks
// the lambda by the message's type. A new `Message` alternative without a matching lambda fails to
// compile in each builder.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` deduce its parameters from the lambdas, whose types cannot be written
// out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Sent in the Anthropic, OpenAI and Google chat bodies; the Ollama chat body carries no limit. The
// test limit below goes to all four.
constexpr int kMaxTokens = 4096;
constexpr int kTestMaxTokens = 10;
constexpr std::string_view kJsonHeader = "content-type: application/json";

// Taking and returning null lets look-ups be nested without checks between them. The pointer
// refers into the given document and is valid only as long as that is. A member that is present
// with the value null still gives a pointer, so callers check the type as well.
const Json* member(const Json* v, const char* key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

const Json* first_element(const Json* v) {
  if (v == nullptr || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}

// Also covers a member that is there but null, such as the `content` of a reply that holds only a
// tool call: the result is the empty string.
std::string text_of(const Json* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(); }

Json member_or_null(const Json& def, const char* key) {
  const Json* m = member(&def, key);
  return m != nullptr ? *m : Json(nullptr);
}

// Model and key travel inside Google's URL: percent-encoding keeps any character they hold from changing the path
// or the query (the unreserved characters that real model names and keys use pass unchanged).
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: as a negative `char`, a byte from 0x80 up would index outside the
  // digit table. "a/b" becomes "a%2Fb", and the two bytes of "é" become "%C3%A9".
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Joins the parts inside the `SecureString`, so that a header with the key in it is never
// assembled in an ordinary string.
util::SecureString secure(std::string_view a, std::string_view b = {}) {
  util::SecureString s(a);
  s.append(b);
  return s;
}

// With several system messages the last one wins and the earlier ones are not sent. This concerns
// Anthropic and Google; `chat_messages` sends each system message in its place. The pointer refers
// into `messages`, and null means there is none.
const std::string* last_system(const std::vector<Message>& messages) {
  const std::string* found = nullptr;
  for (auto& m : messages)
    if (auto* s = std::get_if<Message::System>(&m.value)) found = &s->text;
  return found;
}

// A tool definition as a provider declares it; providers differ only in the name of the schema member.
Json declaration(const Json& def, const char* schema_key) {
  return Json{{"name", member_or_null(def, "name")},
              {"description", member_or_null(def, "description")},
              {schema_key, member_or_null(def, "input_schema")}};
}

Json declarations(const std::vector<Json>& tools, const char* schema_key) {
  Json list = Json::array();
  for (auto& d : tools) list.push_back(declaration(d, schema_key));
  return list;
}

// OpenAI and Ollama list their tools as functions.
Json function_entries(const std::vector<Json>& tools) {
  Json list = Json::array();
  for (auto& d : tools) list.push_back({{"type", "function"}, {"function", declaration(d, "parameters")}});
  return list;
}

// ---- Anthropic

Json anthropic_body(const LlmConfig& config, const std::vector<Message>& messages, const std::vector<Json>& tools) {
  // System messages are passed over in this list, because Anthropic takes the system text as a
  // member of the body, set below.
  Json out = Json::array();
  for (auto& m : messages) {
    std::visit(Overloaded{
                   [](const Message::System&) {},
                   [&](const Message::User& u) { out.push_back({{"role", "user"}, {"content", u.text}}); },
                   [&](const Message::Assistant& a) {
                     // Anthropic refuses empty text blocks, so a turn that only called a tool is
                     // sent as a single `tool_use` block.
                     Json blocks = Json::array();
                     if (!a.content.empty()) blocks.push_back({{"type", "text"}, {"text", a.content}});
                     if (a.tool_call)
                       blocks.push_back({{"type", "tool_use"},
                                         {"id", a.tool_call->id},
                                         {"name", a.tool_call->name},
                                         {"input", a.tool_call->arguments}});
                     out.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
                   },
                   [&](const Message::ToolResult& r) {
                     // A tool's output goes back in the user role. Its id has to equal the one
                     // sent in the `tool_use` block of the assistant turn before it.
                     out.push_back({{"role", "user"},
                                    {"content", Json::array({{{"type", "tool_result"},
                                                              {"tool_use_id", r.tool_call_id},
                                                              {"content", r.content}}})}});
                   },
               },
               m.value);
  }
  Json body{{"model", config.model}, {"max_tokens", kMaxTokens}, {"messages", std::move(out)}};
  if (const std::string* s = last_system(messages)) body["system"] = *s;
  if (!tools.empty()) body["tools"] = declarations(tools, "input_schema");
  return body;
}

LlmResponse anthropic_reply(const Json& body) {
  LlmResponse r;
  const Json* usage = member(&body, "usage");
  // The reply gives input and output separately: 12 and 30 are reported as 42. Counting before the
  // content is looked at keeps the number even when the early return is taken.
  r.tokens_used = token_count(member(usage, "input_tokens")) + token_count(member(usage, "output_tokens"));
  const Json* content = member(&body, "content");
  if (content == nullptr || !content->is_array()) return r;
  // Text blocks are joined in order without a separator. Each `tool_use` block overwrites the one
  // before, so of several calls the last is kept.
  for (auto& block : *content) {
    std::string type = text_of(member(&block, "type"));
    if (type == "text") {
      r.content += text_of(member(&block, "text"));
    } else if (type == "tool_use") {
      r.tool_call = tools::ToolCallRequest{text_of(member(&block, "id")), text_of(member(&block, "name")),
                                           member_or_null(block, "input")};
    }
  }
  return r;
}

// ---- OpenAI, whose message form Ollama shares

// OpenAI's tool call carries its id and its arguments as JSON text, and a tool's result names the call it answers;
// Ollama's call has no id and its arguments stay an object.
Json chat_messages(Form form, const std::vector<Message>& messages) {
  const bool openai = form == Form::OpenAi;
  // Created as an array because a default `Json` is null: an empty conversation is sent as [] this
  // way.
  Json out = Json::array();
  for (auto& m : messages) {
    std::visit(Overloaded{
                   [&](const Message::System& s) { out.push_back({{"role", "system"}, {"content", s.text}}); },
                   [&](const Message::User& u) { out.push_back({{"role", "user"}, {"content", u.text}}); },
                   [&](const Message::Assistant& a) {
                     Json msg{{"role", "assistant"}, {"content", a.content}};
                     if (a.tool_call) {
                       const Json& args = a.tool_call->arguments;
                       // For OpenAI the arguments {"a":1} travel as a string holding that text;
                       // for Ollama they stay an object. The explicit `Json` gives both branches
                       // one type.
                       Json call{{"function", {{"name", a.tool_call->name},
                                               {"arguments", openai ? Json(util::to_text(args)) : args}}}};
                       if (openai) {
                         call["id"] = a.tool_call->id;
                         call["type"] = "function";
                       }
                       msg["tool_calls"] = Json::array({std::move(call)});
                     }
                     out.push_back(std::move(msg));
                   },
                   [&](const Message::ToolResult& r) {
                     Json msg{{"role", "tool"}, {"content", r.content}};
                     if (openai) msg["tool_call_id"] = r.tool_call_id;
                     out.push_back(std::move(msg));
                   },
               },
               m.value);
  }
  return out;
}

LlmResponse openai_reply(const Json& body) {
  LlmResponse r;
  // Read first, so that each early return below still reports the tokens used.
  r.tokens_used = token_count(member(member(&body, "usage"), "total_tokens"));
  const Json* message = member(first_element(member(&body, "choices")), "message");
  if (message == nullptr) return r;
  r.content = text_of(member(message, "content"));
  // Only the first call of the list is read, unlike the Anthropic and Google readers, which keep
  // the last.
  const Json* call = first_element(member(message, "tool_calls"));
  const Json* id = member(call, "id");
  const Json* fn = member(call, "function");
  const Json* name = member(fn, "name");
  const Json* args = member(fn, "arguments");
  // A call counts only if id, name and arguments are all strings; arguments sent as an object, for
  // example, drop it. The text set above is kept, so the reply then reads as a plain answer.
  if (id == nullptr || !id->is_string() || name == nullptr || !name->is_string() || args == nullptr ||
      !args->is_string())
    return r;
  // The text is the provider's, as untrusted as the reply around it: the same bounds keep a deep nesting inside it
  // from the recursive copies further on. Text that does not parse within them is no call.
  auto parsed = util::parse_json(args->get_ref<const std::string&>());
  if (!parsed) return r;
  r.tool_call = tools::ToolCallRequest{id->get<std::string>(), name->get<std::string>(), std::move(*parsed)};
  return r;
}

// ---- Google

Json google_body(const std::vector<Message>& messages, const std::vector<Json>& tools) {
  Json contents = Json::array();
  for (auto& m : messages) {
    std::visit(Overloaded{
                   [](const Message::System&) {},
                   [&](const Message::User& u) {
                     // `Json::array` is spelled out because braces alone become an object when
                     // each element is a pair that starts with a string.
                     contents.push_back({{"role", "user"}, {"parts", Json::array({{{"text", u.text}}})}});
                   },
                   [&](const Message::Assistant& a) {
                     Json parts = Json::array();
                     // As with Anthropic, empty text adds no part, so a turn with only a call has
                     // a single `functionCall` part.
                     if (!a.content.empty()) parts.push_back({{"text", a.content}});
                     if (a.tool_call)
                       parts.push_back(
                           {{"functionCall", {{"name", a.tool_call->name}, {"args", a.tool_call->arguments}}}});
                     contents.push_back({{"role", "model"}, {"parts", std::move(parts)}});
                   },
                   [&](const Message::ToolResult& r) {
                     // Google expects an object as the response, so the plain output text is
                     // wrapped in a `result` member.
                     Json response{{"name", "tool"}, {"response", {{"result", r.content}}}};
                     contents.push_back(
                         {{"role", "user"}, {"parts", Json::array({{{"functionResponse", std::move(response)}}})}});
                   },
               },
               m.value);
  }
  Json body{{"contents", std::move(contents)}, {"generationConfig", {{"maxOutputTokens", kMaxTokens}}}};
  if (const std::string* s = last_system(messages))
    body["systemInstruction"] = {{"parts", Json::array({{{"text", *s}}})}};
  // All declarations share one entry: two tools give an array with one object, whose
  // `functionDeclarations` list has two elements.
  if (!tools.empty()) body["tools"] = Json::array({{{"functionDeclarations", declarations(tools, "parameters")}}});
  return body;
}

LlmResponse google_reply(const Json& body) {
  LlmResponse r;
  r.tokens_used = token_count(member(member(&body, "usageMetadata"), "totalTokenCount"));
  // Only the first candidate is read. If any step of the path is missing, the pointer is null and
  // the reply keeps just its token count.
  const Json* parts = member(member(first_element(member(&body, "candidates")), "content"), "parts");
  if (parts == nullptr || !parts->is_array()) return r;
  for (auto& part : *parts) {
    if (const Json* t = member(&part, "text"); t != nullptr && t->is_string()) r.content += t->get<std::string>();
    // Tested apart from the text, since a part is checked for both. No id is read from the reply,
    // so a random one is made up for the later tool result to refer to. A further call replaces
    // this one.
    if (const Json* call = member(&part, "functionCall"))
      r.tool_call = tools::ToolCallRequest{"google-" + uuid_v4(), text_of(member(call, "name")),
                                           member(call, "args") ? *member(call, "args") : Json(nullptr)};
  }
  return r;
}

// ---- Ollama

LlmResponse ollama_reply(const Json& body) {
  LlmResponse r;
  // Generated and prompt tokens are reported separately and added here; a count that is missing
  // adds 0.
  r.tokens_used = token_count(member(&body, "eval_count")) + token_count(member(&body, "prompt_eval_count"));
  const Json* message = member(&body, "message");
  r.content = text_of(member(message, "content"));
  const Json* fn = member(first_element(member(message, "tool_calls")), "function");
  const Json* name = member(fn, "name");
  // A call without a name is dropped and the text kept, while missing arguments only become null.
  // The id is made up, as for Google.
  if (name == nullptr || !name->is_string()) return r;
  const Json* args = member(fn, "arguments");
  r.tool_call = tools::ToolCallRequest{"ollama-" + uuid_v4(), name->get<std::string>(),
                                       args != nullptr ? *args : Json(nullptr)};
  return r;
}

// ---- Requests

std::string ollama_base(const LlmConfig& config) { return config.endpoint.value_or(config.settings.ollama); }

// Adds the content type that all requests share and turns the body into text. The URL and headers
// are taken by value so that callers can move their key-bearing strings in.
HttpRequest request(util::SecureString url, std::vector<util::SecureString> headers, const Json& body,
                    bool https_only) {
  headers.push_back(secure(kJsonHeader));
  return HttpRequest{std::move(url), std::move(headers), util::to_text(body), https_only};
}

// The key's place depends on the form: a header for Anthropic and OpenAI, the query for Google,
// nowhere for Ollama.
HttpRequest to_url(Form form, const LlmConfig& config, const Json& body) {
  const ProviderSettings& s = config.settings;
  switch (form) {
    case Form::Anthropic: {
      // Filled with `push_back`, which moves each string in; an initializer list would copy its
      // elements, the key among them.
      std::vector<util::SecureString> h;
      h.push_back(secure("x-api-key: ", config.api_key.view()));
      h.push_back(secure("anthropic-version: 2023-06-01"));
      return request(secure(s.anthropic, "/v1/messages"), std::move(h), body, s.hosted_https_only);
    }
    case Form::OpenAi: {
      std::vector<util::SecureString> h;
      h.push_back(secure("Authorization: Bearer ", config.api_key.view()));
      return request(secure(s.openai, "/v1/chat/completions"), std::move(h), body, s.hosted_https_only);
    }
    case Form::Google: {
      util::SecureString url = secure(s.google, "/v1beta/models/");
      url.append(percent_encode(config.model));
      url.append(":generateContent?key=");
      std::string key = percent_encode(config.api_key.view());
      url.append(key);
      // The encoded key sits in an ordinary string, so it is wiped by hand, and only after the
      // append that still reads it.
      util::secure_wipe(key.data(), key.size());
      return request(std::move(url), {}, body, s.hosted_https_only);
    }
    case Form::Ollama: break;
  }
  // Ollama's default address is plain http, so https is not demanded here; `hosted_https_only`
  // applies to the other three.
  return request(secure(ollama_base(config), "/api/chat"), {}, body, false);
}

}  // namespace

std::optional<Form> form_of(std::string_view provider) {
  if (provider == "anthropic") return Form::Anthropic;
  if (provider == "openai") return Form::OpenAi;
  if (provider == "google") return Form::Google;
  if (provider == "ollama") return Form::Ollama;
  return std::nullopt;
}

// Absent, negative and non-integer values count as 0, so even 12.0 gives 0. A number beyond 32
// bits keeps only its low 32 bits.
uint32_t token_count(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return static_cast<uint32_t>(v->get<uint64_t>());
  if (v->is_number_integer()) {
    int64_t n = v->get<int64_t>();
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }
  return 0;
}

HttpRequest chat_request(Form form, const LlmConfig& config, const std::vector<Message>& messages,
                         const std::vector<Json>& tools) {
  switch (form) {
    case Form::Anthropic: return to_url(form, config, anthropic_body(config, messages, tools));
    case Form::Google: return to_url(form, config, google_body(messages, tools));
    case Form::OpenAi:
    case Form::Ollama: {
      Json body{{"model", config.model}, {"messages", chat_messages(form, messages)}};
      // Ollama streams by default, and a streamed answer is a series of JSON objects, which the
      // single parse in `exchange` could not read. Hence `stream` is switched off explicitly.
      if (form == Form::OpenAi)
        body["max_tokens"] = kMaxTokens;
      else
        body["stream"] = false;
      if (!tools.empty()) body["tools"] = function_entries(tools);
      return to_url(form, config, body);
    }
  }
  return {};
}

HttpRequest test_request(Form form, const LlmConfig& config) {
  Json hi = Json::array({{{"role", "user"}, {"content", "Hi"}}});
  switch (form) {
    case Form::Anthropic:
    case Form::OpenAi:
      return to_url(form, config, Json{{"model", config.model}, {"max_tokens", kTestMaxTokens}, {"messages", hi}});
    case Form::Google:
      return to_url(form, config,
                    Json{{"contents", Json::array({{{"parts", Json::array({{{"text", "Hi"}}})}}})},
                         {"generationConfig", {{"maxOutputTokens", kTestMaxTokens}}}});
    // Ollama is tested through its generate endpoint, with a bare prompt instead of messages and
    // `num_predict` as the token limit, so it bypasses `to_url`, which would add the chat path.
    case Form::Ollama: break;
  }
  Json body{{"model", config.model}, {"prompt", "Hi"}, {"stream", false}, {"options", {{"num_predict", kTestMaxTokens}}}};
  return request(secure(ollama_base(config), "/api/generate"), {}, body, false);
}

// Has no way to report failure: a body of another shape, such as {}, yields empty text, 0 tokens
// and no call. The form must be the one the request was built with.
LlmResponse read_reply(Form form, const Json& body) {
  switch (form) {
    case Form::Anthropic: return anthropic_reply(body);
    case Form::OpenAi: return openai_reply(body);
    case Form::Google: return google_reply(body);
    case Form::Ollama: return ollama_reply(body);
  }
  return {};
}

}  // namespace llm_client::wire

/*
 * Exercises the LLM client in two ways: pure helpers such as the reply reader are called directly,
 * while whole exchanges go to a FakeProvider that serves scripted replies and records the requests
 * it receives. A network case pushes its replies first, builds a config whose provider URLs point
 * at the fake, blocks on the shared IoThread until the call ends, and only then looks at the
 * recorded requests. Cases that are refused early, or that find no server, push nothing. Failures
 * are compared as text, because that text is what a failed chat returns.
 */
#include "engine/llm_client.hpp"

#include <set>

#include <gtest/gtest.h>

#include "fixtures/await.hpp"
#include "fixtures/fake_provider.hpp"
#include "engine/llm_client_wire.hpp"

namespace {

using llm_client::LlmConfig;
using llm_client::Message;
using test::ScriptedReply;
using util::Json;

// Requests and error texts are searched for this value, so it has to be text that no body or
// message would hold by chance. Letters, digits and hyphens need no percent-encoding, which lets
// the expected Google target be built by plain concatenation.
constexpr const char* kKey = "sk-test-key-123";

// Sets the same URL for all four providers, so a case selects its form by the provider name alone
// and still reaches the fake.
LlmConfig config_for(const std::string& provider, const std::string& url, std::string_view key = kKey) {
  LlmConfig c{provider, "m-1", util::SecureString(key), std::nullopt, {}};
  c.settings.anthropic = c.settings.openai = c.settings.google = c.settings.ollama = url;
  // With this switch on, a hosted provider's chat turns down the fake's plain HTTP URL before
  // anything is sent, and the exchange cases would all fail early.
  c.settings.hosted_https_only = false;
  // Generous: a loaded machine or a sanitizer build is slow. Tests of the time-out set a short one.
  c.settings.total_timeout = std::chrono::seconds(60);
  if (provider == "ollama") c.endpoint = url;
  return c;
}

std::vector<Message> hello() { return {{Message::System{"sys"}}, {Message::User{"hi"}}}; }

// The static is a plain pointer, so it has no destructor to run at exit and the thread is not torn
// down in the middle of static destruction. Initialisation of a local static happens once, on
// first use.
test::IoThread& io() {
  static test::IoThread* t = new test::IoThread();  // shared by every test here, alive until the process ends
  return *t;
}

// Blocks the calling test until the exchange is over. The empty second argument is the list of
// tool definitions, and a failure comes back as the error string of the Result.
util::Result<llm_client::LlmResponse, std::string> chat(const LlmConfig& cfg) {
  return io().await(cfg.chat(hello(), {}));
}

llm_client::ConnectionTestResult test_connection(const LlmConfig& cfg) { return io().await(cfg.test_connection()); }

// The limit counts bytes and leaves out the dots, so a cut text may be 203 bytes long. In the last
// case the text has 203 bytes and the two-byte character covers offsets 199 and 200; cutting at
// 200 would split it, so the cut moves back to 199 and the result is 199 letters plus the dots.
TEST(TruncateError, CutsAtTwoHundredBytesOnACharacterBoundary) {
  const struct { std::string in; std::string want; } kCases[] = {
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(200, 'a') + "..."},
      // A two-byte character starting at offset 199 does not fit.
      {std::string(199, 'a') + "\xC3\xA9" + "zz", std::string(199, 'a') + "..."},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, llm_client::truncate_error(c.in)) << c.in.size();
}

// The text form has groups of 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
// Index 14 opens the third group and holds the version. Index 19 opens the fourth group and holds
// the variant, whose two top bits are 10, leaving only 8, 9, a or b.
TEST(UuidV4, VersionAndVariantDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string u = llm_client::uuid_v4();
    // Fatal on purpose: the checks below index as far as position 23.
    ASSERT_EQ(36u, u.size());
    EXPECT_EQ('4', u[14]) << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (int dash : {8, 13, 18, 23}) EXPECT_EQ('-', u[dash]) << u;
    seen.insert(u);
  }
  EXPECT_EQ(50u, seen.size());
}

// What each form sends on the wire: path, key placement and extra headers, for chat and for the test request.
TEST(ProviderForms, PathsHeadersAndTestBodies) {
  // Bodies are compared byte for byte, so the expected texts list their members in alphabetical
  // order, as the client sends them. Google carries model and key in the target and neither in the
  // test body. Ollama is the one provider whose test goes to another path than its chat, with a
  // prompt in place of a message list.
  const struct {
    std::string provider, chat_target, test_target, test_body;
    std::map<std::string, std::string> headers;
  } kCases[] = {
      {"anthropic", "/v1/messages", "/v1/messages",
       R"({"max_tokens":10,"messages":[{"content":"Hi","role":"user"}],"model":"m-1"})",
       {{"x-api-key", kKey}, {"anthropic-version", "2023-06-01"}}},
      {"openai", "/v1/chat/completions", "/v1/chat/completions",
       R"({"max_tokens":10,"messages":[{"content":"Hi","role":"user"}],"model":"m-1"})",
       {{"authorization", std::string("Bearer ") + kKey}}},
      {"google", std::string("/v1beta/models/m-1:generateContent?key=") + kKey,
       std::string("/v1beta/models/m-1:generateContent?key=") + kKey,
       R"({"contents":[{"parts":[{"text":"Hi"}]}],"generationConfig":{"maxOutputTokens":10}})", {}},
      {"ollama", "/api/chat", "/api/generate", R"({"model":"m-1","options":{"num_predict":10},"prompt":"Hi","stream":false})",
       {}},
  };
  for (auto& c : kCases) {
    // A new fake for each provider keeps the indexes simple: request 0 is the chat and request 1
    // is the connection test.
    test::FakeProvider fake;
    // An empty object is enough for both calls. The chat reads a reply without any known member as
    // empty content and does not fail, and the connection test needs only the 2xx status.
    fake.push(ScriptedReply::json("{}"));
    fake.push(ScriptedReply::json("{}"));
    auto cfg = config_for(c.provider, fake.url(), c.provider == "ollama" ? "" : kKey);
    ASSERT_TRUE(chat(cfg)) << c.provider;
    EXPECT_TRUE(test_connection(cfg).success) << c.provider;
    auto reqs = fake.requests();
    // Guards the indexing of both requests below.
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ(c.chat_target, reqs[0].target) << c.provider;
    EXPECT_EQ(c.test_target, reqs[1].target) << c.provider;
    EXPECT_EQ(c.test_body, reqs[1].body) << c.provider;
    for (auto& r : reqs) {
      EXPECT_EQ("application/json", r.headers["content-type"]) << c.provider;
      // An Expect: 100-continue header would ask the server for an interim answer before the body
      // is sent, which costs a wait when the server gives none.
      EXPECT_EQ(0u, r.headers.count("expect")) << c.provider;
      for (auto& [name, value] : c.headers) EXPECT_EQ(value, r.headers[name]) << c.provider << " " << name;
      // The key travels only where the form puts it.
      EXPECT_EQ(c.provider == "anthropic", r.headers.count("x-api-key") == 1) << c.provider;
      // Comparing two booleans checks both directions: the header has to be there for this
      // provider and absent for the other three.
      EXPECT_EQ(c.provider == "openai", r.headers.count("authorization") == 1) << c.provider;
      EXPECT_EQ(std::string::npos, r.body.find(kKey)) << c.provider;
    }
    // No tools member when the definition list is empty.
    EXPECT_EQ(std::string::npos, reqs[0].body.find("tools")) << c.provider;
  }
}

// Model and key become part of the URL, so their reserved characters have to be percent-encoded.
// The slash turns into %2F, the question mark into %3F, the equals sign into %3D, the hash into
// %23 and the ampersand into %26, while dots stay. The whole model is thus one path segment;
// unencoded, its question mark would start the query early and its hash would cut off the rest.
TEST(ProviderForms, GoogleModelCannotReshapeTheUrl) {
  test::FakeProvider fake;
  fake.push(ScriptedReply::json("{}"));
  auto cfg = config_for("google", fake.url(), "k/ey?&x");
  cfg.model = "../m?x=1#";
  ASSERT_TRUE(chat(cfg));
  EXPECT_EQ("/v1beta/models/..%2Fm%3Fx%3D1%23:generateContent?key=k%2Fey%3F%26x", fake.requests()[0].target);
}

TEST(ReadReply, ToolCallTextAndTokensPerForm) {
  using llm_client::wire::Form;
  // The forms differ in which call they keep: Anthropic and Google the last one, OpenAI and Ollama
  // the first. Text parts are joined in order, even when a Google part holds both text and a call.
  // Odd input costs only the member it stands in: content that is not a list reads as empty, and
  // arguments that do not parse drop the call but keep the text.
  const struct {
    const char* name;
    Form form;
    const char* body;
    std::string content;
    std::string tool_name;  // "" = no tool call
    // Only a prefix is compared, because Google and Ollama calls come without an id and the reader
    // makes up one that cannot be known beforehand. Rows for the other two forms give the whole
    // id.
    std::string tool_id_prefix;
    // Anthropic adds input and output, 3 + 4 = 7. Negative and fractional counts read as 0.
    // Ollama's sum wraps: 4294967295 + 2 is 4294967297, which leaves 1 in 32 bits.
    uint32_t tokens;
  } kCases[] = {
      {"anthropic last tool_use wins, text halves join", Form::Anthropic,
       R"({"content":[{"type":"text","text":"wo"},{"type":"tool_use","id":"t1","name":"a","input":{}},
          {"type":"image"},{"type":"text","text":"rd"},{"type":"tool_use","id":"t2","name":"b"}],
          "usage":{"input_tokens":3,"output_tokens":4}})",
       "word", "b", "t2", 7},
      {"anthropic content not a list", Form::Anthropic, R"({"content":"x","usage":{"input_tokens":-1}})", "", "", "", 0},
      {"openai first tool call", Form::OpenAi,
       R"({"choices":[{"message":{"content":"c","tool_calls":[
          {"id":"c1","function":{"name":"first","arguments":"{\"path\":\"a\"}"}},
          {"id":"c2","function":{"name":"second","arguments":"{}"}}]}}],"usage":{"total_tokens":9}})",
       "c", "first", "c1", 9},
      {"openai arguments not JSON keeps text", Form::OpenAi,
       R"({"choices":[{"message":{"content":"kept","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{oops"}}]}}]})",
       "kept", "", "", 0},
      {"openai no choices, fractional tokens", Form::OpenAi, R"({"choices":[],"usage":{"total_tokens":2.5}})", "", "", "",
       0},
      {"google last functionCall wins with a made-up id", Form::Google,
       R"({"candidates":[{"content":{"parts":[{"text":"a","functionCall":{"name":"one"}},{"functionCall":{"name":"two","args":{"x":1}}},{"text":"b"}]}}],
          "usageMetadata":{"totalTokenCount":11}})",
       "ab", "two", "google-", 11},
      {"ollama first tool call, eval_count only", Form::Ollama,
       R"({"message":{"content":"o","tool_calls":[{"function":{"name":"f1","arguments":{"a":1}}},{"function":{"name":"f2"}}]},
          "eval_count":12})",
       "o", "f1", "ollama-", 12},
      {"ollama tokens wrap at 32 bits", Form::Ollama, R"({"eval_count":4294967295,"prompt_eval_count":2})", "", "", "", 1},
  };
  for (auto& c : kCases) {
    auto r = llm_client::wire::read_reply(c.form, Json::parse(c.body));
    EXPECT_EQ(c.content, r.content) << c.name;
    EXPECT_EQ(c.tokens, r.tokens_used) << c.name;
    // Fatal on a mismatch, since the checks after it dereference the call. Rows that expect no
    // call leave the loop body right afterwards.
    ASSERT_EQ(!c.tool_name.empty(), r.tool_call.has_value()) << c.name;
    if (!r.tool_call) continue;
    EXPECT_EQ(c.tool_name, r.tool_call->name) << c.name;
    EXPECT_TRUE(r.tool_call->id.starts_with(c.tool_id_prefix)) << c.name << " " << r.tool_call->id;
  }
  // Index 5 is the Google row, so a row added above it means changing this number too.
  auto g = llm_client::wire::read_reply(Form::Google, Json::parse(kCases[5].body));
  // The made-up id is the prefix of 7 characters followed by 36, the length of a UUID.
  EXPECT_EQ(std::string("google-").size() + 36, g.tool_call->id.size());
  EXPECT_EQ(Json::parse(R"({"x":1})"), g.tool_call->arguments);
}

// OpenAI's arguments arrive as text inside the reply, out of reach of the bounds the reply itself was read under:
// they get the same ones, and text beyond them is no call, like text that does not parse.
TEST(ReadReply, OpenAiArgumentsTextIsBounded) {
  // Builds the reply as a value and not from text, so the arguments string is the only thing left
  // to parse and no limit on the reply itself can interfere.
  auto reply_with = [](const std::string& args) {
    Json call{{"id", "c1"}, {"function", {{"name", "f"}, {"arguments", args}}}};
    Json body{{"choices", Json::array({{{"message", {{"content", "kept"}, {"tool_calls", Json::array({call})}}}}})}};
    return llm_client::wire::read_reply(llm_client::wire::Form::OpenAi, body);
  };
  // A depth of 3 gives "[[[]]]": valid JSON with exactly that many levels, so only the depth can
  // decide the outcome.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const util::JsonLimits limits;
  // The two quotes and max_bytes - 1 letters add up to max_bytes + 1. The text is otherwise a
  // valid JSON string, so nothing but its size can turn it down.
  std::string oversized = "\"" + std::string(limits.max_bytes - 1, 'a') + "\"";  // one byte over
  const struct {
    const char* name;
    std::string args;
    bool call;
  } kCases[] = {
      {"nested to the limit", nested(limits.max_depth), true},
      {"nested one deeper", nested(limits.max_depth + 1), false},
      {"a deep nesting", nested(100000), false},
      {"over the size limit", std::move(oversized), false},
  };
  for (auto& c : kCases) {
    auto r = reply_with(c.args);
    // Dropping the call must not cost the reply its text.
    EXPECT_EQ("kept", r.content) << c.name;
    EXPECT_EQ(c.call, r.tool_call.has_value()) << c.name;
  }
}

// Every way an exchange can fail, with the text it fails with. None of the texts may hold the URL or the key.
TEST(Exchange, FailuresAndTheirTexts) {
  // Some expected numbers come from the input. In the malformed reply 18 characters stand before
  // the key and the key has 15, so the control character after it is at column 34. With 128 levels
  // allowed, the 129th bracket is the one refused, hence column 129. Each of the two bytes that
  // are not UTF-8 becomes a replacement character of its own.
  const struct {
    const char* name;
    std::string provider;
    ScriptedReply reply;
    std::string want;  // the whole text, or its start when it ends in ": "
    // The Ollama rows replace this with an empty key, as that provider is used without one.
    std::string key = kKey;
  } kCases[] = {
      {"hosted non-2xx", "anthropic", ScriptedReply::json(R"({"error":"bad key"})", 401),
       R"(API error (401 Unauthorized): {"error":"bad key"})"},
      {"ollama non-2xx", "ollama", ScriptedReply::json("model not found", 404), "Ollama error (404 Not Found): model not found", ""},
      {"status without a phrase", "openai", ScriptedReply::json("x", 599), "API error (599 <unknown status code>): x"},
      {"long body is cut", "google", ScriptedReply::json(std::string(300, 'e'), 500),
       "API error (500 Internal Server Error): " + std::string(200, 'e') + "..."},
      {"non-UTF-8 body decoded lossily", "openai", ScriptedReply::json("bad \xFF\xFE byte", 400),
       "API error (400 Bad Request): bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {"key echoed back is masked", "openai", ScriptedReply::json(std::string("Incorrect API key ") + kKey, 401),
       "API error (401 Unauthorized): Incorrect API key ***"},
      {"2xx empty body", "anthropic", ScriptedReply::json(""), "Failed to parse response: "},
      {"2xx not JSON", "ollama", ScriptedReply::json("<html>"), "Failed to parse response: ", ""},
      // The reader's own message quoted the token it stopped at: here the string that holds the key.
      {"2xx malformed around the echoed key", "openai",
       ScriptedReply::json(std::string(R"({"error":"bad key )") + kKey + "\x01\"}"),
       "Failed to parse response: parse error at line 1, column 34: "},
      {"2xx nested too deep", "anthropic", ScriptedReply::json(std::string(100000, '[') + std::string(100000, ']')),
       "Failed to parse response: JSON nested deeper than 128 levels at line 1 column 129"},
      {"425 has its phrase", "openai", ScriptedReply::json("x", 425), "API error (425 Too Early): x"},
      {"server closes without answering", "openai", ScriptedReply{0, "", ScriptedReply::Mode::Close}, "Connection failed: "},
      {"server hangs", "anthropic", ScriptedReply::hang(), "Connection failed: Timeout was reached"},
  };
  for (auto& c : kCases) {
    test::FakeProvider fake;
    fake.push(c.reply);
    auto cfg = config_for(c.provider, fake.url(), c.key);
    // Only the hanging case needs to run into the time-out; with the value from config_for it
    // would take a whole minute.
    if (c.reply.mode == ScriptedReply::Mode::Hang) cfg.settings.total_timeout = std::chrono::milliseconds(500);
    auto r = chat(cfg);
    ASSERT_FALSE(r) << c.name;
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.want)) << c.name << ": " << r.error();
    } else {
      EXPECT_EQ(c.want, r.error()) << c.name;
    }
    EXPECT_EQ(std::string::npos, r.error().find("127.0.0.1")) << c.name;
    EXPECT_EQ(std::string::npos, r.error().find(kKey)) << c.name;
  }
}

// Bodies are read only up to a cap, so a huge reply costs neither its size in memory nor its transfer.
TEST(Exchange, BodiesAreReadOnlyUpToTheirCaps) {
  const uint64_t cap = llm_client::kMaxReplyBytes;
  // Opens an Ollama reply inside its content string, so whatever filler follows counts as text of
  // the answer.
  const std::string start = R"({"message":{"content":")";
  // The first row adds cap - start.size() - 4 letters and 3 closing characters to the start, which
  // makes cap - 1 bytes in all. The next two separate the ways to notice an oversized reply: by
  // its announced length, or by counting bytes as they arrive. For the error body, "oops " and 195
  // filler letters make up the 200 bytes that an error text keeps.
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string want;  // "" = the chat succeeds
  } kCases[] = {
      {"2xx just under the cap is read and parsed",
       ScriptedReply::huge(200, start + std::string(cap - start.size() - 4, 'y') + "\"}}", 0), ""},
      {"2xx announced past the cap", ScriptedReply::huge(200, start, cap + 1),
       "Failed to parse response: the reply is larger than 4 MiB"},
      {"2xx past the cap without a length", ScriptedReply::huge(200, start, 150u << 20, false),
       "Failed to parse response: the reply is larger than 4 MiB"},
      {"100 MiB error body is cut from its start", ScriptedReply::huge(500, "oops ", 100u << 20),
       "Ollama error (500 Internal Server Error): oops " + std::string(195, 'x') + "..."},
  };
  for (auto& c : kCases) {
    test::FakeProvider fake;
    fake.push(c.reply);
    auto r = chat(config_for("ollama", fake.url(), ""));
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(cap - start.size() - 4, r->content.size()) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(c.want, r.error()) << c.name;
    // The client stopped reading: what went out is the cap plus what the socket buffers took, not the body.
    EXPECT_LT(fake.bytes_sent(), cap + (16u << 20)) << c.name;
  }

  // A 2xx to the connection test is success at its status: its body is never read.
  test::FakeProvider fake;
  fake.push(ScriptedReply::huge(200, "", 100u << 20));
  EXPECT_TRUE(test_connection(config_for("openai", fake.url())).success);
  EXPECT_LT(fake.bytes_sent(), 16u << 20);
}

// No reply is scripted, because none of these calls may reach the server. A key travels in a
// header or in the URL, where a line break would end the header line, so it is checked before
// connecting. The chat and the connection test have to give the same text. The NUL key is built
// with an explicit length, as the string would otherwise stop at the NUL.
TEST(Exchange, RefusedBeforeAnyRequest) {
  const struct { const char* name; std::string provider; std::string key; std::string want; } kCases[] = {
      {"provider names are case-sensitive", "Anthropic", kKey, "Unknown provider: Anthropic"},
      {"CR LF in key", "anthropic", "k\r\nX-Evil: 1", "Connection failed: the API key holds a line break or NUL character"},
      {"NUL in key", "google", std::string("k\0x", 3), "Connection failed: the API key holds a line break or NUL character"},
  };
  for (auto& c : kCases) {
    test::FakeProvider fake;
    auto cfg = config_for(c.provider, fake.url(), c.key);
    auto r = chat(cfg);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(c.want, r.error()) << c.name;
    auto t = test_connection(cfg);
    EXPECT_FALSE(t.success);
    EXPECT_EQ(c.want, t.error.value_or("")) << c.name;
    EXPECT_TRUE(fake.requests().empty()) << c.name;
  }
}

// The whole text is compared, which keeps a refused connection distinct from a time-out and shows
// that the URL is not part of the message.
TEST(Exchange, ClosedPortFailsToConnect) {
  auto cfg = config_for("openai", test::FakeProvider::closed_port_url());
  auto r = chat(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ("Connection failed: Couldn't connect to server", r.error());
}

TEST(Exchange, HostedProvidersRefusePlainHttpByDefault) {
  test::FakeProvider fake;
  auto cfg = config_for("anthropic", fake.url());
  // Undoes what config_for set, so that the plain HTTP URL itself becomes the reason for the
  // refusal.
  cfg.settings.hosted_https_only = true;
  auto r = chat(cfg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Connection failed: ")) << r.error();
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ConnectionTest, OutcomesAndLatency) {
  {
    test::FakeProvider fake;
    fake.push(ScriptedReply::json(""));  // 2xx: the body is not read
    auto t = test_connection(config_for("anthropic", fake.url()));
    EXPECT_TRUE(t.success);
    EXPECT_FALSE(t.error);
    // The latency differs from run to run, so the expected text takes it from the result itself.
    // Without a failure the error member is written as null and not left out.
    EXPECT_EQ(R"({"success":true,"latency_ms":)" + std::to_string(t.latency_ms) + R"(,"error":null})",
              t.to_json().dump());
  }
  {
    test::FakeProvider fake;
    fake.push(ScriptedReply::json("nope", 403));
    auto t = test_connection(config_for("ollama", fake.url(), ""));
    EXPECT_FALSE(t.success);
    EXPECT_EQ("Ollama error (403 Forbidden): nope", t.error.value_or(""));
  }
  {
    auto cfg = config_for("ollama", test::FakeProvider::closed_port_url(), "");
    auto t = test_connection(cfg);
    EXPECT_FALSE(t.success);
    EXPECT_TRUE(t.error.value_or("").starts_with("Connection failed: "));
  }
  {
    test::FakeProvider fake;
    fake.push(ScriptedReply::hang());
    auto cfg = config_for("google", fake.url());
    cfg.settings.total_timeout = std::chrono::milliseconds(300);
    auto t = test_connection(cfg);
    EXPECT_FALSE(t.success);
    EXPECT_GT(t.latency_ms, 0u);  // the wait for the time-out counts
    EXPECT_EQ("Connection failed: Timeout was reached", t.error.value_or(""));
  }
}

}  // namespace

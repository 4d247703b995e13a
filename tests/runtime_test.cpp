/*
 * Runs agent tasks against scripted provider replies and checks what they leave behind: the HTTP
 * requests, the agent-message events on the host's shell and the files in the agent's workspace. A
 * case pushes its replies, gets a task from make_task and drives run() to its end on the runtime's
 * io context. It then reads the events through messages(), which blanks the times, and often
 * through road(), which shortens them to a list of steps. Where several runs share a host, each
 * notes the event count first and reads from there. Budget, cost and event functions are also
 * called directly.
 */
#include "engine/runtime.hpp"

#include <fstream>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "fixtures/await.hpp"
#include "fixtures/fake_provider.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;
using util::Json;
using util::OrderedJson;

// The default file_system entry is what lets the agent see and use the file tools; a case that
// wants them withheld passes another list. The identity supplies the name, role and description
// found in the expected system prompt.
AgentConfig agent(const std::string& provider, const std::string& model, std::vector<std::string> tools = {"file_system"}) {
  AgentConfig c;
  c.identity = {"a1", "Ada", "Research", "Analyst", "Lab"};
  c.model = {provider, model};
  c.preferences.max_concurrent_tasks = 1;
  c.preferences.tools = std::move(tools);
  return c;
}

// The messages of a run, parsed, with every time stamp and the duration replaced so they compare as text.
// Events before index `from` belong to earlier runs on the same host.
std::vector<OrderedJson> messages(test::TestHost& host, size_t from = 0) {
  std::vector<OrderedJson> out;
  // Accepts UTC times with whole seconds and a closing Z. The match has to cover the entire
  // string, so fractions or an offset would fail.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  auto events = host.shell().events();
  for (size_t i = from; i < events.size(); ++i) {
    auto& e = events[i];
    // The index counts events of every name, not messages, so callers take their starting point
    // from events().size().
    if (e.name != "agent-message") continue;
    // The ordered type keeps members as they were sent, which lets callers compare dump() with a
    // literal.
    OrderedJson m = OrderedJson::parse(e.payload.get<std::string>());
    EXPECT_TRUE(std::regex_match(m["timestamp"].get<std::string>(), stamp)) << m.dump();
    // Overwritten only after the format check above, so the real value is still tested.
    m["timestamp"] = "T";
    // A result carries a second time stamp inside its payload, and a duration that depends on the
    // machine.
    if (m["type"] == "task_result") {
      EXPECT_TRUE(std::regex_match(m["payload"]["timestamp"].get<std::string>(), stamp)) << m.dump();
      m["payload"]["timestamp"] = "T";
      m["payload"]["duration"] = 0;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// "working 0", "working 20", ..., "result failed", "quisked_on": the road of a run in short.
std::vector<std::string> road(const std::vector<OrderedJson>& msgs) {
  std::vector<std::string> out;
  for (auto& m : msgs) {
    auto& p = m["payload"];
    // Results are told apart first, because their payload has a status as well but no current
    // task.
    if (m["type"] == "task_result") out.push_back("result " + p["status"].get<std::string>());
    else if (p["currentTask"].is_null()) out.push_back(p["status"].get<std::string>());
    else out.push_back(p["status"].get<std::string>() + " " + std::to_string(p["currentTask"]["progress"].get<int>()));
  }
  return out;
}

runtime::TaskExecution make_task(AgentConfig config, const std::string& url, App& app) {
  runtime::TaskExecution t;
  // Has to come before the next line, which moves the config away.
  t.token_budget = runtime::TaskExecution::budget_of(config);
  t.config = std::move(config);
  t.agent_id = "a1";
  t.task_id = "t1";
  t.task_title = "Write";
  t.task_description = "Say hi";
  // A plain pointer: the host that owns the app has to outlive the task.
  t.app = &app;
  // Reads the provider from t.config, since the parameter has already been moved from.
  t.api_key = util::SecureString(t.config.model.provider == "ollama" ? "" : "key-1");
  auto& s = t.provider_settings;
  s.anthropic = s.openai = s.google = s.ollama = url;
  s.hosted_https_only = false;
  s.total_timeout = std::chrono::seconds(60);  // generous; the hanging server's case shortens it
  return t;
}

// A missing file reads as an empty string, so a comparison with the expected content fails without
// a check of its own.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- The four providers, end to end

std::string tool(const char* form, const char* name, const char* desc, const std::string& schema) {
  // Requests are compared byte for byte with their members in alphabetical order. The name
  // therefore follows input_schema in Anthropic's form but comes before parameters in the others,
  // and the description, first in each form, can carry its own trailing comma.
  std::string d = std::string(R"("description":")") + desc + R"(",)";
  std::string n = std::string(R"("name":")") + name + R"(")";
  if (std::string_view(form) == "anthropic") return "{" + d + R"("input_schema":)" + schema + "," + n + "}";
  if (std::string_view(form) == "google") return "{" + d + n + R"(,"parameters":)" + schema + "}";
  // Serves both OpenAI and Ollama, which wrap the definition in a function member in the same way.
  return R"({"function":{)" + d + n + R"(,"parameters":)" + schema + R"(},"type":"function"})";
}

std::string tools_json(const char* form) {
  const std::string file = R"("path":{"description":"Relative path to the file within the workspace","type":"string"})";
  // Only object members are sorted. The required list is an array and keeps the order in which the
  // tool names its arguments, so for file_write the path stands before the content.
  const std::string read = R"({"properties":{)" + file + R"(},"required":["path"],"type":"object"})";
  const std::string write = R"({"properties":{"content":{"description":"Content to write to the file","type":"string"},)" +
                            file + R"(},"required":["path","content"],"type":"object"})";
  // The literal needs a delimiter of its own, because the description ends in a parenthesis
  // followed by a quote, which would close a plain raw string.
  const std::string list =
      R"x({"properties":{"path":{"description":"Relative path to the directory within the workspace (use '.' for root)","type":"string"}},"required":["path"],"type":"object"})x";
  return "[" + tool(form, "file_read", "Read a file from the workspace. Returns the file contents as a string.", read) +
         "," +
         tool(form, "file_write", "Write content to a file in the workspace. Creates the file if it doesn't exist.", write) +
         "," + tool(form, "file_list", "List files in a directory in the workspace.", list) + "]";
}

TEST(TaskRun, EachProviderRunsAToolRoundThenAnswers) {
  // The prompt built from the identity when the config gives no text of its own.
  const std::string sys = "You are Ada, a Analyst. Research";
  // In a raw string each \n stays a backslash and a letter. That is the JSON escape for a line
  // break, as it has to appear inside the request body.
  const std::string user = R"(Task: Write\n\nSay hi)";
  // Content comes before path here, although OpenAI's scripted reply names the path first: the
  // arguments are parsed and written out again, so the follow-up request has them sorted.
  const std::string args = R"({"content":"hi","path":"out/hello.txt"})";
  const std::string result = "File written: out/hello.txt";
  const struct {
    const char* provider;
    const char* model;
    std::string reply1, reply2;
    // The sum over both rounds: 100 + 20 for the tool call and 50 + 10 for the answer, or 120 + 60
    // where the provider reports totals.
    uint32_t tokens;
    std::string second_body;  // the follow-up request, byte for byte
  } kCases[] = {
      {"anthropic", "claude-3-5-sonnet",
       R"({"content":[{"type":"text","text":"On it"},{"type":"tool_use","id":"tu_1","name":"file_write","input":)" + args +
           R"(}],"usage":{"input_tokens":100,"output_tokens":20}})",
       R"({"content":[{"type":"text","text":"Done."}],"usage":{"input_tokens":50,"output_tokens":10}})", 180,
       R"({"max_tokens":4096,"messages":[{"content":")" + user +
           R"(","role":"user"},{"content":[{"text":"On it","type":"text"},{"id":"tu_1","input":)" + args +
           R"(,"name":"file_write","type":"tool_use"}],"role":"assistant"},{"content":[{"content":")" + result +
           R"(","tool_use_id":"tu_1","type":"tool_result"}],"role":"user"}],"model":"claude-3-5-sonnet","system":")" +
           sys + R"(","tools":)" + tools_json("anthropic") + "}"},
      {"openai", "gpt-4o-mini",
       R"({"choices":[{"message":{"content":"On it","tool_calls":[{"id":"call_1","type":"function","function":{"name":"file_write","arguments":"{\"path\":\"out/hello.txt\",\"content\":\"hi\"}"}}]}}],"usage":{"total_tokens":120}})",
       R"({"choices":[{"message":{"content":"Done."}}],"usage":{"total_tokens":60}})", 180,
       R"({"max_tokens":4096,"messages":[{"content":")" + sys + R"(","role":"system"},{"content":")" + user +
           R"(","role":"user"},{"content":"On it","role":"assistant","tool_calls":[{"function":{"arguments":"{\"content\":\"hi\",\"path\":\"out/hello.txt\"}","name":"file_write"},"id":"call_1","type":"function"}]},{"content":")" +
           result + R"(","role":"tool","tool_call_id":"call_1"}],"model":"gpt-4o-mini","tools":)" + tools_json("openai") +
           "}"},
      {"google", "gemini-1.5-flash",
       R"({"candidates":[{"content":{"parts":[{"text":"On it"},{"functionCall":{"name":"file_write","args":)" + args +
           R"(}}]}}],"usageMetadata":{"totalTokenCount":120}})",
       R"({"candidates":[{"content":{"parts":[{"text":"Done."}]}}],"usageMetadata":{"totalTokenCount":60}})", 180,
       R"({"contents":[{"parts":[{"text":")" + user + R"("}],"role":"user"},{"parts":[{"text":"On it"},{"functionCall":{"args":)" +
           args + R"(,"name":"file_write"}}],"role":"model"},{"parts":[{"functionResponse":{"name":"tool","response":{"result":")" +
           result + R"("}}}],"role":"user"}],"generationConfig":{"maxOutputTokens":4096},"systemInstruction":{"parts":[{"text":")" +
           sys + R"("}]},"tools":[{"functionDeclarations":)" + tools_json("google") + "}]}"},
      {"ollama", "llama3",
       R"({"message":{"content":"On it","tool_calls":[{"function":{"name":"file_write","arguments":)" + args +
           R"(}}]},"eval_count":20,"prompt_eval_count":100})",
       R"({"message":{"content":"Done."},"eval_count":10,"prompt_eval_count":50})", 180,
       R"({"messages":[{"content":")" + sys + R"(","role":"system"},{"content":")" + user +
           R"(","role":"user"},{"content":"On it","role":"assistant","tool_calls":[{"function":{"arguments":)" + args +
           R"(,"name":"file_write"}}]},{"content":")" + result + R"(","role":"tool"}],"model":"llama3","stream":false,"tools":)" +
           tools_json("ollama") + "}"},
  };
  test::TestHost host;
  const fs::path written = host.home() / ".quiskon/agents/a1/workspace/out/hello.txt";
  for (auto& c : kCases) {
    size_t before = host.shell().events().size();
    // The providers write to the same path, so the previous file has to go; otherwise its content
    // would satisfy the check even if this provider's call never ran.
    fs::remove(written);
    test::FakeProvider fake;
    fake.push(ScriptedReply::json(c.reply1));
    fake.push(ScriptedReply::json(c.reply2));
    runtime::TaskExecution t = make_task(agent(c.provider, c.model), fake.url(), host.app());
    test::await(host.app().runtime().io(), t.run());

    auto reqs = fake.requests();
    ASSERT_EQ(2u, reqs.size()) << c.provider;
    // Comparing the second request covers the first one's messages too, since the follow-up
    // repeats the system prompt and the user's message before adding the call and its result.
    EXPECT_EQ(c.second_body, reqs[1].body) << c.provider;
    EXPECT_EQ("hi", slurp(written)) << c.provider;
    // The run clears the key in the task object itself, so a task that has ended no longer holds
    // it.
    EXPECT_TRUE(t.api_key.empty());

    auto msgs = messages(host, before);
    // One finished tool round moves the progress to 20, a fifth of the way, in line with the limit
    // of five rounds.
    EXPECT_EQ((std::vector<std::string>{"working 0", "working 20", "result completed", "quisked_on"}), road(msgs))
        << c.provider;
    ASSERT_EQ(4u, msgs.size());
    EXPECT_EQ(R"({"type":"status_update","payload":{"agentId":"a1","status":"working","currentTask":{"progress":0,"taskId":"t1","title":"Write"},"tokensUsedToday":0,"costToday":0.0},"timestamp":"T"})",
              msgs[0].dump());
    // The template fixes the member order. Assigning to an existing member keeps its place, so
    // only the two figures that differ between providers are filled in before the texts are
    // compared.
    OrderedJson want_result = OrderedJson::parse(
        R"({"type":"task_result","payload":{"taskId":"t1","agentId":"a1","status":"completed","output":"Done.","outputType":"text","tokensUsed":0,"cost":0,"duration":0,"timestamp":"T"},"timestamp":"T"})");
    want_result["payload"]["tokensUsed"] = c.tokens;
    want_result["payload"]["cost"] = runtime::calculate_cost(c.provider, c.model, c.tokens);
    EXPECT_EQ(want_result.dump(), msgs[2].dump()) << c.provider;
    EXPECT_EQ(R"({"type":"status_update","payload":{"agentId":"a1","status":"quisked_on","currentTask":null,"tokensUsedToday":0,"costToday":0.0},"timestamp":"T"})",
              msgs[3].dump());
  }
}

// The name goes into the JSON unescaped, so it must not contain quotes or backslashes. With the
// default of 10 tokens, a run's expected total is ten times its number of replies.
std::string openai_tool_call(const std::string& name, uint32_t tokens = 10) {
  return R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"c","function":{"name":")" + name +
         R"(","arguments":"{}"}}]}}],"usage":{"total_tokens":)" + std::to_string(tokens) + "}}";
}

std::string openai_answer(const std::string& text, uint32_t tokens = 10) {
  return R"({"choices":[{"message":{"content":")" + text + R"("}}],"usage":{"total_tokens":)" + std::to_string(tokens) + "}}";
}

// Every end of a run other than the plain answer: one result, "failed" unless the reply still answered, and the
// reason as the output; always followed by "quisked_on".
TEST(TaskRun, EndsAndTheirMessages) {
  // The budget rows show when the limit is tested: before a request and not after an answer. A
  // budget of 0 sends nothing. A tool round that uses 60,000 of the default 50,000 stops the run
  // before its second request, while an answer of the same size still completes. Five tool rounds
  // bring the progress to 100 and end the run after 5 requests and 50 tokens.
  const struct {
    const char* name;
    std::vector<ScriptedReply> script;
    std::optional<uint64_t> budget;
    std::vector<std::string> road;
    std::string status, output;  // output: the whole text, or its start when it ends in ": "
    size_t requests;
    // Tokens of earlier rounds still count when a later one fails: the 429 row reports the 10 from
    // its first round.
    uint32_t tokens;
    bool closed_port = false;
  } kCases[] = {
      {"iteration limit",
       {ScriptedReply::json(openai_tool_call("file_list")), ScriptedReply::json(openai_tool_call("file_list")),
        ScriptedReply::json(openai_tool_call("file_list")), ScriptedReply::json(openai_tool_call("file_list")),
        ScriptedReply::json(openai_tool_call("file_list"))},
       std::nullopt,
       {"working 0", "working 20", "working 40", "working 60", "working 80", "working 100", "result failed", "quisked_on"},
       "failed", "Max iterations reached \xE2\x80\x94 task was too complex to complete within the tool loop limit.", 5, 50},
      {"budget of 0", {}, 0, {"working 0", "result failed", "quisked_on"}, "failed", "Token budget exceeded.", 0, 0},
      {"budget crossed by a tool round", {ScriptedReply::json(openai_tool_call("file_list", 60'000))}, std::nullopt,
       {"working 0", "working 20", "result failed", "quisked_on"}, "failed", "Token budget exceeded.", 1, 60'000},
      {"budget crossed by the answer", {ScriptedReply::json(openai_answer("fine", 60'000))}, std::nullopt,
       {"working 0", "result completed", "quisked_on"}, "completed", "fine", 1, 60'000},
      {"answer is cleaned", {ScriptedReply::json(openai_answer("ok\\u0007\\u001b!"))}, std::nullopt,
       {"working 0", "result completed", "quisked_on"}, "completed", "ok!", 1, 10},
      {"provider error after a round",
       {ScriptedReply::json(openai_tool_call("file_list")), ScriptedReply::json(R"({"error":"quota"})", 429)},
       std::nullopt, {"working 0", "working 20", "result failed", "quisked_on"}, "failed",
       R"(LLM error: API error (429 Too Many Requests): {"error":"quota"})", 2, 10},
      {"malformed reply", {ScriptedReply::json("{not json")}, std::nullopt, {"working 0", "result failed", "quisked_on"},
       "failed", "LLM error: Failed to parse response: ", 1, 0},
      {"hanging server", {ScriptedReply::hang()}, std::nullopt, {"working 0", "result failed", "quisked_on"}, "failed",
       "LLM error: Connection failed: Timeout was reached", 1, 0},
      {"closed port", {}, std::nullopt, {"working 0", "result failed", "quisked_on"}, "failed",
       "LLM error: Connection failed: Couldn't connect to server", 0, 0, true},
  };
  test::TestHost host;
  for (auto& c : kCases) {
    size_t before = host.shell().events().size();
    test::FakeProvider fake;
    for (auto& r : c.script) fake.push(r);
    AgentConfig config = agent("openai", "gpt-4o");
    // Set before make_task is called, because that is where the budget is read from the config.
    config.preferences.daily_token_budget = c.budget;
    auto t = make_task(std::move(config), c.closed_port ? test::FakeProvider::closed_port_url() : fake.url(), host.app());
    // Rows without a script must not be indexed, hence the check for an empty list first.
    if (!c.script.empty() && c.script[0].mode == ScriptedReply::Mode::Hang)
      t.provider_settings.total_timeout = std::chrono::milliseconds(500);
    test::await(host.app().runtime().io(), t.run());

    auto msgs = messages(host, before);
    EXPECT_EQ(c.road, road(msgs)) << c.name;
    ASSERT_EQ(c.road.size(), msgs.size()) << c.name;
    // The result is the last message but one, with the closing status after it. The size check
    // above makes the index valid, as each expected road has at least three entries.
    auto& result = msgs[msgs.size() - 2]["payload"];
    EXPECT_EQ(c.status, result["status"]) << c.name;
    std::string output = result["output"];
    if (c.output.ends_with(": ")) {
      EXPECT_TRUE(output.starts_with(c.output)) << c.name << ": " << output;
    } else {
      EXPECT_EQ(c.output, output) << c.name;
    }
    EXPECT_EQ(c.tokens, result["tokensUsed"]) << c.name;
    // A failed run is charged for the tokens it used, just like a completed one.
    EXPECT_EQ(runtime::calculate_cost("openai", "gpt-4o", c.tokens), result["cost"].get<double>()) << c.name;
    EXPECT_EQ(c.requests, fake.requests().size()) << c.name;
    EXPECT_TRUE(t.api_key.empty()) << c.name;
  }
}

// A provider's connection outlives the exchange: the rounds of a task, the tasks after it and tasks at once share
// what is open, and tasks at once open no more connections than they have requests in flight.
TEST(TaskRun, RoundsAndTasksToOneProviderReuseItsConnections) {
  // Four tool rounds and the answer make five requests, the most one run may send. One round more
  // would end in the iteration limit and not in an answer.
  constexpr int kRounds = 4;
  constexpr size_t kAtOnce = 3;
  test::TestHost host;
  test::FakeProvider fake;
  auto& io = host.app().runtime().io();
  auto task = [&](int n) {
    auto t = make_task(agent("openai", "gpt-4o"), fake.url(), host.app());
    t.task_id = "t" + std::to_string(n);
    return t;
  };

  for (int i = 0; i < kRounds; ++i) fake.push(ScriptedReply::json(openai_tool_call("file_list")));
  fake.push(ScriptedReply::json(openai_answer("done")));
  auto rounds = task(0);
  test::await(io, rounds.run());
  // Fatal, so that the connection count is judged only after the five requests really took place.
  ASSERT_EQ(size_t{kRounds + 1}, fake.requests().size());
  EXPECT_EQ(1u, fake.connections()) << "the rounds of one task";

  for (int n = 1; n <= 3; ++n) {
    fake.push(ScriptedReply::json(openai_tool_call("file_list")));
    fake.push(ScriptedReply::json(openai_answer("done")));
    auto t = task(n);
    test::await(io, t.run());
  }
  // Three further tasks with a tool round and an answer each add 6 requests to the first 5, which
  // makes 11.
  ASSERT_EQ(size_t{kRounds + 1 + 6}, fake.requests().size());
  EXPECT_EQ(1u, fake.connections()) << "tasks one after another";

  // Held replies keep every task's request in flight at once.
  for (int batch = 0; batch < 2; ++batch) {
    // Earlier tasks have left requests in the same fake, so each batch is counted from this point.
    size_t before = fake.requests().size();
    std::vector<runtime::TaskExecution> tasks;
    for (size_t i = 0; i < kAtOnce; ++i) {
      fake.push(ScriptedReply::held(openai_answer("done")));
      tasks.push_back(task(10 + static_cast<int>(i)));
    }
    std::vector<std::future<void>> runs;
    // Started in a loop of its own, once the vector is complete. Each run works on its task object
    // in place, and a push_back after the first start could move that object while it is in use.
    for (auto& t : tasks) runs.push_back(boost::asio::co_spawn(io, t.run(), boost::asio::use_future));
    // All three requests have to be waiting at the server before any reply goes out. If one were
    // answered early, its connection would be free for the next task, and fewer than three would
    // be needed.
    EXPECT_TRUE(fake.wait_requests(before + kAtOnce)) << "batch " << batch;
    fake.release();
    // Waits for each run, which keeps the task objects alive long enough, and rethrows an
    // exception that ended one.
    for (auto& r : runs) r.get();
    EXPECT_EQ(before + kAtOnce, fake.requests().size());
    // The first batch uses the connection left by the earlier tasks and opens two more, 1 + 2 = 3.
    // The second finds enough of them open, so the count stays at 3.
    EXPECT_EQ(kAtOnce, fake.connections()) << "batch " << batch << " of tasks at once";
  }
  for (auto& m : messages(host))
    if (m["type"] == "task_result") { EXPECT_EQ("completed", m["payload"]["status"]) << m.dump(); }
}

// The scripted model asks for file_read although the tool was not offered. Permission is thus
// tested twice, when the tools are listed and when a call arrives. The refusal goes back to the
// model as a tool result, and the run continues to its second request.
TEST(TaskRun, WithoutFileSystemPermissionNoToolsAreOfferedOrRun) {
  test::TestHost host;
  test::FakeProvider fake;
  fake.push(ScriptedReply::json(openai_tool_call("file_read")));
  fake.push(ScriptedReply::json(openai_answer("done")));
  AgentConfig config = agent("openai", "o3-mini", {"web"});
  // A prompt given in the config is sent as it is, in place of the one built from the identity.
  config.system_prompt.content = "Be brief.";
  auto t = make_task(std::move(config), fake.url(), host.app());
  test::await(host.app().runtime().io(), t.run());
  auto reqs = fake.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ(std::string::npos, reqs[0].body.find("\"tools\"")) << reqs[0].body;
  EXPECT_NE(std::string::npos, reqs[0].body.find(R"({"content":"Be brief.","role":"system"})")) << reqs[0].body;
  // The pattern stops after the role because more members of the same message may follow, such as
  // the id of the call it answers.
  EXPECT_NE(std::string::npos,
            reqs[1].body.find(R"({"content":"Error: File system access not permitted for this agent.","role":"tool")"))
      << reqs[1].body;
}

// No budget means 50,000, but an explicit 0 stays 0. A value that does not fit is capped:
// 5,000,000,000 becomes 4,294,967,295, where plain truncation would leave 705,032,704.
TEST(TaskRun, BudgetComesFromTheConfigCappedAt32Bits) {
  const struct { std::optional<uint64_t> budget; uint32_t want; } kCases[] = {
      {std::nullopt, 50'000}, {0, 0}, {70'000, 70'000}, {5'000'000'000ULL, 4'294'967'295U}};
  for (auto& c : kCases) {
    AgentConfig config = agent("openai", "x");
    config.preferences.daily_token_budget = c.budget;
    EXPECT_EQ(c.want, runtime::TaskExecution::budget_of(config)) << c.budget.value_or(-1);
  }
}

// Prices are per 1,000 tokens, so 12,345 tokens at 0.006 cost 12.345 * 0.006 = 0.07407. Claude
// models are recognised by a part of their name, with haiku tested before opus. The match is
// case-sensitive, for models and providers alike, and what it does not recognise costs 0.005. The
// dated gpt-4o-mini name does not get the price of the plain one. Ollama is free at any count.
TEST(Cost, TablePerProviderAndModel) {
  const struct { const char* provider; const char* model; uint32_t tokens; double want; } kCases[] = {
      {"anthropic", "claude-3-haiku", 1000, 0.001},
      {"anthropic", "claude-haiku-opus", 1000, 0.001},
      {"anthropic", "claude-3-Haiku", 1000, 0.005},
      {"anthropic", "claude-sonnet-4", 1000, 0.006},
      {"anthropic", "claude-opus-4", 1000, 0.03},
      {"anthropic", "claude-2", 1000, 0.005},
      {"openai", "gpt-4o-mini", 1000, 0.0003},
      {"openai", "gpt-4o-mini-2024-07-18", 1000, 0.005},
      {"openai", "gpt-4o", 1000, 0.005},
      {"openai", "o3-mini", 1000, 0.002},
      {"google", "gemini-2.0-flash-lite", 1000, 0.0001},
      {"google", "gemini-1.5-pro", 1000, 0.005},
      {"ollama", "llama3", 123'456, 0.0},
      {"OpenAI", "gpt-4o-mini", 1000, 0.005},
      {"anthropic", "claude-sonnet", 0, 0.0},
      {"anthropic", "claude-sonnet", 12'345, 0.07407},
  };
  // Compares with a tolerance of a few units in the last place, as the products are not exact in
  // binary.
  for (auto& c : kCases) EXPECT_DOUBLE_EQ(c.want, runtime::calculate_cost(c.provider, c.model, c.tokens)) << c.provider << " " << c.model;
}

// Without a task id the whole current task is null, and the title and progress passed along are
// dropped. The quotes in the output check the escaping: the text is escaped once inside the
// envelope and has to come back unchanged after parsing.
TEST(Events, StatusWithoutTaskIdCarriesNoTask) {
  test::TestHost host;
  runtime::emit_status(host.app(), "a9", "working", "", "ignored", 40);
  runtime::emit_task_result(host.app(), "a9", "t9", "failed", "why \"quoted\"", 7, 0.5, 1234);
  auto msgs = messages(host);
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ(R"({"type":"status_update","payload":{"agentId":"a9","status":"working","currentTask":null,"tokensUsedToday":0,"costToday":0.0},"timestamp":"T"})",
            msgs[0].dump());
  // The duration reads 0 and not the 1234 passed in, because messages() overwrites it in every
  // result.
  EXPECT_EQ(R"({"type":"task_result","payload":{"taskId":"t9","agentId":"a9","status":"failed","output":"why \"quoted\"","outputType":"text","tokensUsed":7,"cost":0.5,"duration":0,"timestamp":"T"},"timestamp":"T"})",
            msgs[1].dump());
  // The event's payload is the envelope's JSON text, not an object.
  EXPECT_TRUE(host.shell().events()[0].payload.is_string());
}

}  // namespace

// The built-in engine's own cost.
//
// BM_EngineToolRound: a whole task run against the loopback fake provider (four file_write rounds, then an
// answer: five exchanges), minus the time the fake spends between holding a request and having written its reply.
// What is left is the engine's share per round: building the request body, a fresh libcurl client and its
// loopback connection, reading the reply, running the tool and emitting the status event.
// BM_RawCurlPost is the reference: a bare libcurl POST of a body of the same size to the same fake, also on a
// fresh handle, so `engine_us_per_round` / `raw_us_per_post` shows what the engine adds on top of the transport.
//
// BM_FileRead50MB: file_read of a 50 MB file (the answer is capped at 50,000 bytes) against BM_ReadWhole50MB, the
// plain read of the whole file into memory; `peak_rss_growth_mb` is the growth of the process's peak resident set
// during one call (reset through /proc/self/clear_refs before each measurement).
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "app.hpp"
#include "fixtures/await.hpp"
#include "fixtures/fake_provider.hpp"
#include "runtime.hpp"
#include "test_support.hpp"
#include "tools.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;

constexpr int kToolRounds = 4;
constexpr int kExchanges = kToolRounds + 1;

std::string tool_call_reply(int i) {
  return R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"c)" + std::to_string(i) +
         R"(","function":{"name":"file_write","arguments":"{\"path\":\"out/f)" + std::to_string(i) +
         R"(.txt\",\"content\":\"some text for the file\"}"}}]}}],"usage":{"total_tokens":100}})";
}

runtime::TaskExecution make_task(App& app, const std::string& url) {
  runtime::TaskExecution t;
  t.config.identity = {"bench", "Ada", "Research", "Analyst", "Lab"};
  t.config.model = {"openai", "gpt-4o-mini"};
  t.config.preferences.tools = {"file_system"};
  t.agent_id = "bench";
  t.task_id = "t1";
  t.task_title = "Write files";
  t.task_description = "Write four files, then say so.";
  t.app = &app;
  t.api_key = util::SecureString("sk-bench");
  auto& s = t.provider_settings;
  s.openai = url;
  s.hosted_https_only = false;
  return t;
}

void BM_EngineToolRound(benchmark::State& st) {
  test::TestHost host;
  test::FakeProvider fake;
  double engine_ns = 0;
  size_t last_body = 0;
  for (auto _ : st) {
    st.PauseTiming();
    for (int i = 0; i < kToolRounds; ++i) fake.push(ScriptedReply::json(tool_call_reply(i)));
    fake.push(ScriptedReply::json(R"({"choices":[{"message":{"content":"Done."}}],"usage":{"total_tokens":50}})"));
    auto task = make_task(host.app(), fake.url());
    auto fake_before = fake.busy_time();
    st.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    test::await(host.app().runtime().io(), task.run());
    auto total = std::chrono::steady_clock::now() - start;
    engine_ns += std::chrono::duration<double, std::nano>(total - (fake.busy_time() - fake_before)).count();
  }
  last_body = fake.requests().back().body.size();
  st.counters["engine_us_per_round"] = engine_ns / 1e3 / static_cast<double>(st.iterations() * kExchanges);
  st.counters["last_request_bytes"] = static_cast<double>(last_body);
}
BENCHMARK(BM_EngineToolRound)->Unit(benchmark::kMillisecond)->Iterations(200);

// The parts of a round on their own: one exchange with a conversation of the size the run ends with, and one
// file_write tool call.
void BM_ChatExchange(benchmark::State& st) {
  test::FakeProvider fake;
  llm_client::LlmConfig config{"openai", "gpt-4o-mini", util::SecureString("sk-bench"), std::nullopt, {}};
  config.settings.openai = fake.url();
  config.settings.hosted_https_only = false;
  std::vector<llm_client::Message> conversation{{llm_client::Message::System{"You are Ada."}},
                                                {llm_client::Message::User{"Task: Write files"}}};
  for (int i = 0; i < kToolRounds; ++i) {
    tools::ToolCallRequest call{"c" + std::to_string(i), "file_write", {{"path", "out/f.txt"}, {"content", "text"}}};
    conversation.push_back({llm_client::Message::Assistant{"", call}});
    conversation.push_back({llm_client::Message::ToolResult{call.id, "File written: out/f.txt"}});
  }
  const auto defs = tools::tool_definitions();
  test::IoThread io;
  double ns = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fake.push(ScriptedReply::json(tool_call_reply(0)));
    auto fake_before = fake.busy_time();
    st.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(io.await(config.chat(conversation, defs)));
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start -
                                                   (fake.busy_time() - fake_before))
              .count();
  }
  st.counters["chat_us_per_exchange"] = ns / 1e3 / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ChatExchange)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_FileWriteTool(benchmark::State& st) {
  test::TempDir home;
  test::ScopedHome scoped(home.path());
  tools::ToolCallRequest call{"id", "file_write", {{"path", "out/f1.txt"}, {"content", "some text for the file"}}};
  for (auto _ : st) benchmark::DoNotOptimize(tools::execute_tool(call, "bench", {"file_system"}));
}
BENCHMARK(BM_FileWriteTool)->Unit(benchmark::kMicrosecond);

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_RawCurlPost(benchmark::State& st) {
  test::FakeProvider fake;
  const std::string url = fake.url() + "/v1/chat/completions";
  const std::string body(3000, 'x');  // about the size of the engine's later requests (see last_request_bytes)
  double ns = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fake.push(ScriptedReply::json(tool_call_reply(0)));
    auto fake_before = fake.busy_time();
    st.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start -
                                                   (fake.busy_time() - fake_before))
              .count();
  }
  st.counters["raw_us_per_post"] = ns / 1e3 / static_cast<double>(st.iterations());
}
BENCHMARK(BM_RawCurlPost)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// ---- file_read of a large file

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  return -1;
}

// Peak RSS growth of one call of `fn`, in MB.
template <class F>
double peak_growth_mb(F&& fn) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
  long before = status_kb("VmRSS:");
  fn();
  return static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
}

struct BigFile {
  test::TempDir home;
  test::ScopedHome scoped{home.path()};
  fs::path path;
  BigFile() {
    auto r = tools::resolve_workspace_path("bench", "big.txt");
    path = *r;
    std::ofstream out(path, std::ios::binary);
    std::string line(999, 'a');
    line += '\n';
    for (int i = 0; i < 50'000; ++i) out << line;
  }
};

void BM_FileRead50MB(benchmark::State& st) {
  BigFile big;
  tools::ToolCallRequest call{"id", "file_read", {{"path", "big.txt"}}};
  std::string answer;
  for (auto _ : st) answer = tools::execute_tool(call, "bench", {"file_system"});
  st.counters["answer_bytes"] = static_cast<double>(answer.size());
  st.counters["peak_rss_growth_mb"] = peak_growth_mb([&] { answer = tools::execute_tool(call, "bench", {"file_system"}); });
}
BENCHMARK(BM_FileRead50MB)->Unit(benchmark::kMillisecond);

void BM_ReadWhole50MB(benchmark::State& st) {
  BigFile big;
  size_t n = 0;
  for (auto _ : st) n = util::read_file(big.path)->size();
  st.counters["bytes"] = static_cast<double>(n);
  st.counters["peak_rss_growth_mb"] = peak_growth_mb([&] { n = util::read_file(big.path)->size(); });
}
BENCHMARK(BM_ReadWhole50MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

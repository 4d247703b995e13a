// The built-in engine's own cost.
//
// BM_EngineToolRound: a whole task run against the loopback fake provider (four file_write rounds, then an
// answer: five exchanges), minus the time the fake spends between holding a request and having written its reply.
// What is left is the engine's share per round: building the request body, the exchange over the connection the
// previous round left open, reading the reply, running the tool and emitting the status event; `connections` is
// how many the fake accepted over the whole benchmark (one, when they are reused).
// BM_ChatExchange: one exchange alone, alternating with the reference, a bare libcurl client that keeps its handle
// and connection and POSTs the same bytes to the same fake; `engine_over_raw` is what the engine costs on top of
// the transport, as a ratio.
//
// BM_FileRead50MB: file_read of a 50 MB file (the answer is capped at 50,000 bytes) against BM_ReadWhole50MB, the
// plain read of the whole file into memory; `peak_rss_growth_mb` is the growth of the process's peak resident set
// during one call (reset through /proc/self/clear_refs before each measurement).
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "host/app.hpp"
#include "fixtures/await.hpp"
#include "fixtures/fake_provider.hpp"
#include "engine/runtime.hpp"
#include "test_support.hpp"
#include "engine/tools.hpp"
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
  st.counters["connections"] = static_cast<double>(fake.connections());
  st.counters["engine_us_per_round"] = engine_ns / 1e3 / static_cast<double>(st.iterations() * kExchanges);
  st.counters["last_request_bytes"] = static_cast<double>(last_body);
}
BENCHMARK(BM_EngineToolRound)->Unit(benchmark::kMillisecond)->Iterations(200);

// The transport reference: a bare libcurl client that keeps its easy handle, and with it its connection, between
// POSTs, as the engine's client keeps its connections. It sends the same bytes the engine's exchange sent.
class RawCurlClient {
 public:
  RawCurlClient(const std::string& url, const test::RecordedRequest& like) : body_(like.body) {
    for (auto& [name, value] : like.headers)
      if (name == "content-type" || name == "authorization") headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(c_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c_, CURLOPT_PROXY, "");
    curl_easy_setopt(c_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(c_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(c_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(c_, CURLOPT_WRITEFUNCTION, &RawCurlClient::collect);
    curl_easy_setopt(c_, CURLOPT_WRITEDATA, &reply_);
  }
  ~RawCurlClient() {
    curl_easy_cleanup(c_);
    curl_slist_free_all(headers_);
  }
  RawCurlClient(const RawCurlClient&) = delete;
  RawCurlClient& operator=(const RawCurlClient&) = delete;

  // One POST; the reply's body, or "" when it failed.
  const std::string& post() {
    reply_.clear();
    if (curl_easy_perform(c_) != CURLE_OK) reply_.clear();
    return reply_;
  }

 private:
  static size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  CURL* c_ = curl_easy_init();
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string reply_;
};

// Nanoseconds `fn` took, less the time the fake spent holding its request meanwhile.
template <class F>
double outside_fake_ns(const test::FakeProvider& fake, F&& fn) {
  auto fake_before = fake.busy_time();
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start -
                                                  (fake.busy_time() - fake_before))
      .count();
}

// One exchange with a conversation of the size the run ends with, against the raw client posting the same bytes
// to the same fake. The two alternate, so a loaded machine slows both alike; `engine_over_raw` is their ratio.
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
  fake.push(ScriptedReply::json(tool_call_reply(0)));
  if (!io.await(config.chat(conversation, defs))) return st.SkipWithError("the engine's exchange failed");
  RawCurlClient raw(fake.url() + fake.requests().back().target, fake.requests().back());
  fake.push(ScriptedReply::json(tool_call_reply(0)));
  if (raw.post().empty()) return st.SkipWithError("the raw POST failed");

  double engine_ns = 0, raw_ns = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fake.push(ScriptedReply::json(tool_call_reply(0)));
    fake.push(ScriptedReply::json(tool_call_reply(0)));
    st.ResumeTiming();
    engine_ns += outside_fake_ns(fake, [&] { benchmark::DoNotOptimize(io.await(config.chat(conversation, defs))); });
    raw_ns += outside_fake_ns(fake, [&] { benchmark::DoNotOptimize(raw.post()); });
  }
  auto n = static_cast<double>(st.iterations());
  st.counters["chat_us_per_exchange"] = engine_ns / 1e3 / n;
  st.counters["raw_us_per_post"] = raw_ns / 1e3 / n;
  st.counters["engine_over_raw"] = engine_ns / raw_ns;
  st.counters["connections"] = static_cast<double>(fake.connections());
}
BENCHMARK(BM_ChatExchange)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_FileWriteTool(benchmark::State& st) {
  test::TempDir home;
  test::ScopedHome scoped(home.path());
  tools::ToolCallRequest call{"id", "file_write", {{"path", "out/f1.txt"}, {"content", "some text for the file"}}};
  for (auto _ : st) benchmark::DoNotOptimize(tools::execute_tool(call, "bench", {"file_system"}));
}
BENCHMARK(BM_FileWriteTool)->Unit(benchmark::kMicrosecond);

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

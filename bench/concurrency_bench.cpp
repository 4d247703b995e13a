// Many agent tasks at once against an instant provider, beside bare libcurl doing the same exchanges.
//
// BM_ConcurrentTasks/N, one iteration = two batches of N against the same fake provider:
//   host  N task runs started at once on the host core (test::TestHost: the real runtime, HTTP client and
//         events), each one exchange (an OpenAI chat that the provider answers at once) and then its result and
//         status events, until the last run has ended;
//   curl  the same N requests, byte for byte, made with bare libcurl: one multi handle driven by curl_multi_poll
//         on this thread.
// Counters, per batch: wall time per task (`host_us_per_task`, `curl_us_per_task`), this process's CPU time per
// task (`host_cpu_us_per_task`, `curl_cpu_us_per_task`; the fake provider runs in a child process, so its work is
// not counted), the ratios host / curl of both (`wall_ratio`, `cpu_ratio`), and the process's peak thread count
// during the host batch (`host_peak_threads`; the host's threads are fixed: main plus the runtime's 4 workers and
// 8 blocking threads) beside the threads either batch added to the idle process (`host_added_threads`,
// `curl_added_threads`).
//
// Both keep their connections between batches (the provider keeps them alive), so from the second iteration on
// neither pays for connecting.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <curl/curl.h>

#include "host/app.hpp"
#include "engine/llm_client_wire.hpp"
#include "engine/runtime.hpp"
#include "test_support.hpp"
#include "util/async_runtime.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kReply = R"({"choices":[{"message":{"content":"Done."}}],"usage":{"total_tokens":50}})";

// ---- The provider: a child process answering every request at once, on kept-alive connections.

asio::awaitable<void> serve_connection(tcp::socket s) {
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kReply.size()) + "\r\n\r\n" + kReply;
  std::string buf;
  try {
    for (;;) {
      size_t head = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", asio::use_awaitable);
      size_t length = 0;
      for (const char* name : {"Content-Length: ", "content-length: "})
        if (auto at = buf.find(name); at != std::string::npos && at < head)
          length = std::stoul(buf.substr(at + std::strlen(name)));
      if (buf.size() < head + length)
        co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(head + length - buf.size()),
                                  asio::use_awaitable);
      buf.erase(0, head + length);
      co_await asio::async_write(s, asio::buffer(response), asio::use_awaitable);
    }
  } catch (const std::exception&) {
    // the client closed the connection
  }
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
    s.set_option(tcp::no_delay(true));
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(s)), asio::detached);
  }
}

struct Provider {
  pid_t pid = -1;
  std::string url;

  // Forks before any thread exists; the child serves until it is killed.
  Provider() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      asio::io_context io;
      tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
      acceptor.listen(4096);
      unsigned short port = acceptor.local_endpoint().port();
      (void)!::write(fds[1], &port, sizeof port);
      ::close(fds[1]);
      asio::co_spawn(io, accept_all(acceptor), asio::detached);
      io.run();
      ::_exit(0);
    }
    ::close(fds[1]);
    unsigned short port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port) std::abort();
    ::close(fds[0]);
    url = "http://127.0.0.1:" + std::to_string(port);
  }
  ~Provider() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

Provider* g_provider = nullptr;

// ---- Measuring

double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int thread_count() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return 0;
}

struct Batch {
  double wall_s = 0;
  double cpu_s = 0;
  int peak_threads = 0;
};

// ---- The host's side

runtime::TaskExecution make_task(App& app, int i) {
  runtime::TaskExecution t;
  t.config.identity = {"bench", "Ada", "Research", "Analyst", "Lab"};
  t.config.model = {"openai", "gpt-4o-mini"};
  t.agent_id = "bench";
  t.task_id = "t" + std::to_string(i);
  t.task_title = "Write";
  t.task_description = "Say hi";
  t.app = &app;
  t.api_key = util::SecureString("sk-bench");
  t.provider_settings.openai = g_provider->url;
  t.provider_settings.hosted_https_only = false;
  return t;
}

struct Countdown {
  std::mutex mu;
  std::condition_variable cv;
  int left = 0;  // Guarded by mu.
};

asio::awaitable<void> run_and_count(std::shared_ptr<runtime::TaskExecution> task, Countdown* done) {
  co_await task->run();
  std::lock_guard lock(done->mu);
  if (--done->left == 0) done->cv.notify_all();
}

Batch host_batch(test::TestHost& host, int n) {
  std::vector<std::shared_ptr<runtime::TaskExecution>> tasks;
  for (int i = 0; i < n; ++i) tasks.push_back(std::make_shared<runtime::TaskExecution>(make_task(host.app(), i)));
  Countdown done;
  done.left = n;
  Batch b;
  double cpu = cpu_seconds();
  auto start = Clock::now();
  for (auto& t : tasks) host.app().runtime().spawn(run_and_count(t, &done));
  std::unique_lock lock(done.mu);
  while (done.left > 0) {
    done.cv.wait_for(lock, std::chrono::milliseconds(1));
    b.peak_threads = std::max(b.peak_threads, thread_count());
  }
  b.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  b.cpu_s = cpu_seconds() - cpu;
  return b;
}

// ---- Bare libcurl: the same requests

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

struct BareCurl {
  CURLM* multi = curl_multi_init();
  llm_client::wire::HttpRequest request;
  std::string url;
  std::vector<std::string> headers;

  BareCurl() {
    llm_client::LlmConfig config{"openai", "gpt-4o-mini", util::SecureString("sk-bench"), std::nullopt, {}};
    config.settings.openai = g_provider->url;
    config.settings.hosted_https_only = false;
    std::vector<llm_client::Message> conversation{{llm_client::Message::System{"You are Ada, a Analyst. Research"}},
                                                  {llm_client::Message::User{"Task: Write\n\nSay hi"}}};
    request = llm_client::wire::chat_request(llm_client::wire::Form::OpenAi, config, conversation, {});
    url = std::string(request.url.view());
    for (auto& h : request.headers) headers.emplace_back(h.view());
    headers.emplace_back("Expect:");
  }
  ~BareCurl() { curl_multi_cleanup(multi); }

  Batch batch(int n) {
    Batch b;
    double cpu = cpu_seconds();
    auto start = Clock::now();
    std::vector<CURL*> easies;
    curl_slist* list = nullptr;
    for (auto& h : headers) list = curl_slist_append(list, h.c_str());
    for (int i = 0; i < n; ++i) {
      CURL* c = curl_easy_init();
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
      curl_multi_add_handle(multi, c);
      easies.push_back(c);
    }
    int running = n;
    while (running > 0) {
      curl_multi_perform(multi, &running);
      if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
      b.peak_threads = std::max(b.peak_threads, thread_count());
    }
    for (CURL* c : easies) {
      curl_multi_remove_handle(multi, c);
      curl_easy_cleanup(c);
    }
    curl_slist_free_all(list);
    b.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
    b.cpu_s = cpu_seconds() - cpu;
    return b;
  }
};

void BM_ConcurrentTasks(benchmark::State& st) {
  static test::TestHost host;
  static BareCurl curl;
  const int n = static_cast<int>(st.range(0));
  const int idle = thread_count();
  Batch h_sum, c_sum;
  int peak = 0, c_peak = 0;
  for (auto _ : st) {
    Batch h = host_batch(host, n);
    Batch c = curl.batch(n);
    h_sum.wall_s += h.wall_s;
    h_sum.cpu_s += h.cpu_s;
    c_sum.wall_s += c.wall_s;
    c_sum.cpu_s += c.cpu_s;
    peak = std::max(peak, h.peak_threads);
    c_peak = std::max(c_peak, c.peak_threads);
  }
  const double tasks = static_cast<double>(st.iterations()) * n;
  st.counters["host_us_per_task"] = h_sum.wall_s * 1e6 / tasks;
  st.counters["curl_us_per_task"] = c_sum.wall_s * 1e6 / tasks;
  st.counters["wall_ratio"] = h_sum.wall_s / c_sum.wall_s;
  st.counters["host_cpu_us_per_task"] = h_sum.cpu_s * 1e6 / tasks;
  st.counters["curl_cpu_us_per_task"] = c_sum.cpu_s * 1e6 / tasks;
  st.counters["cpu_ratio"] = h_sum.cpu_s / c_sum.cpu_s;
  st.counters["host_peak_threads"] = peak;
  st.counters["host_added_threads"] = peak - idle;
  st.counters["curl_added_threads"] = c_peak - idle;
}
BENCHMARK(BM_ConcurrentTasks)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // A thousand connections on each side, the provider's and ours, need more descriptors than the usual 1024.
  rlimit fds{};
  ::getrlimit(RLIMIT_NOFILE, &fds);
  fds.rlim_cur = fds.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &fds);
  Provider provider;
  g_provider = &provider;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

#include "util/http.hpp"

#include <atomic>
#include <memory>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "fixtures/await.hpp"
#include "fixtures/fake_provider.hpp"

namespace {

using test::ScriptedReply;
using util::http::PostRequest;
using util::http::PostResult;

PostRequest post_to(const std::string& url) {
  PostRequest r;
  r.url = url + "/x";
  r.https_only = false;
  r.body = "{}";
  r.headers = {"content-type: application/json"};
  return r;
}

PostResult post_and_wait(boost::asio::io_context& io, PostRequest r) {
  std::promise<PostResult> p;
  util::http::async_post(io.get_executor(), std::move(r), [&](PostResult out) { p.set_value(std::move(out)); });
  return p.get_future().get();
}

// Sends `n` requests at once and waits for all of them; returns how many came back 200.
size_t post_burst(boost::asio::io_context& io, const std::string& url, size_t n) {
  std::vector<std::future<PostResult>> outs;
  for (size_t i = 0; i < n; ++i) {
    auto p = std::make_shared<std::promise<PostResult>>();
    outs.push_back(p->get_future());
    util::http::async_post(io.get_executor(), post_to(url), [p](PostResult r) { p->set_value(std::move(r)); });
  }
  size_t ok = 0;
  for (auto& f : outs) {
    PostResult r = f.get();
    ok += r && r->status == 200;
  }
  return ok;
}

// One io thread carries many requests at once: none of them holds it while it waits on its server.
TEST(HttpClient, ManyRequestsWaitAtOnceOnOneThread) {
  constexpr size_t kRequests = 64;
  test::FakeProvider fake;
  for (size_t i = 0; i < kRequests; ++i) fake.push(ScriptedReply::held(R"({"ok":true})"));
  test::IoThread io;
  std::atomic<size_t> ok{0}, done{0};
  for (size_t i = 0; i < kRequests; ++i)
    util::http::async_post(io.io().get_executor(), post_to(fake.url()), [&](PostResult r) {
      if (r && r->status == 200 && r->body == R"({"ok":true})") ++ok;
      ++done;
    });
  ASSERT_TRUE(fake.wait_requests(kRequests)) << fake.requests().size() << " of " << kRequests << " arrived";
  EXPECT_EQ(0u, done.load());
  EXPECT_EQ(kRequests, util::http::Client::of(io.io().get_executor()).in_flight());
  fake.release();
  for (int i = 0; i < 6000 && done.load() < kRequests; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(kRequests, ok.load());
  EXPECT_EQ(0u, util::http::Client::of(io.io().get_executor()).in_flight());
}

// A context that ends with requests under way drops them: their handlers are destroyed, never called.
TEST(HttpClient, EndingTheContextDropsRequestsUnderWay) {
  test::FakeProvider fake;
  fake.push(ScriptedReply::hang());
  fake.push(ScriptedReply::hang());
  auto called = std::make_shared<std::atomic<int>>(0);
  auto dropped = std::make_shared<int>(0);
  {
    test::IoThread io;
    for (int i = 0; i < 2; ++i)
      util::http::async_post(io.io().get_executor(), post_to(fake.url()), [called, dropped](PostResult) { ++*called; });
    ASSERT_TRUE(fake.wait_requests(2));
  }
  EXPECT_EQ(0, called->load());
  EXPECT_EQ(1, dropped.use_count());  // both handlers, and the copies they held, are gone
}

TEST(HttpClient, RefusedSchemeAndClosedPort) {
  test::IoThread io;
  auto ex = io.io().get_executor();
  PostRequest https_only = post_to(test::FakeProvider::closed_port_url());
  https_only.https_only = true;
  const struct { const char* name; PostRequest req; util::http::Failure::Kind kind; } kCases[] = {
      {"plain http where only https is allowed", https_only, util::http::Failure::Kind::Refused},
      {"nothing listens", post_to(test::FakeProvider::closed_port_url()), util::http::Failure::Kind::Connect},
  };
  for (auto& c : kCases) {
    std::promise<PostResult> p;
    util::http::async_post(ex, c.req, [&](PostResult r) { p.set_value(std::move(r)); });
    PostResult r = p.get_future().get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(c.kind, r.error().kind) << c.name << ": " << r.error().text;
    EXPECT_EQ(std::string::npos, r.error().text.find("127.0.0.1")) << c.name;
  }
}

// Requests one after another share one connection. A connection the server closed, with its reply or later while
// it sat idle, is not a failure: the next request opens a new one.
TEST(HttpClient, ReusesAConnectionUntilTheServerClosesIt) {
  test::FakeProvider fake;
  test::IoThread io;
  const struct {
    const char* name;
    bool keep_alive;
    bool close_idle_first;
    size_t connections_after;
  } kSteps[] = {
      {"first request", true, false, 1},
      {"second request", true, false, 1},
      {"third request", true, false, 1},
      {"after the server closed the idle connection", true, true, 2},
      {"and again on the new one", true, false, 2},
      {"server without keep-alive", false, false, 2},
      {"the connection it closed is not reused", false, false, 3},
      {"keep-alive back on", true, false, 4},
      {"kept", true, false, 4},
  };
  for (auto& s : kSteps) {
    fake.set_keep_alive(s.keep_alive);
    if (s.close_idle_first) { ASSERT_TRUE(fake.close_idle()) << s.name; }
    fake.push(ScriptedReply::json(R"({"ok":true})"));
    PostResult r = post_and_wait(io.io(), post_to(fake.url()));
    ASSERT_TRUE(r) << s.name << ": " << r.error().text;
    EXPECT_EQ(200, r->status) << s.name;
    EXPECT_EQ(R"({"ok":true})", r->body) << s.name;
    EXPECT_EQ(s.connections_after, fake.connections()) << s.name;
  }
}

// Requests at once take one connection each, and later bursts of as many reuse those connections.
TEST(HttpClient, ConcurrentRequestsOpenNoMoreConnectionsThanWereInFlight) {
  constexpr size_t kAtOnce = 8;
  test::FakeProvider fake;
  test::IoThread io;
  for (int burst = 0; burst < 3; ++burst) {
    // Held replies keep the whole burst in flight at once.
    for (size_t i = 0; i < kAtOnce; ++i) fake.push(ScriptedReply::held(R"({"ok":true})"));
    std::future<size_t> ok = std::async(std::launch::async, [&] { return post_burst(io.io(), fake.url(), kAtOnce); });
    EXPECT_TRUE(fake.wait_requests((burst + 1) * kAtOnce)) << "burst " << burst;
    fake.release();
    EXPECT_EQ(kAtOnce, ok.get()) << "burst " << burst;
    EXPECT_EQ(kAtOnce, fake.connections()) << "burst " << burst;
  }
}

}  // namespace

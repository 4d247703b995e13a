// In-process dispatch of a synchronous command: argument reading and the answer, without a shell in between.
#include <benchmark/benchmark.h>

#include "host/app.hpp"
#include "host/lib.hpp"
#include "host/lib_dispatch.hpp"
#include "test_support.hpp"

namespace {

void BM_DispatchSyncCommand(benchmark::State& st) {
  test::TestHost host;
  lib::CommandTable table;
  // A command shaped like the store's writes: three arguments of three kinds, a small result.
  table.add_sync("bench_cmd", [](lib::Args& a, App&) -> lib::CommandResult {
    auto id = a.text("timesheetId");
    auto tasks = a.integer("tasks");
    auto cost = a.number("cost");
    if (a.failure()) return util::Err(*a.failure());
    return util::OrderedJson(id.size() + tasks + static_cast<int64_t>(cost));
  });
  const util::Json body = util::Json::parse(R"({"timesheetId":"c7b2ca00-687e-4816-8001-687ec7b2ca00","tasks":3,"cost":0.25})");
  util::OrderedJson last;
  for (auto _ : st) {
    shell::CommandRequest req{"bench_cmd", body, [&](shell::Answer a) { last = std::move(*a).document(); }};
    lib::dispatch_command(table, host.app(), req);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_DispatchSyncCommand);

void BM_DispatchGetAppVersion(benchmark::State& st) {
  test::TestHost host;
  const lib::CommandTable table = lib::build_command_table();
  util::OrderedJson last;
  for (auto _ : st) {
    shell::CommandRequest req{"get_app_version", util::Json::object(), [&](shell::Answer a) { last = std::move(*a).document(); }};
    lib::dispatch_command(table, host.app(), req);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_DispatchGetAppVersion);

}  // namespace

BENCHMARK_MAIN();

// Vault costs: unlock against its floor (one bare PBKDF2-HMAC-SHA256 derivation of the same iteration count), and
// a key store with 50 keys in the vault.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "data/vault.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A scratch directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quiskon-bench-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

double pbkdf2_seconds() {
  const std::string pass = "benchmark passphrase", salt(16, 's');
  unsigned char out[32];
  auto t0 = Clock::now();
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    16, 100000, EVP_sha256(), 32, out);
  benchmark::DoNotOptimize(out);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_Pbkdf2Floor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pbkdf2_seconds());
}
BENCHMARK(BM_Pbkdf2Floor)->Unit(benchmark::kMillisecond);

void BM_VaultUnlock(benchmark::State& state) {
  ScratchDir dir;
  const util::SecureString pass("benchmark passphrase");
  VaultManager v(dir.path() / "vault.enc");
  if (!v.create(pass)) state.SkipWithError("create failed");
  for (int i = 0; i < 5; ++i) (void)v.store_key("p" + std::to_string(i), util::SecureString("sk-0123456789abcdef"), "");
  // The floor is measured beside every unlock, so that load on the machine weighs on both alike.
  double floor = 0, total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    floor += pbkdf2_seconds();
    state.ResumeTiming();
    auto t0 = Clock::now();
    if (!v.unlock(pass)) state.SkipWithError("unlock failed");
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["floor_ms"] = floor * 1e3 / static_cast<double>(state.iterations());
  state.counters["ratio_to_pbkdf2"] = total / floor;
}
BENCHMARK(BM_VaultUnlock)->Unit(benchmark::kMillisecond);

void BM_VaultStoreKeyWith50Keys(benchmark::State& state) {
  ScratchDir dir;
  VaultManager v(dir.path() / "vault.enc");
  if (!v.create(util::SecureString("benchmark passphrase"))) state.SkipWithError("create failed");
  const util::SecureString key("sk-ant-api03-0123456789abcdefghijklmnopqrstuvwxyz");
  for (int i = 0; i < 50; ++i) (void)v.store_key("provider-" + std::to_string(i), key, "label");
  int n = 0;
  for (auto _ : state) {
    // Replaces one of the 50, so the vault keeps its size.
    if (!v.store_key("provider-" + std::to_string(n++ % 50), key, "label")) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_VaultStoreKeyWith50Keys)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

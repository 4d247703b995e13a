#include "updater.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "updater_minisign.hpp"
#include "util/paths.hpp"

namespace {

TEST(Updater, VersionComparison) {
  const struct { const char* candidate; bool newer; } kCases[] = {
      {"0.2.0", true}, {"0.1.1", true}, {"1.0.0", true}, {"v0.2.0", true}, {"0.1.0", false}, {"0.0.9", false},
      {"0.1.0-beta", false}, {"0.10.0", true}, {"0.2", false}, {"x.y.z", false}, {"", false},
  };
  for (auto& c : kCases) EXPECT_EQ(c.newer, updater::is_newer(c.candidate, "0.1.0")) << c.candidate;
  EXPECT_TRUE(updater::is_newer("0.2.0", "0.2.0-rc.1"));
}

TEST(Updater, DateForm) {
  const struct { const char* in; const char* out; } kCases[] = {
      {"2026-12-01T09:05:03Z", "2026-12-01 9:05:03.0 +00:00:00"},
      {"2026-12-01T19:05:03.250Z", "2026-12-01 19:05:03.25 +00:00:00"},
      {"2026-12-01T00:00:00.123456789+02:00", "2026-12-01 0:00:00.123456789 +02:00:00"},
      {"2026-12-01T00:00:00-05:30", "2026-12-01 0:00:00.0 -05:30:00"},
  };
  for (auto& c : kCases) EXPECT_EQ(std::optional<std::string>(c.out), updater::format_date(c.in)) << c.in;
  for (auto bad : {"", "yesterday", "2026-12-01", "2026-12-01T00:00:00"}) EXPECT_FALSE(updater::format_date(bad)) << bad;
}

TEST(Updater, ProgressPercent) {
  const struct { uint64_t received; std::optional<uint64_t> announced; int want; } kCases[] = {
      {0, 100, 0}, {50, 100, 50}, {99, 100, 99}, {100, 100, 100}, {150, 100, 100}, {10, std::nullopt, 0}, {10, 0, 0},
      {1, 3, 33},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, updater::progress_percent(c.received, c.announced)) << c.received;
}

TEST(Updater, SignedVersionAndManifest) {
  EXPECT_EQ(std::optional<std::string>("0.2.0"), updater::signed_version("quiskon version:0.2.0 file:x"));
  EXPECT_FALSE(updater::signed_version("quiskon subversion:0.2.0"));
  auto m = updater::parse_manifest(
      R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"c2ln"}}})", "linux-x86_64");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ("0.3.0", m->version);
  EXPECT_FALSE(m->notes);
  EXPECT_EQ("the release has no build for linux-riscv64",
            updater::parse_manifest(R"({"version":"1.0.0","platforms":{}})", "linux-riscv64").error());
  EXPECT_FALSE(updater::parse_manifest("not json", "linux-x86_64"));
}

TEST(Updater, MinisignVerification) {
  test::TempDir dir;
  auto run = [&](const std::string& cmd) { return std::system(("cd " + dir.path().string() + " && " + cmd + " >/dev/null 2>&1").c_str()); };
  ASSERT_EQ(0, run("minisign -G -W -p k.pub -s k.key && minisign -G -W -p o.pub -s o.key"));
  std::ofstream(dir.path() / "f") << "the new build";
  ASSERT_EQ(0, run("minisign -S -s k.key -m f -t 'quiskon version:0.2.0' -x f.sig"));
  auto key = updater::minisign::parse_public_key(*util::read_file(dir.path() / "k.pub"));
  auto other = updater::minisign::parse_public_key(*util::read_file(dir.path() / "o.pub"));
  auto sig = updater::minisign::parse_signature(*util::read_file(dir.path() / "f.sig"));
  ASSERT_TRUE(key && other && sig);
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ("quiskon version:0.2.0", sig->trusted_comment);
  EXPECT_TRUE(updater::minisign::verify(*key, *sig, "the new build"));
  EXPECT_EQ("signature does not match the update", updater::minisign::verify(*key, *sig, "the new bui1d").error());
  EXPECT_EQ("signature was made with another key", updater::minisign::verify(*other, *sig, "the new build").error());
  auto forged = *sig;
  forged.trusted_comment = "quiskon version:9.9.9";
  EXPECT_EQ("trusted comment signature does not match", updater::minisign::verify(*key, forged, "the new build").error());
  // The configured key is the Base64 of the key file: 152 characters for minisign's two lines.
  auto shipped = updater::minisign::parse_public_key(
      *util::read_file(std::filesystem::path(QUISKON_FIXTURES_DIR) / ".." / ".." / "config" / "update-key.pub"));
  EXPECT_TRUE(shipped);
  EXPECT_FALSE(updater::minisign::parse_public_key("bm90IGEga2V5"));
}

}  // namespace

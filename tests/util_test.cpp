#include "util/rfc3339.hpp"
#include "util/utf8.hpp"
#include "util/paths.hpp"
#include "util/json.hpp"
#include "util/os_error.hpp"
#include "util/secure_string.hpp"

#include <cerrno>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

util::SystemTime at(long long secs, long long nanos) { return util::SystemTime(seconds(secs)) + nanoseconds(nanos); }

TEST(Rfc3339, FractionOnlyWhenNotZeroWithFewestDigits) {
  const struct { long long nanos; const char* want; } kCases[] = {
      {0, "2025-01-01T00:00:00+00:00"},
      {123'000'000, "2025-01-01T00:00:00.123+00:00"},
      {123'456'000, "2025-01-01T00:00:00.123456+00:00"},
      {123'456'789, "2025-01-01T00:00:00.123456789+00:00"},
      {1'000, "2025-01-01T00:00:00.000001+00:00"},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, util::rfc3339(at(1735689600, c.nanos))) << c.nanos;
  EXPECT_EQ("2025-01-01", util::utc_date(at(1735689600, 5)));
  EXPECT_EQ("2024-12-31T23:59:59Z", util::utc_seconds_z(at(1735689599, 999'999'999)));
}

TEST(Utf8, ValidateCutAndLossy) {
  EXPECT_TRUE(util::is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  const char* kBad[] = {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (auto b : kBad) EXPECT_FALSE(util::is_valid_utf8(b)) << b;
  // "é" is two bytes: a cut inside it moves back to the boundary before it.
  EXPECT_EQ("a", util::cut_at_char_boundary("a\xC3\xA9", 2));
  EXPECT_EQ("a\xC3\xA9", util::cut_at_char_boundary("a\xC3\xA9", 3));
  EXPECT_EQ("ok\xEF\xBF\xBD!", util::utf8_lossy("ok\xFF!"));
  EXPECT_EQ("\xEF\xBF\xBD" "a", util::utf8_lossy("\xE2\x82" "a"));
}

TEST(Paths, InvalidPathComponents) {
  const struct { std::string id; bool ok; } kCases[] = {
      {"agent-1", true}, {"a.b", true}, {"..x", true}, {"", false}, {"/abs", false}, {"a/b", false},
      {"a\\b", false}, {"..", false}, {std::string("a\0b", 3), false},
  };
  for (auto& c : kCases) EXPECT_EQ(c.ok, util::is_safe_path_component(c.id)) << c.id;
}

TEST(Paths, TildeAndHome) {
  test::TempDir home;
  test::ScopedHome h(home.path());
  EXPECT_EQ(home.path() / ".quiskon", util::resolve_tilde("~/.quiskon"));
  EXPECT_EQ(home.path(), util::resolve_tilde("~"));
  EXPECT_EQ(std::filesystem::path("/x/~"), util::resolve_tilde("/x/~"));
  EXPECT_EQ(std::filesystem::path("~user/x"), util::resolve_tilde("~user/x"));
}

TEST(Paths, AtomicWriteReplacesWholeAndSetsModeFirst) {
  test::TempDir dir;
  auto target = dir.path() / "f", tmp = dir.path() / "f.tmp";
  ASSERT_TRUE(util::write_file_atomic(target, tmp, "one", 0600));
  ASSERT_TRUE(util::write_file_atomic(target, tmp, "two", 0600));
  EXPECT_EQ("two", *util::read_file(target));
  EXPECT_FALSE(std::filesystem::exists(tmp));
  struct stat st{};
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // A target directory that cannot be written fails with its errno and leaves no tmp file.
  auto r = util::write_file_atomic(dir.path() / "missing" / "f", dir.path() / "missing" / "f.tmp", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(ENOENT, r.error());
}

TEST(OsError, DisplayAndDebugForms) {
  EXPECT_EQ("No such file or directory (os error 2)", util::os_error(ENOENT));
  EXPECT_EQ("Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }", util::os_error_debug(EACCES));
}

TEST(Serde, DescribesValuesAsTheMessagesNameThem) {
  const struct { const char* json; const char* want; } kCases[] = {
      {"null", "null"}, {"true", "boolean `true`"}, {"5", "integer `5`"}, {"-5", "integer `-5`"},
      {"5.0", "floating point `5.0`"}, {"1e3", "floating point `1000.0`"}, {"2.5", "floating point `2.5`"},
      {"\"a\\\"b\"", "string \"a\\\"b\""}, {"[1]", "sequence"}, {"{}", "map"},
      {"18446744073709551615", "integer `18446744073709551615`"},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, util::serde::describe(util::Json::parse(c.json))) << c.json;
}

TEST(SecureString, MovesWipeTheSourceAndCompareInConstantTime) {
  util::SecureString a("secret-value-longer-than-small-buffer");
  util::SecureString b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ("secret-value-longer-than-small-buffer", b.view());
  b.wipe();
  EXPECT_TRUE(b.empty());
  EXPECT_TRUE(util::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(util::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(util::constant_time_equal("abc", "abcd"));
}

}  // namespace

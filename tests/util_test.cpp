#include "util/rfc3339.hpp"
#include "util/utf8.hpp"
#include "util/paths.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/secure_string.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(Rfc3339, ParsesTheHostsAndTheInterfacesTexts) {
  const struct { const char* text; std::optional<util::SystemTime> want; } kCases[] = {
      {"2025-01-01T00:00:00+00:00", at(1735689600, 0)},
      {"2025-01-01T00:00:00.123456789+00:00", at(1735689600, 123'456'789)},
      {"2025-01-01T00:00:00.5Z", at(1735689600, 500'000'000)},
      {"2024-12-31T23:59:59.999Z", at(1735689599, 999'000'000)},
      {"2025-01-01T02:30:00+02:30", at(1735689600, 0)},
      {"2024-12-31T23:00:00-01:00", at(1735689600, 0)},
      {"2025-01-01T00:00:00", std::nullopt},
      {"2025-01-01 00:00:00Z", std::nullopt},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T00:00:00.Z", std::nullopt},
      {"2025-01-01T00:00:00.1234567890Z", std::nullopt},
      {"2025-01-01T00:00:00Z trailing", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, util::parse_rfc3339(c.text)) << c.text;
  const auto t = at(1735689600, 120'000'000);
  EXPECT_EQ(t, util::parse_rfc3339(util::rfc3339(t)));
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
      {"agent-1", true}, {"a.b", true}, {"..x", true}, {".x", true}, {"", false}, {"/abs", false}, {"a/b", false},
      {"a\\b", false}, {"..", false}, {".", false}, {std::string("a\0b", 3), false},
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

TEST(Paths, TildeRestStaysUnderTheHomeDirectory) {
  test::TempDir home;
  test::ScopedHome h(home.path());
  const struct { const char* path; std::filesystem::path want; } kCases[] = {
      {"~//x", home.path() / "x"},          {"~///x/y", home.path() / "x" / "y"},
      {"~/", home.path()},                  {"~//", home.path()},
      {"~/.quiskon", home.path() / ".quiskon"},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, util::resolve_tilde(c.path)) << c.path;
}

// Whatever stands where the host expects a file, it is read and written only when it is a regular file within the
// size bound: a FIFO or a device is refused at once, never waited on or read without end.
TEST(Paths, FilesAreReadAndWrittenOnlyWhenRegularAndWithinBounds) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    int read_err;   // of read_file with a bound of 16 bytes; 0: read
    int write_err;  // of write_file; 0: written
  } kCases[] = {
      {"regular file", [](auto& p) { ASSERT_TRUE(util::write_file(p, "sixteen bytes ok")); }, 0, 0},
      {"over the bound", [](auto& p) { ASSERT_TRUE(util::write_file(p, "seventeen bytes!!")); }, EFBIG, 0},
      {"FIFO", [](auto& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0644)); }, EINVAL, ENXIO},
      {"link to a device", [](auto& p) { ASSERT_EQ(0, ::symlink("/dev/zero", p.c_str())); }, EINVAL, EINVAL},
      {"directory", [](auto& p) { std::filesystem::create_directory(p); }, EISDIR, EISDIR},
  };
  for (const auto& c : kCases) {
    auto p = dir.path() / c.name;
    c.make(p);
    auto r = util::read_file(p, 16);
    EXPECT_EQ(c.read_err, r ? 0 : r.error()) << c.name;
    auto w = util::write_file(p, "x");
    EXPECT_EQ(c.write_err, w ? 0 : w.error()) << c.name;
  }
  // The temporary file of an atomic write is made afresh, so one that stands there as a FIFO is no obstacle.
  auto target = dir.path() / "t", tmp = dir.path() / "t.tmp";
  ASSERT_EQ(0, ::mkfifo(tmp.c_str(), 0644));
  ASSERT_TRUE(util::write_file_atomic(target, tmp, "whole"));
  EXPECT_EQ("whole", util::read_file(target).value());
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

TEST(Json, PlainDecimalHasTheShortestDigitsAndNoExponent) {
  const struct { double d; const char* want; } kCases[] = {
      {5, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5e-3, "-0.0025"},
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},  // 2^53
      {9007199254740994.0, "9007199254740994.0"},
      {1e23, "100000000000000000000000.0"},
      {1152921504606846976.0, "1152921504606847000.0"},  // 2^60: its exact digits are longer than needed
      {-1e23, "-100000000000000000000000.0"},
  };
  for (const auto& c : kCases) {
    std::string text = util::plain_decimal(c.d);
    EXPECT_EQ(c.want, text) << c.want;
    EXPECT_EQ(c.d, std::strtod(text.c_str(), nullptr)) << c.want;
  }
}

// The writer's strings are the serialiser's, byte for byte: the same escapes, and the same replacement of
// invalid UTF-8 (one U+FFFD for a cut sequence, and the byte that broke it read again).
TEST(JsonWriter, StringsAreWrittenAsToTextWritesThem) {
  const std::string kStrings[] = {
      "",
      "plain text",
      R"(quote " and backslash \ and slash /)",
      std::string("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x20\x7f", 12),
      "h\xC3\xA9llo \xE4\xB8\xAD \xF0\x9F\x98\x80 \xE2\x80\xA8",  // two, three and four bytes; U+2028
      "\xFF",                  // never a byte of UTF-8
      "a\x80z",                // a lone continuation byte
      "\xC3",                  // cut at the end
      "a\xE2\x82",             // cut at the end after two bytes
      "\xE2\x82" "a\"",        // cut by an ASCII byte, which is kept
      "\xE2\x82\xE2\x82\xAC",  // cut by the lead of a good sequence
      "\xC0\xAF",              // overlong
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // above U+10FFFF
      "\"\n\xFF\t\\",          // escapes on both sides of a bad byte
      std::string(40, 'x') + "\xC3\xA9" + std::string(40, '\n'),
  };
  for (const auto& s : kStrings) {
    const std::string want = util::to_text(util::OrderedJson(s));
    util::JsonWriter w;
    w.string(s);
    EXPECT_EQ(want, w.take()) << want;
    // The appending writers take the same path for a string value; each is checked after text already written.
    std::string quoted = "[", ordered = "[", plain = "[";
    util::append_quoted(quoted, s);
    util::append_text(ordered, util::OrderedJson(s));
    util::append_text(plain, util::Json(s));
    EXPECT_EQ("[" + want, quoted) << want;
    EXPECT_EQ("[" + want, ordered) << want;
    EXPECT_EQ("[" + want, plain) << want;
  }
}

// The writer judges many bytes at a time; a byte that needs care is found at any place of a text of any length,
// beside bytes that differ from it by one.
TEST(JsonWriter, SpecialBytesAreFoundWhereverTheyStand) {
  const std::string kBytes[] = {std::string(1, '\0'), "\x1f", " ", "!", "\"", "#", "[", "\\", "]", "\x7f",
                                "\xC3\xA9", "\xFF"};
  for (size_t len = 1; len <= 40; ++len)
    for (size_t at = 0; at < len; ++at)
      for (const auto& b : kBytes) {
        std::string s(len, 'a');
        s.replace(at, 1, b);
        for (bool as_key : {false, true}) {
          util::JsonWriter w;
          if (as_key) {
            w.begin_object();
            w.key(s);
            w.null();
            w.end_object();
          } else {
            w.string(s);
          }
          auto want = as_key ? util::to_text(util::OrderedJson{{s, nullptr}}) : util::to_text(util::OrderedJson(s));
          ASSERT_EQ(want, w.take()) << "length " << len << " at " << at << " byte " << int(uint8_t(b[0]));
        }
        std::string quoted;
        util::append_quoted(quoted, s);
        ASSERT_EQ(util::to_text(util::OrderedJson(s)), quoted) << "length " << len << " at " << at;
      }
}

// append_text writes documents itself, and must write what the serialiser writes.
TEST(JsonWriter, AppendedDocumentsAreTheSerialisersText) {
  const char* kDocuments[] = {
      "{}", "[]", "null", "true", "false", "0", "-0", "-9223372036854775808", "18446744073709551615", "1.5", "-0.0",
      "1e300", "5e-324", "0.1", "100.0", R"({"b":[1,{"d":null,"c":[]}],"a":"x","":{}})", R"([[[]],{},"",-1,2.25])",
      R"({"k\"ey\n":"v\\al\u0001","\u00e9":"\u2028"})",
  };
  for (const char* text : kDocuments) {
    const auto plain = util::Json::parse(text);
    const auto ordered = util::OrderedJson::parse(text);
    std::string a = "[", b = "[";
    util::append_text(a, plain);
    util::append_text(b, ordered);
    EXPECT_EQ("[" + util::to_text(plain), a) << text;
    EXPECT_EQ("[" + util::to_text(ordered), b) << text;
  }
  // Invalid UTF-8 in a key and in a value, and a float made by the host rather than read.
  util::OrderedJson made = {{"\xC3", "a\x80z"}, {"n", std::nan("")}, {"i", -std::numeric_limits<double>::infinity()}};
  std::string c;
  util::append_text(c, made);
  EXPECT_EQ(util::to_text(made), c);
}

TEST(JsonWriter, NumbersReadBackAsTheSameValuesOfTheSameKind) {
  const double kReals[] = {0.0, -0.0, 5.0, -42.0, 0.1, 0.1 + 0.2, 1e-7, 5e-324, 1e15, 1e16, 1e23,
                           1.7976931348623157e308, -2.5e-3, 9007199254740993.0, 123456789.125};
  for (double d : kReals) {
    util::JsonWriter w;
    w.number(d);
    auto back = util::OrderedJson::parse(w.take());
    ASSERT_TRUE(back.is_number_float()) << d;
    EXPECT_EQ(std::signbit(d), std::signbit(back.get<double>())) << d;
    EXPECT_EQ(d, back.get<double>()) << d;
  }
  for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    util::JsonWriter w;
    w.number(d);
    EXPECT_EQ("null", w.take()) << d;
  }
  const int64_t kIntegers[] = {0, -1, 42, INT64_MAX, INT64_MIN};
  for (int64_t v : kIntegers) {
    util::JsonWriter w;
    w.integer(v);
    EXPECT_EQ(util::to_text(util::OrderedJson(v)), w.take()) << v;
  }
}

TEST(JsonWriter, CommasAndNestingAreThoseOfTheDocument) {
  util::JsonWriter w;
  w.begin_array();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.key("b");
  w.integer(1);
  w.key("a\"");
  w.begin_array();
  w.null();
  w.string("x");
  w.begin_object();
  w.key("k");
  w.null();
  w.end_object();
  w.end_array();
  w.key("c");
  w.number(2.5);
  w.end_object();
  w.integer(3);
  w.end_array();
  auto want = util::OrderedJson::parse(R"([{},[],{"b":1,"a\"":[null,"x",{"k":null}],"c":2.5},3])");
  EXPECT_EQ(util::to_text(want), w.take());
  EXPECT_EQ("", w.take());
  w.integer(7);  // a taken writer starts a new value, with no comma before it
  EXPECT_EQ("7", w.take());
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

// A record must stay one line whatever an outside text holds; before, ids went into records raw.
TEST(LogText, OutsideTextIsQuotedAndEscaped) {
  const struct {
    const char* name;
    std::string in, out;
  } kCases[] = {
      {"plain", "a1", "\"a1\""},
      {"line break forging a record", "x\nERROR lib: forged", "\"x\\nERROR lib: forged\""},
      {"carriage return, tab, NUL", std::string("a\rb\tc\0d", 7), "\"a\\rb\\tc\\u0000d\""},
      {"quote and backslash", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"DEL and C1 next line", "a\x7f" "b\xc2\x85" "c", "\"a\\u007fb\\u0085c\""},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\\u2028b\\u2029\""},
      {"other text kept", "\xc3\xa9\xe2\x80\x8b", "\"\xc3\xa9\xe2\x80\x8b\""},
      {"ill-formed UTF-8 replaced", "a\xff", "\"a\xef\xbf\xbd\""},
  };
  for (auto& c : kCases) EXPECT_EQ(c.out, util::quoted(c.in)) << c.name;
  EXPECT_EQ("(none)", util::optional_quoted(std::nullopt));
  EXPECT_EQ("\"a\"", util::optional_quoted(std::string("a")));
}

TEST(LogText, ThrottleLetsAFewThroughEachSecondAndCountsTheRest) {
  using namespace std::chrono;
  const auto t0 = util::LogThrottle::Clock::time_point(seconds(100));
  util::LogThrottle throttle(2);
  const struct {
    milliseconds at;
    std::optional<std::string> want;
  } kSteps[] = {
      {0ms, ""}, {1ms, ""}, {2ms, std::nullopt}, {999ms, std::nullopt},
      {1000ms, " (2 similar records suppressed)"}, {1001ms, ""}, {1002ms, std::nullopt},
      {5000ms, " (1 similar records suppressed)"},
  };
  for (auto& s : kSteps) EXPECT_EQ(s.want, throttle.admit(t0 + s.at)) << s.at.count() << " ms";
}

// Deep nesting used to reach the recursive copies and serialisations after the (iterative) parse and overflow the
// stack; the bound now refuses it first. Parse errors no longer quote the token the reader stopped at.
TEST(Json, BoundsAreCheckedBeforeTheParseAndErrorsQuoteNoInput) {
  auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const util::JsonLimits small{.max_depth = 3, .max_bytes = 64};
  const struct {
    const char* name;
    std::string text;
    util::JsonLimits limits;
    std::string error;  // empty: parses
  } kCases[] = {
      {"at the depth bound", nest(128), {}, ""},
      {"one level deeper", nest(129), {}, "JSON nested deeper than 128 levels at line 1 column 129"},
      {"ninety thousand deep", nest(90000), {}, "JSON nested deeper than 128 levels at line 1 column 129"},
      {"objects count too", R"({"a":{"b":{"c":{}}}})", small, "JSON nested deeper than 3 levels at line 1 column 16"},
      {"brackets in strings do not count", R"(["[[[[", "\"{{{{"])", small, ""},
      {"position on a later line", "[\n [\n  [[1]]]]", small, "JSON nested deeper than 3 levels at line 3 column 4"},
      {"over the size bound", "[" + std::string(70, ' ') + "]", small, "JSON text of 72 bytes is over the limit of 64 bytes"},
      {"token of a bad literal not quoted", R"({"k": sk-secret-value})", {},
       "parse error at line 1, column 7: syntax error while parsing value - invalid literal"},
      {"string with a control character not quoted", "[\"sk-secret-value\x01\"]", {},
       "parse error at line 1, column 18: syntax error while parsing value - invalid string: control character "
       "U+0001 (SOH) must be escaped to \\u0001"},
      {"expected kept, token dropped", R"({"k" sk-secret-value})", {},
       "parse error at line 1, column 6: syntax error while parsing object separator - invalid literal; expected ':'"},
      {"number out of range names its place", "{\"a\":\n [1, 1e400]}", {}, "number out of range at line 2 column 10"},
      {"values of every kind", R"({"b":[1,-2,18446744073709551615,2.5e3,true,null,"\u00fc\ud83d\ude00"],"a":{}})", {}, ""},
      {"the last of two equal keys wins", R"({"k":1,"k":{"x":[2]}})", {}, ""},
      {"trailing text", "[1] x", {},
       "parse error at line 1, column 5: syntax error while parsing value - invalid literal; expected end of input"},
      {"empty text", "", {}, "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
  };
  // The wiping reader, which request lines go through, reads every text as the plain one does.
  for (auto parse : {&util::parse_json, &util::parse_json_wiping}) {
    for (auto& c : kCases) {
      auto r = parse(c.text, c.limits);
      if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error());
        EXPECT_EQ(util::Json::parse(c.text), *r) << c.name;
      } else {
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(c.error, r.error()) << c.name;
        EXPECT_EQ(std::string::npos, r.error().find("secret")) << c.name;
      }
    }
  }
}

}  // namespace

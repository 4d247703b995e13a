/*
 * Pins how agent configs are converted to TOML and JSON and back, and how their files are saved,
 * loaded and listed. The conversion tests run tables of cases, where an empty expected error means
 * that the input must decode. The file tests work in a temporary folder, and the last test repeats
 * the round trip through the command dispatcher. Many cases rely on the exact line layout of the
 * shared TOML snippets, because the expected messages quote lines and columns.
 */
#include "data/agent_config.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

// The plain record that tests start from: no budgets, no tools, an empty prompt and no avatar, so
// that a test sets only what it is about. `kHead` spells out the same values and has to change
// with it.
AgentConfig base() {
  AgentConfig c;
  c.identity = {"a1", "Ada", "engineer", "Senior Engineer", "Engineering"};
  c.model = {"anthropic", "claude-sonnet"};
  c.preferences.max_concurrent_tasks = 1;
  return c;
}

// Ends right after `max_concurrent_tasks` because the optional budgets and the tools follow in the
// same table; each golden text appends its own.
const std::string kHead =
    "[identity]\nid = \"a1\"\nname = \"Ada\"\nrole = \"engineer\"\ntitle = \"Senior Engineer\"\n"
    "department = \"Engineering\"\n\n[model]\nprovider = \"anthropic\"\nmodel = \"claude-sonnet\"\n\n"
    "[preferences]\nmax_concurrent_tasks = 1\n";

// `content_line` is the finished TOML string with its quotes and escapes. The helper writes `tools
// = []` and no budgets, so it suits only cases that leave those at their defaults.
std::string with_prompt(std::string_view content_line) {
  return kHead + "tools = []\n\n[system_prompt]\ncontent = " + std::string(content_line) + "\n";
}

// Each case is checked in both directions: the text must match byte for byte, and reading it must
// give back an equal record. Large floats are written with the fewest digits that read back to the
// same double, padded with zeros: 2^60 is 1152921504606846976 but appears as
// 1152921504606847000.0.
TEST(AgentConfigToml, WrittenFormIsByteExactAndReadsBack) {
  struct Case {
    const char* name;
    std::function<void(AgentConfig&)> edit;
    std::string golden;
  };
  // The prompt cases fix which string form is chosen. A line feed calls for triple quotes,
  // followed by one line feed that a TOML reader drops, which is why the prompt `\nx` shows two. A
  // backslash calls for the literal form, which needs no escapes, and an apostrophe inside widens
  // that to three apostrophes. Text that literal quotes cannot carry, such as one with a carriage
  // return, goes back to escaped double quotes, as does one that ends in an apostrophe.
  const Case kCases[] = {
      {"no budgets, no tools, no avatar", [](AgentConfig&) {}, with_prompt("\"\"")},
      {"budgets and one tool",
       [](AgentConfig& c) {
         // This is 2^63 - 1, the largest integer a signed 64-bit TOML value holds; the next one up
         // is tried after the loop.
         c.preferences.daily_token_budget = 9223372036854775807ull;
         // A whole number must still be written as `5.0`, so that it stays a float in TOML.
         c.preferences.daily_cost_budget = 5;
         c.preferences.tools = {"file_system"};
       },
       kHead + "daily_token_budget = 9223372036854775807\ndaily_cost_budget = 5.0\ntools = [\"file_system\"]\n\n"
               "[system_prompt]\ncontent = \"\"\n"},
      {"several tools, avatar of empty texts",
       [](AgentConfig& c) {
         c.preferences.daily_cost_budget = 0.1;
         // Two tools switch the array to one item per line with a trailing comma, while the single
         // tool above stays on one line.
         c.preferences.tools = {"file_system", "web"};
         // An avatar whose texts are all empty is still present, so its table must be written;
         // only an unset avatar leaves the table out.
         c.avatar = AvatarConfigToml{};
       },
       kHead + "daily_cost_budget = 0.1\ntools = [\n    \"file_system\",\n    \"web\",\n]\n\n[system_prompt]\n"
               "content = \"\"\n\n[avatar]\nskin_tone = \"\"\nhair_style = \"\"\nhair_color = \"\"\n"
               "outfit_type = \"\"\noutfit_color = \"\"\naccessory = \"\"\n"},
      {"large and zero floats",
       [](AgentConfig& c) { c.preferences.daily_cost_budget = 1e21; },
       kHead + "daily_cost_budget = 1000000000000000000000.0\ntools = []\n\n[system_prompt]\ncontent = \"\"\n"},
      {"floats from 2^53 up, in their shortest form",
       [](AgentConfig& c) { c.preferences.daily_cost_budget = 1e23; },
       kHead + "daily_cost_budget = 100000000000000000000000.0\ntools = []\n\n[system_prompt]\ncontent = \"\"\n"},
      {"2^60", [](AgentConfig& c) { c.preferences.daily_cost_budget = 1152921504606846976.0; },
       kHead + "daily_cost_budget = 1152921504606847000.0\ntools = []\n\n[system_prompt]\ncontent = \"\"\n"},
      {"zero float", [](AgentConfig& c) { c.preferences.daily_cost_budget = 0.0; },
       kHead + "daily_cost_budget = 0.0\ntools = []\n\n[system_prompt]\ncontent = \"\"\n"},
      {"prompt with a double quote",
       [](AgentConfig& c) { c.system_prompt.content = "Say \"hi\""; }, with_prompt(R"("Say \"hi\"")")},
      {"prompt with line feeds",
       [](AgentConfig& c) { c.system_prompt.content = "Line one\nLine \"two\"\n"; },
       with_prompt("\"\"\"\nLine one\nLine \\\"two\\\"\n\"\"\"")},
      {"backslash: literal", [](AgentConfig& c) { c.system_prompt.content = R"(C:\dir	x)"; },
       with_prompt("'C:\\dir\tx'")},
      {"backslash and apostrophe", [](AgentConfig& c) { c.system_prompt.content = R"(it's C:\)"; },
       with_prompt(R"('''it's C:\''')")},
      {"backslash and line feed", [](AgentConfig& c) { c.system_prompt.content = "a\\b\nc"; },
       with_prompt("'''\na\\b\nc'''")},
      {"backslash ending in an apostrophe", [](AgentConfig& c) { c.system_prompt.content = R"(a\b')"; },
       with_prompt(R"("a\\b'")")},
      {"backslash with three apostrophes", [](AgentConfig& c) { c.system_prompt.content = R"(\''')"; },
       with_prompt(R"("\\'''")")},
      {"backslash and a carriage return", [](AgentConfig& c) { c.system_prompt.content = "a\\\r"; },
       with_prompt(R"("a\\\r")")},
      {"control characters",
       [](AgentConfig& c) { c.system_prompt.content = std::string("\b\t\f\r\x01\x1f\x7f") + "é"; },
       with_prompt(R"("\b\t\f\r\u0001\u001F\u007Fé")")},
      {"NUL in multi-line", [](AgentConfig& c) { c.system_prompt.content = std::string("a\n\0b", 4); },
       with_prompt("\"\"\"\na\n\\u0000b\"\"\"")},
      {"leading line feed", [](AgentConfig& c) { c.system_prompt.content = "\nx"; },
       with_prompt("\"\"\"\n\nx\"\"\"")},
  };
  for (const auto& c : kCases) {
    AgentConfig config = base();
    c.edit(config);
    auto text = agent_config::to_toml(config);
    // Ends the test on failure because the next line dereferences the result. The EXPECT checks
    // let the remaining cases run.
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(c.golden, *text) << c.name;
    auto back = AgentConfig::deserialize(*text);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(config, *back) << c.name;
  }

  AgentConfig over = base();
  // 2^63 fits the unsigned field but not a TOML integer, so writing has to fail rather than wrap
  // to a negative number.
  over.preferences.daily_token_budget = 9223372036854775808ull;
  auto r = agent_config::to_toml(over);
  ASSERT_FALSE(r);
  EXPECT_EQ("TOML serialization error: out-of-range value for u64 type", r.error().text());
}

TEST(AgentConfigToml, FloatsRoundTrip) {
  // Plain decimal wherever the reader takes it; an exponent only at the far ends of the range.
  const struct { double d; bool plain; } kCases[] = {
      {0.1, true}, {1.0 / 3, true}, {123456.789, true}, {-2.5, true}, {1e-7, true}, {1e125, true}, {1e127, false},
      {5e-324, false}, {1.7976931348623157e308, false}, {-1e200, false}};
  for (const auto& c : kCases) {
    AgentConfig config = base();
    config.preferences.daily_cost_budget = c.d;
    auto text = agent_config::to_toml(config);
    ASSERT_TRUE(text);
    size_t at = text->find("daily_cost_budget = ");
    // The prefix `daily_cost_budget = ` is 20 characters long, so the value starts at `at + 20`
    // and runs up to the line feed.
    std::string value = text->substr(at + 20, text->find('\n', at) - at - 20);
    // The values are finite, so an `e` can only come from an exponent: 1e125 has to be written out
    // in full, 1e127 must not be.
    EXPECT_EQ(c.plain, value.find('e') == std::string::npos) << value;
    auto back = AgentConfig::deserialize(*text);
    ASSERT_TRUE(back) << back.error();
    // Exact comparison is intended: the written digits must lead back to the very same double,
    // even for 5e-324, the smallest one above zero.
    EXPECT_EQ(c.d, *back->preferences.daily_cost_budget) << value;
  }
}

// A hand-written file: sections in other orders, dotted keys, inline tables, arrays of values.
TEST(AgentConfigToml, DecodingRules) {
  const std::string kIdentity = "[identity]\nid='i'\nname='n'\nrole='r'\ntitle='t'\ndepartment='d'\n";
  const std::string kModel = "[model]\nprovider='p'\nmodel='m'\n";
  const std::string kPrefs = "[preferences]\nmax_concurrent_tasks=3\n";
  const std::string kPrompt = "[system_prompt]\n";
  const std::string kAll = kIdentity + kModel + kPrefs + kPrompt;
  auto without = [&](const std::string& omit, const std::string& extra) {
    std::string out;
    for (const auto* part : {&kIdentity, &kModel, &kPrefs, &kPrompt})
      if (*part != omit) out += *part;
    return extra + out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes, and `check` holds
    // The default lets a case that merely has to decode leave the check out.
    std::function<bool(const AgentConfig&)> check = [](const AgentConfig&) { return true; };
  };
  // Sections may also be arrays, read by position: `preferences = [3, 1000, 2]` sets the task
  // count, the token budget and the cost budget and leaves the tools empty. Too few elements fail
  // when a required field is left without a value, while surplus elements, as in the four-element
  // `model`, are passed over. Unknown keys are ignored and names are case-sensitive, so
  // `[Identity]` does not stand in for `[identity]`.
  const Case kCases[] = {
      {"empty text", "", "missing field `identity`"},
      {"minimal", kAll, "",
       [](const AgentConfig& c) {
         return c.system_prompt.content.empty() && !c.preferences.daily_token_budget &&
                !c.preferences.daily_cost_budget && c.preferences.tools.empty() && !c.avatar &&
                c.preferences.max_concurrent_tasks == 3;
       }},
      {"other order, dotted keys, inline tables",
       "system_prompt = {content = \"hi\"}\nmodel.provider = 'p'\nmodel.model = 'm'\n"
       "preferences = [3, 1000, 2]\n[identity]\nid='i'\nname='n'\nrole='r'\ntitle='t'\ndepartment='d'\nextra=1\n"
       "[avatar]\n[Identity]\nid=1\n[other]\nx=[1,{a=1}]\n",
       "",
       [](const AgentConfig& c) {
         // The bare `[avatar]` header yields an avatar with empty texts, not an unset one.
         return c.system_prompt.content == "hi" && c.model.model == "m" && c.preferences.daily_token_budget == 1000u &&
                c.preferences.daily_cost_budget == 2.0 && c.avatar == AvatarConfigToml{};
       }},
      {"no system_prompt", without(kPrompt, ""), "missing field `system_prompt`"},
      {"capital Identity is unknown", without(kIdentity, "[Identity]\nid='i'\n"), "missing field `identity`"},
      {"missing department", without(kIdentity, "identity = {id='i',name='n',role='r',title='t'}\n"),
       "missing field `department` for key `identity` at line 1, column 12"},
      {"u32 max", kAll + "", ""},
      {"u32 too large", without(kPrefs, "[preferences]\nmax_concurrent_tasks=4294967296\n"),
       "invalid value: integer `4294967296`, expected u32 for key `preferences.max_concurrent_tasks` at line 2"},
      {"u32 negative", without(kPrefs, "preferences={max_concurrent_tasks=-1}\n"),
       "invalid value: integer `-1`, expected u32 for key `preferences.max_concurrent_tasks` at line 1, column 35"},
      {"u32 float", without(kPrefs, "preferences={max_concurrent_tasks=2.0}\n"),
       "invalid type: floating point `2.0`, expected u32"},
      {"u32 string", without(kPrefs, "preferences={max_concurrent_tasks='2'}\n"),
       "invalid type: string \"2\", expected u32"},
      {"token budget bounds", without(kPrefs, "preferences={max_concurrent_tasks=0,daily_token_budget=9223372036854775807}\n"), "",
       [](const AgentConfig& c) { return c.preferences.daily_token_budget == 9223372036854775807u; }},
      {"token budget negative", without(kPrefs, "preferences={max_concurrent_tasks=0,daily_token_budget=-1}\n"),
       "invalid value: integer `-1`, expected u64"},
      {"token budget above i64", without(kPrefs, "preferences={max_concurrent_tasks=0,daily_token_budget=9223372036854775808}\n"),
       "not representable in 64 bits at line 1"},
      {"cost budget integer and nan", without(kPrefs, "preferences={max_concurrent_tasks=0,daily_cost_budget=5}\n"), "",
       [](const AgentConfig& c) { return c.preferences.daily_cost_budget == 5.0; }},
      {"cost budget nan", without(kPrefs, "preferences={max_concurrent_tasks=0,daily_cost_budget=nan}\n"), "",
       [](const AgentConfig& c) { return std::isnan(*c.preferences.daily_cost_budget); }},
      {"tools mixed", without(kPrefs, "[preferences]\nmax_concurrent_tasks=1\ntools=['file_system', 1]\n"),
       "invalid type: integer `1`, expected a string for key `preferences.tools` at line 3, column 23"},
      {"tools a string", without(kPrefs, "preferences={max_concurrent_tasks=1,tools='file_system'}\n"),
       "invalid type: string \"file_system\", expected a sequence"},
      {"model array", without(kModel, "model=['p','m',1,{a=1}]\n"), "",
       [](const AgentConfig& c) { return c.model.provider == "p" && c.model.model == "m"; }},
      {"model array too short", without(kModel, "model=['anthropic']\n"),
       "invalid length 1, expected struct ModelConfig with 2 elements for key `model`"},
      {"identity array of four", without(kIdentity, "identity=['a','b','c','d']\n"),
       "invalid length 4, expected struct IdentityConfig with 5 elements"},
      {"preferences array of one", without(kPrefs, "preferences=[3]\n"), "",
       [](const AgentConfig& c) { return c.preferences.max_concurrent_tasks == 3 && c.preferences.tools.empty(); }},
      {"preferences empty array", without(kPrefs, "preferences=[]\n"),
       "invalid length 0, expected struct PreferencesConfig with 4 elements"},
      {"system_prompt empty array", without(kPrompt, "system_prompt=[]\n"), ""},
      {"model a string", without(kModel, "model='x'\n"), "invalid type: string \"x\", expected struct ModelConfig"},
      {"model an array of tables", without(kModel, "[[model]]\nprovider='p'\nmodel='m'\n"),
       "invalid type: map, expected a string"},
      {"avatar a boolean", kAll + "avatar=true\n", ""},  // after a section header, so it lies in system_prompt
      {"avatar a string", "avatar='x'\n" + kAll, "invalid type: string \"x\", expected struct AvatarConfigToml"},
      {"earlier fault first", "[identity]\nid='i'\nname='n'\nrole='r'\ntitle=3\ndepartment='d'\n" + kPrefs + kPrompt,
       "invalid type: integer `3`, expected a string for key `identity.title` at line 5, column 7"},
      {"date-time title", without(kIdentity, "identity={id='i',name='n',role='r',title=1979-05-27,department='d'}\n"),
       "invalid type: date, expected a string"},
      {"syntax error", kAll + "x = = 1\n", "at line 13"},
      {"repeated key", kAll + "[model]\n", "cannot redefine existing table 'model' at line 13"},
  };
  for (const auto& c : kCases) {
    auto r = AgentConfig::deserialize(c.text);
    if (c.error.empty()) {
      // The check dereferences the result, so a failed decode has to end the test first.
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_TRUE(c.check(*r)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only part of the message is searched for, so a case can leave out the position or the
      // wording around it.
      EXPECT_NE(std::string::npos, r.error().find(c.error)) << c.name << ": " << r.error();
    }
  }
}

// A hand-written or restored file with one dotted key of 40,000 parts used to exhaust the stack inside the TOML
// reader's own recursion; deep texts are now refused before the reader sees them, and what only looks deep is not.
TEST(AgentConfigToml, NestingAndSizeAreBoundedBeforeTheReader) {
  const std::string kAll =
      "[identity]\nid='i'\nname='n'\nrole='r'\ntitle='t'\ndepartment='d'\n[model]\nprovider='p'\nmodel='m'\n"
      "[preferences]\nmax_concurrent_tasks=3\n[system_prompt]\n";
  // The separator goes before each part but the first, so `repeat("x", 3, ".")` gives `x.x.x`, a
  // key of exactly three parts.
  auto repeat = [](std::string_view part, size_t n, std::string_view sep = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += std::string(i ? sep : "") + std::string(part);
    return out;
  };
  // The bound is 128 levels: a key of 128 parts passes, and one of 40,000 is refused at its 128th
  // dot, which stands at column 256. A header counts towards the keys below it, so 2 parts in
  // `[a.b]` and 127 in the key make 129 and fail. Inline tables, arrays and dotted keys inside
  // them count as well, whereas dots and brackets within numbers, dates, strings and comments do
  // not.
  const struct {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes
  } kCases[] = {
      {"dotted key of 40,000 parts", repeat("x", 40000, ".") + " = 1\n" + kAll,
       "TOML parse error: nested deeper than 128 levels at line 1, column 256"},
      {"dotted key of 128 parts", repeat("x", 128, ".") + " = 1\n" + kAll, ""},
      {"header of 200 parts", kAll + "[" + repeat("h", 200, ".") + "]\n",
       "nested deeper than 128 levels at line 13, column 1"},
      {"dotted key under a deep header", kAll + "[a.b]\n" + repeat("c", 127, ".") + " = 1\n",
       "nested deeper than 128 levels at line 14"},
      {"inline tables 200 deep", "x = " + repeat("{a=", 200) + "1" + repeat("}", 200) + "\n" + kAll,
       "nested deeper than 128 levels at line 1"},
      {"arrays 200 deep", "x = " + repeat("[", 200) + repeat("]", 200) + "\n" + kAll,
       "nested deeper than 128 levels at line 1"},
      {"deep dotted key in a table in an array", "x = [{" + repeat("k", 200, ".") + " = 1}]\n" + kAll,
       "nested deeper than 128 levels at line 1"},
      {"dots of numbers and dates do not count",
       "x = [" + repeat("1.5", 500, ", ") + "]\ny = [" + repeat("1979-05-27T07:32:00.5", 300, ", ") + "]\n" + kAll, ""},
      {"dots and brackets in strings and comments do not count",
       "'" + repeat("q", 300, ".") + "' = \"\"\"" + repeat("[{.", 300) + "\"\"\"\nz = '''" + repeat("[.", 300) +
           "'''\n# " + repeat("[[.", 300) + "\n" + kAll,
       ""},
      {"over the size bound", kAll + "x = '" + std::string(4 << 20, 'a') + "'\n",
       "TOML parse error: TOML text of 4194456 bytes is over the limit of 4194304 bytes"},
  };
  for (const auto& c : kCases) {
    auto r = AgentConfig::deserialize(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      // The message from deserialize lacks this prefix. Adding it here lets a case show that its
      // text is the very start of the message.
      EXPECT_NE(std::string::npos, ("TOML parse error: " + r.error()).find(c.error)) << c.name << ": " << r.error();
    }
  }
}

TEST(AgentConfigJson, ReaderMessagesAndForms) {
  const std::string kId = R"({"id":"i","name":"n","role":"r","title":"t","department":"d"})";
  const std::string kModel = R"({"provider":"p","model":"m"})";
  // Splices `prefs` into an otherwise complete record. `extra` lands right after the system prompt
  // object, so it has to bring its own leading comma.
  auto config = [&](const std::string& prefs, const std::string& extra = "") {
    return util::Json::parse(R"({"identity":)" + kId + R"(,"model":)" + kModel + R"(,"preferences":)" + prefs +
                             R"(,"system_prompt":{"content":"x"})" + extra + "}");
  };
  // JSON differs from TOML in several ways: the token budget may use the full unsigned range up to
  // 18446744073709551615, and surplus array elements are an error. Null stands for an unset budget
  // or avatar, but not for an empty tool list. A record given as an array may drop the avatar at
  // its end, so four elements pass and three do not.
  const struct { const char* name; util::Json v; std::string error; } kCases[] = {
      {"minimal", config(R"({"max_concurrent_tasks":1,"daily_token_budget":null,"zzz":[]})", R"(,"avatar":null,"q":1)"), ""},
      {"u32 as 1.0", config(R"({"max_concurrent_tasks":1.0})"), "invalid type: floating point `1.0`, expected u32"},
      {"u32 negative", config(R"({"max_concurrent_tasks":-1})"), "invalid value: integer `-1`, expected u32"},
      {"u32 too large", config(R"({"max_concurrent_tasks":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"u64 max", config(R"({"max_concurrent_tasks":1,"daily_token_budget":18446744073709551615})"), ""},
      {"u64 negative", config(R"({"max_concurrent_tasks":1,"daily_token_budget":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {"tools null", config(R"({"max_concurrent_tasks":1,"tools":null})"), "invalid type: null, expected a sequence"},
      {"preferences array", config("[1,null,2.5,[\"a\"]]"), ""},
      {"preferences too long", config("[1,null,2.5,[],5]"), "invalid length 5, expected fewer elements in array"},
      {"model and prompt missing", util::Json::parse(R"({"identity":)" + kId + R"(,"preferences":[1]})"),
       "missing field `model`"},
      {"avatar before identity",
       util::Json::parse(R"({"avatar":"x","identity":{},"model":{},"preferences":[1],"system_prompt":[]})"),
       "invalid type: string \"x\", expected struct AvatarConfigToml"},
      {"array of four", util::Json::parse("[" + kId + "," + kModel + ",[1],[]]"), ""},
      {"array of three", util::Json::parse("[" + kId + "," + kModel + ",[1]]"),
       "invalid length 3, expected struct AgentConfig with 5 elements"},
      {"array of six", util::Json::parse("[" + kId + "," + kModel + ",[1],[],{},1]"),
       "invalid length 6, expected fewer elements in array"},
      {"identity short", util::Json::parse(R"([["a","b"],["p","m"],[1],[]])"),
       "invalid length 2, expected struct IdentityConfig with 5 elements"},
      {"not a record", util::Json("x"), "invalid type: string \"x\", expected struct AgentConfig"},
  };
  for (const auto& c : kCases) {
    auto r = agent_config::from_json(c.v);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      // The whole message is compared here, since JSON errors carry no line or column.
      EXPECT_EQ(c.error, r.error()) << c.name;
    }
  }

  AgentConfig c = base();
  // JSON has no infinity, so the budget comes out as null, just like one that is unset. Unset
  // fields are written as null rather than left out.
  c.preferences.daily_cost_budget = std::numeric_limits<double>::infinity();
  EXPECT_EQ(R"({"identity":{"id":"a1","name":"Ada","role":"engineer","title":"Senior Engineer","department":"Engineering"},)"
            R"("model":{"provider":"anthropic","model":"claude-sonnet"},"preferences":{"max_concurrent_tasks":1,)"
            R"("daily_token_budget":null,"daily_cost_budget":null,"tools":[]},"system_prompt":{"content":""},"avatar":null})",
            agent_config::to_json(c).dump());
  // Starts from a fresh base() because the infinite budget above would come back as unset. Going
  // through text also shows that the dumped form parses.
  auto back = agent_config::from_json(util::Json::parse(agent_config::to_json(base()).dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(base(), *back);
}

// Each test gets its own temporary root. The `agents` folder below it does not exist until a save
// or the test makes it, and put() needs it, since opening a stream creates no folders.
class AgentConfigFiles : public ::testing::Test {
 protected:
  fs::path agents() const { return dir_.path() / "agents"; }
  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // read.
  void put(const std::string& name, const std::string& text) { std::ofstream(agents() / name) << text; }
  test::TempDir dir_;
};

TEST_F(AgentConfigFiles, SaveLoadListWithoutAndWithTheFolder) {
  // With no folder yet, the list is empty rather than an error, while loading a given id still
  // reports that agent as missing.
  auto none = agent_config::list_agent_configs(dir_.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ("Agent config not found: a1", agent_config::load_agent_config(dir_.path(), "a1").error().text());

  AgentConfig c = base();
  c.avatar = AvatarConfigToml{"light", "short", "brown", "suit", "blue", "glasses"};
  ASSERT_TRUE(agent_config::save_agent_config(dir_.path(), c));
  EXPECT_EQ(*agent_config::to_toml(c), *util::read_file(agents() / "a1.toml"));
  // No temporary file may stay behind beside the saved one.
  EXPECT_FALSE(fs::exists(agents() / "a1.tmp"));
  EXPECT_EQ(c, *agent_config::load_agent_config(dir_.path(), "a1"));

  c.identity.name = "Ada Lovelace";  // a second save replaces the file whole
  ASSERT_TRUE(agent_config::save_agent_config(dir_.path(), c));
  EXPECT_EQ("Ada Lovelace", agent_config::load_agent_config(dir_.path(), "a1")->identity.name);

  // What the list passes over, and what fails it.
  put("a1.tmp", "garbage");
  put("upper.TOML", "garbage");
  put(".toml", "garbage");
  // Broken TOML is passed over by the list but reported when that id is loaded, as checked further
  // down.
  put("broken.toml", "[identity\n");
  fs::create_directories(agents() / "a1" / "workspace");
  AgentConfig other = base();
  other.identity.id = "inside-id";
  // The list takes the id from the file's content, whereas loading goes by file name. `inside-id`
  // is therefore listed, yet loading it finds nothing.
  put("named-otherwise.toml", *agent_config::to_toml(other));
  auto list = agent_config::list_agent_configs(dir_.path());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(2u, list->size());
  // A set is used because the test does not depend on the order of the list.
  std::set<std::string> ids;
  for (const auto& a : *list) ids.insert(a.identity.id);
  EXPECT_EQ((std::set<std::string>{"a1", "inside-id"}), ids);
  EXPECT_EQ("Agent config not found: inside-id",
            agent_config::load_agent_config(dir_.path(), "inside-id").error().text());
  EXPECT_EQ(0u, agent_config::load_agent_config(dir_.path(), "broken").error().text().find("TOML parse error: "));

  // A lone 0xE9 starts a three-byte sequence, but a quote follows it, so the file is not UTF-8.
  // Unlike broken TOML, this fails the whole list.
  put("latin1.toml", "[identity]\nid = \"\xe9\"\n");
  EXPECT_EQ("IO error: stream did not contain valid UTF-8", agent_config::list_agent_configs(dir_.path()).error().text());
  EXPECT_EQ("IO error: stream did not contain valid UTF-8",
            agent_config::load_agent_config(dir_.path(), "latin1").error().text());
  // Removed first, so that the next error can only come from the folder.
  fs::remove(agents() / "latin1.toml");
  // A folder whose name ends in `.toml` gets past the name filter and fails when it is read.
  fs::create_directories(agents() / "folder.toml");
  EXPECT_EQ("IO error: Is a directory (os error 21)", agent_config::list_agent_configs(dir_.path()).error().text());
  EXPECT_EQ("IO error: Is a directory (os error 21)",
            agent_config::load_agent_config(dir_.path(), "folder").error().text());
}

TEST_F(AgentConfigFiles, UnusableIdsTouchNothing) {
  // The length 3 keeps the NUL inside the id; built from the bare literal, the string would end at
  // `a`, which is a usable id.
  for (std::string id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                         std::string("/etc/passwd"), std::string("a\0b", 3), std::string("..\\x")}) {
    AgentConfig c = base();
    c.identity.id = id;
    EXPECT_EQ("Invalid path", agent_config::save_agent_config(dir_.path(), c).error().text()) << id;
    EXPECT_EQ("Invalid path", agent_config::load_agent_config(dir_.path(), id).error().text()) << id;
  }
  EXPECT_FALSE(fs::exists(agents()));  // not even the folder was made

  AgentConfig over = base();
  // The id is fine this time, so the save gets as far as turning the record into TOML and fails
  // there.
  over.preferences.daily_token_budget = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(0u, agent_config::save_agent_config(dir_.path(), over).error().text().find("TOML serialization error: "));
  // By now the folder has been made: is_empty would throw if it were missing.
  EXPECT_TRUE(fs::is_empty(agents()));  // no file and no temporary
}

// An agent's file gets the mode every other file of the host gets: 0666 less the umask.
TEST_F(AgentConfigFiles, FileModeIsTheDefaultLessTheUmask) {
  const mode_t kMasks[] = {022, 002, 077, 0};
  for (mode_t mask : kMasks) {
    // The umask belongs to the whole process, so it is put back right after the save, before a
    // failing ASSERT can leave the loop.
    mode_t old = ::umask(mask);
    auto saved = agent_config::save_agent_config(dir_.path(), base());
    ::umask(old);
    ASSERT_TRUE(saved) << saved.error().text();
    struct stat st{};
    ASSERT_EQ(0, ::stat((agents() / "a1.toml").c_str(), &st));
    // Mask 022 gives 0644 and 077 gives 0600. Each round saves over the file of the round before,
    // so the mode must not be carried over from the replaced file.
    EXPECT_EQ(0666u & ~mask, st.st_mode & 0777) << std::oct << mask;
  }
}

TEST(AgentConfigCommands, RoundTripThroughTheDispatcher) {
  test::TestHost host;
  auto cfg = agent_config::to_json(base());
  cfg["preferences"].erase("daily_token_budget");  // the custom hire wizard leaves budgets out
  auto saved = host.call("save_agent_config", {{"config", util::Json::parse(cfg.dump())}});
  ASSERT_TRUE(saved) << saved.error();
  auto loaded = host.call("load_agent_config", {{"agentId", "a1"}});
  ASSERT_TRUE(loaded);
  // The budget left out of the request comes back as null, so the answer equals the full form of
  // base().
  EXPECT_EQ(agent_config::to_json(base()).dump(), loaded->dump());
  auto list = host.call("list_agent_configs");
  ASSERT_TRUE(list);
  EXPECT_EQ(1u, list->size());
  // The dispatcher puts the argument and command names in front of the reader's own message.
  EXPECT_EQ("invalid args `config` for command `save_agent_config`: missing field `identity`",
            host.call("save_agent_config", {{"config", util::Json::object()}}).error());
  EXPECT_EQ("Invalid path", host.call("load_agent_config", {{"agentId", "../x"}}).error());
}

}  // namespace

/*
 * Checks how the three database row records are read from JSON and written back. Two table-driven
 * tests send bodies through `read`, which picks the record type by a short word and turns each
 * outcome into either ordered JSON or an error text; many of the task bodies are one valid record
 * with a few keys changed by `task`. The first table pins the exact refusal messages, the second
 * the accepted forms and the key order of the output. The last test skips the reader and fills
 * records directly, to check escaping and numbers that JSON cannot hold.
 */
#include "data/database_rows.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using util::Json;

// Leaves out the optional keys `description`, `output`, `output_type` and `completed_at`, so a
// case that adds one of them tests that key alone.
const char kTask[] = R"({"id":"t1","agent_id":"a1","title":"T","status":"completed","tokens_used":12,
                         "cost_usd":0.5,"duration_ms":30,"started_at":"2025-01-01T00:00:00.000Z"})";

// Reads `body` as the record named by `kind`; answers its JSON form or the reader's message.
util::Result<util::OrderedJson, std::string> read(std::string_view kind, const Json& body) {
  // The three readers return results of different record types. A generic lambda brings them to
  // one return type, so a single table can mix the kinds.
  auto as_json = [](auto r) -> util::Result<util::OrderedJson, std::string> {
    if (!r) return util::Err(std::move(r).error());
    return r->to_json();
  };
  if (kind == "agent") return as_json(AgentConfigRow::from_json(body));
  if (kind == "task") return as_json(TaskHistoryRow::from_json(body));
  // Any other word lands here. The tables write "entry", but a misspelled kind would also be read
  // as a ledger entry and fail with a misleading message.
  return as_json(TokenLedgerEntry::from_json(body));
}

// The valid task above with the members of `patch` set and the keys `drop` removed.
Json task(const char* patch, std::initializer_list<const char*> drop = {}) {
  Json t = Json::parse(kTask);
  // A null in the patch is stored as a null value and does not remove the key, which is how the
  // "null for required text" case gets its body. Removal needs `drop`.
  t.update(Json::parse(patch));
  // Runs after the update, so a key named in both places ends up absent. Erasing a key that is not
  // there does nothing.
  for (const char* k : drop) t.erase(k);
  return t;
}

TEST(RowRecords, ReaderRefusesWithExactMessages) {
  // The order of checks matters as much as the wording. With `status` gone and `tokens_used` set
  // to "x", the bad value is reported, not the missing field. The number cases sit on type
  // borders: 9223372036854775808 is one above the i64 maximum but still parses as an unsigned
  // integer, so the message says integer; 18446744073709551616 no longer fits u64, parses as a
  // double and is reported as floating point.
  const struct { const char* name; const char* kind; Json body; std::string err; } kCases[] = {
      {"empty object", "task", Json::object(), "missing field `id`"},
      {"camelCase key is not a field", "task", task(R"({"agentId":"a1"})", {"agent_id"}),
       "missing field `agent_id`"},
      {"missing required in field order", "agent", Json::parse(R"({"id":"a","name":"n"})"), "missing field `role`"},
      {"text as integer", "task", task(R"({"title":3})"), "invalid type: integer `3`, expected a string"},
      {"null for required text", "task", task(R"({"status":null})"), "invalid type: null, expected a string"},
      {"whole float for integer", "task", task(R"({"tokens_used":12.0})"),
       "invalid type: floating point `12.0`, expected i64"},
      {"exponent for integer", "task", task(R"({"duration_ms":1e3})"),
       "invalid type: floating point `1000.0`, expected i64"},
      {"above i64", "agent",
       Json::parse(R"({"id":"a","name":"n","role":"r","connection_type":"builtin","created_at":"c",
                       "updated_at":"u","daily_token_budget":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"beyond u64 reads as float", "task", task(R"({"tokens_used":18446744073709551616})"),
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"string for double", "task", task(R"({"cost_usd":"0.5"})"), "invalid type: string \"0.5\", expected f64"},
      {"bool for optional text", "task", task(R"({"output":true})"), "invalid type: boolean `true`, expected a string"},
      {"present bad value before a missing field", "task", task(R"({"tokens_used":"x"})", {"status"}),
       "invalid type: string \"x\", expected i64"},
      {"bad values: the key that sorts first", "task",
       task(R"({"cost_usd":"c","tokens_used":"t"})"), "invalid type: string \"c\", expected f64"},
      {"string instead of record", "task", "x", "invalid type: string \"x\", expected struct TaskHistoryRow"},
      {"null instead of record", "entry", nullptr, "invalid type: null, expected struct TokenLedgerEntry"},
      {"number instead of record", "agent", 1, "invalid type: integer `1`, expected struct AgentConfigRow"},
      {"array too short", "task", Json::parse(R"(["t","a","T",null,"s",null,null,1,0.5,2,"x"])"),
       "invalid length 11, expected struct TaskHistoryRow with 12 elements"},
      {"array too long", "task", Json::parse(R"(["t","a","T",null,"s",null,null,1,0.5,2,"x",null,7])"),
       "invalid length 13, expected fewer elements in array"},
      {"short array, bad element first", "entry", Json::parse(R"(["i",5])"),
       "invalid type: integer `5`, expected a string"},
      {"empty array", "agent", Json::array(), "invalid length 0, expected struct AgentConfigRow with 16 elements"},
  };
  for (const auto& c : kCases) {
    auto r = read(c.kind, c.body);
    // Stops the test here, because the next line asks for an error that a successful result does
    // not hold.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(c.err, r.error()) << c.name;
  }
}

TEST(RowRecords, ReaderAcceptsBothFormsAndWriterKeepsColumnOrderWithNulls) {
  // `written` is parsed before the comparison, so the line breaks and indentation in these
  // literals do not count, while key order and number form do: a `cost_usd` of 0 must come back as
  // 0.0, and 1e-3 as 0.001. The array form takes its values by position, with null holding the
  // place of an absent optional field.
  const struct { const char* name; const char* kind; Json body; const char* written; } kCases[] = {
      {"optional keys left out come back null; extra keys ignored", "task",
       task(R"({"notes":"ignored","cost_usd":0})"),
       R"({"id":"t1","agent_id":"a1","title":"T","description":null,"status":"completed","output":null,
           "output_type":null,"tokens_used":12,"cost_usd":0.0,"duration_ms":30,
           "started_at":"2025-01-01T00:00:00.000Z","completed_at":null})"},
      {"array form with nulls", "task", Json::parse(R"(["t","a","",null,"s",null,null,-1,2,3,"x",null])"),
       R"({"id":"t","agent_id":"a","title":"","description":null,"status":"s","output":null,"output_type":null,
           "tokens_used":-1,"cost_usd":2.0,"duration_ms":3,"started_at":"x","completed_at":null})"},
      {"agent with only required keys", "agent",
       Json::parse(R"({"updated_at":"u","created_at":"c","connection_type":"builtin","role":"r","name":"n",
                       "id":"a","daily_token_budget":-1})"),
       R"({"id":"a","name":"n","role":"r","title":null,"department":null,"connection_type":"builtin",
           "endpoint":null,"system_prompt":null,"model":null,"provider":null,"daily_token_budget":-1,
           "daily_cost_budget":null,"avatar_config":null,"config_json":null,"created_at":"c","updated_at":"u"})"},
      {"ledger with task_id null and i64 extremes", "entry",
       Json::parse(R"({"id":"l","agent_id":"a","task_id":null,"model":"m","provider":"p",
                       "input_tokens":-9223372036854775808,"output_tokens":9223372036854775807,"total_tokens":0,
                       "cost_usd":1e-3,"timestamp":"2025"})"),
       R"({"id":"l","agent_id":"a","task_id":null,"model":"m","provider":"p","input_tokens":-9223372036854775808,
           "output_tokens":9223372036854775807,"total_tokens":0,"cost_usd":0.001,"timestamp":"2025"})"},
  };
  for (const auto& c : kCases) {
    auto r = read(c.kind, c.body);
    // Must stop on failure, since `*r` is read below; the reader's message is added to show why a
    // body was refused.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Compare as text: the key order is part of the form.
    EXPECT_EQ(util::to_text(util::OrderedJson::parse(c.written)), util::to_text(*r)) << c.name;
  }
}

TEST(RowRecords, WriterEscapesTextAndWritesNonFiniteAsNull) {
  TaskHistoryRow t;
  // The length 7 is needed because the text holds a NUL: q, quote, backslash, newline, 0x01, NUL,
  // z. Built from the pointer alone, the string would end after five bytes and the NUL escape
  // would go untested.
  t.id = std::string("q\"\\\n\x01\0z", 7);
  t.title = "\xE2\x80\x94 \xF0\x9F\x98\x80";  // em dash, emoji: written as they are
  t.cost_usd = std::numeric_limits<double>::quiet_NaN();
  std::string text = util::to_text(t.to_json());
  // Searching for a fragment keeps the check independent of the other fields, which stay at their
  // defaults.
  EXPECT_NE(std::string::npos, text.find(R"("id":"q\"\\\n\u0001\u0000z")")) << text;
  EXPECT_NE(std::string::npos, text.find("\"title\":\"\xE2\x80\x94 \xF0\x9F\x98\x80\"")) << text;
  EXPECT_NE(std::string::npos, text.find(R"("cost_usd":null)")) << text;
  AgentConfigRow a;
  // Infinity takes the same path as NaN above, here through an optional field, so the null comes
  // from a value that is set and not from an empty optional.
  a.daily_cost_budget = -std::numeric_limits<double>::infinity();
  EXPECT_TRUE(a.to_json()["daily_cost_budget"].is_null());
  // This sum is not the double nearest to 0.3. It takes 17 significant digits to read back as the
  // same value, so a writer that rounds to fewer would give 0.3 and fail.
  a.daily_cost_budget = 0.1 + 0.2;
  EXPECT_EQ("0.30000000000000004", a.to_json()["daily_cost_budget"].dump());
}

}  // namespace

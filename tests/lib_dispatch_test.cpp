/*
 * Checks the path from a command name and its JSON arguments to one answer. Argument readers
 * record a refusal inside lib::Args, where the handler looks it up after reading; dispatch finds
 * the handler by its exact name and passes on a single reply. The last test uses its own command
 * table, so that it can misuse the reply on purpose.
 */
#include "host/lib_dispatch.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using util::Json;

// Reads one argument of each kind the table knows; answers what it read.
lib::CommandResult read_kind(const std::string& kind, Json body) {
  lib::Args a("cmd", std::move(body));
  util::OrderedJson out;
  if (kind == "text") out = a.text("k");
  else if (kind == "integer") out = a.integer("k");
  else if (kind == "number") out = a.number("k");
  else if (auto v = a.optional_text("k")) out = *v;
  // The recorded failure decides between answer and error. A missing or null optional key leaves
  // the result null without a failure, while 7 under the same key records one.
  if (a.failure()) return util::Err(*a.failure());
  return out;
}

TEST(Args, ReadersAcceptAndRefuseWithExactTexts) {
  const std::string pre = "invalid args `k` for command `cmd`: ";
  // A null ok marks a refusal, and err then holds its whole text. The integer rows sit on the edge
  // of 64 bits: 9223372036854775807 is accepted, and one more is an invalid value, not an invalid
  // type. 5.0 and 1e3 are refused although they are whole, because JSON parses them as floating
  // point. An array body reads like an object without the key.
  const struct { const char* kind; const char* body; const char* ok; std::string err; } kCases[] = {
      {"text", R"({"k":"v","extra":1})", R"("v")", ""},
      {"text", R"({})", nullptr, pre + "command cmd missing required key k"},
      {"text", R"({"k":null})", nullptr, pre + "invalid type: null, expected a string"},
      {"text", R"({"k":7})", nullptr, pre + "invalid type: integer `7`, expected a string"},
      {"integer", R"({"k":-9223372036854775808})", "-9223372036854775808", ""},
      {"integer", R"({"k":9223372036854775807})", "9223372036854775807", ""},
      {"integer", R"({"k":5.0})", nullptr, pre + "invalid type: floating point `5.0`, expected i64"},
      {"integer", R"({"k":1e3})", nullptr, pre + "invalid type: floating point `1000.0`, expected i64"},
      {"integer", R"({"k":9223372036854775808})", nullptr,
       pre + "invalid value: integer `9223372036854775808`, expected i64"},
      {"integer", R"({"k":"500"})", nullptr, pre + "invalid type: string \"500\", expected i64"},
      {"number", R"({"k":3})", "3.0", ""},
      {"number", R"({"k":2.5})", "2.5", ""},
      {"number", R"({"k":true})", nullptr, pre + "invalid type: boolean `true`, expected f64"},
      {"optional", R"({"k":null})", "null", ""},
      {"optional", R"({})", "null", ""},
      {"optional", R"({"k":"s"})", R"("s")", ""},
      {"optional", R"({"k":7})", nullptr, pre + "invalid type: integer `7`, expected a string"},
      {"text", R"([1,2])", nullptr, pre + "command cmd missing required key k"},
  };
  for (auto& c : kCases) {
    auto r = read_kind(c.kind, Json::parse(c.body));
    if (c.ok) {
      ASSERT_TRUE(r) << c.kind << " " << c.body << ": " << r.error();
      EXPECT_EQ(util::OrderedJson::parse(c.ok), r->document()) << c.kind << " " << c.body;
    } else {
      ASSERT_FALSE(r) << c.kind << " " << c.body;
      EXPECT_EQ(c.err, r.error()) << c.kind << " " << c.body;
    }
  }
}

TEST(Args, FirstFailureInReadOrderWins) {
  // All three reads fail: the first key is missing, 2.5 is no integer and "x" is no number. The
  // reads after the first still run, but must not replace its message.
  lib::Args a("db_quisk_off", Json::parse(R"({"tasks":2.5,"cost":"x"})"));
  a.text("timesheetId");
  a.integer("tasks");
  a.number("cost");
  ASSERT_TRUE(a.failure());
  EXPECT_EQ("invalid args `timesheetId` for command `db_quisk_off`: command db_quisk_off missing required key "
            "timesheetId", *a.failure());
}

TEST(Dispatch, KnownCommandsAnswerAndNamesMatchExactly) {
  test::TestHost host;
  // The command takes no notice of arguments it has no use for.
  EXPECT_EQ(util::OrderedJson("0.1.0"), *host.call("get_app_version", Json::parse(R"({"state":1,"app":2})")));
  auto token = host.call("get_session_token");
  ASSERT_TRUE(token);
  EXPECT_EQ(43u, token->get<std::string>().size());
  // Case, a trailing blank and a missing letter all count, so names are neither folded, trimmed
  // nor matched by prefix. The message repeats the name unchanged, which leaves two blanks in a
  // row for the empty one.
  for (auto name : {"Get_app_version", "get_app_version ", "", "get_app_versio"}) {
    auto r = host.call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ("Command " + std::string(name) + " not found", r.error());
  }
}

TEST(Dispatch, AsyncCommandAnswersOnceAndDroppedReplyStillAnswers) {
  lib::CommandTable table;
  table.add_async("answers_twice", [](lib::Args&, App&, lib::Reply reply) {
    reply(util::OrderedJson(1));
    reply(util::OrderedJson(2));
  });
  // The reply is destroyed uncalled when the handler returns, and that alone must produce an error
  // answer.
  table.add_async("forgets", [](lib::Args&, App&, lib::Reply) {});
  test::TestHost host;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<shell::Answer> answers;
  for (auto name : {"answers_twice", "forgets"}) {
    shell::CommandRequest req{name, Json::object(), [&](shell::Answer a) {
                                std::lock_guard l(mu);
                                answers.push_back(std::move(a));
                                cv.notify_all();
                              }};
    ASSERT_TRUE(lib::dispatch_command(table, host.app(), req));
  }
  std::unique_lock l(mu);
  // A timeout does not fail here; it shows in the count checked below.
  cv.wait_for(l, std::chrono::seconds(10), [&] { return answers.size() >= 2; });
  // The answer callback needs this mutex. Sleeping with it held would block a third answer and
  // hide it from the count.
  l.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong second answer to arrive
  l.lock();
  ASSERT_EQ(2u, answers.size());
  int values = 0, errors = 0;
  // Answers are counted by outcome, not by position, so the test does not depend on which command
  // answers first.
  for (auto& a : answers) (a ? values : errors)++;
  EXPECT_EQ(1, values);
  EXPECT_EQ(1, errors);
}

}  // namespace

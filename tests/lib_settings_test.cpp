/*
 * Checks the commands that read and edit config.toml, down to the exact bytes and error texts. A
 * case puts a file in place, runs commands through the host and compares the file or the answer.
 * The expectations show that the settings are handled as lines of text, not as parsed TOML, so
 * blanks, quotes and the order of sections matter.
 */
#include "host/lib_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so tests do not share a host. Cases within one
// test do, and set_file clears what the case before left.
class Settings : public ::testing::Test {
 protected:
  fs::path file() const { return host_.data_dir() / "config.toml"; }
  // Puts `text` in place of the settings file, or removes it.
  void set_file(const std::optional<std::string>& text) {
    // Removing a file that is not there is no error, so this also works before anything was saved.
    fs::remove(file());
    if (text) ASSERT_TRUE(util::write_file(file(), *text));
  }
  std::string file_text() const { return util::read_file(file()).value(); }
  util::Json call_ok(const std::string& cmd, util::Json args = util::Json::object()) {
    auto r = host_.call(cmd, std::move(args));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
    // Dumping and parsing again turns the answer into the Json type the tables hold. A failed call
    // gives null, which is also a valid answer of load_default_model, so the check above is what
    // tells them apart.
    return r ? util::Json::parse(r->dump()) : util::Json();
  }
  void run(const std::string& op) {
    if (op == "complete") call_ok("complete_onboarding");
    else if (op.starts_with("save ")) {
      // The search starts behind "save ". In "save anthropic m1" it finds the blank at 14, so the
      // provider is the 9 characters from 5 and the model is the rest. A provider can therefore
      // hold no blank.
      auto sp = op.find(' ', 5);
      call_ok("save_default_model", {{"provider", op.substr(5, sp - 5)}, {"model", op.substr(sp + 1)}});
    }
  }
  test::TestHost host_;
};

TEST_F(Settings, EditSequencesWriteExactBytes) {
  // Saving drops all model sections, with extra keys such as "extra = 1", and appends a new one
  // after a single blank line, however many blank lines ended the file. Completing replaces the
  // exact text of the false flag, even in a comment. If the flag's name is present in another
  // spelling, the file stays as it was; if it is absent, the flag goes right below the app header,
  // or into a new section at the end.
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::vector<std::string> ops;
    std::string after;
  } kCases[] = {
      {"save on no file", std::nullopt, {"save anthropic claude-x"},
       "[model]\nprovider = \"anthropic\"\nname = \"claude-x\"\n"},
      {"complete on no file", std::nullopt, {"complete"}, "\n[app]\nonboarding_complete = true\n"},
      {"save then complete", std::nullopt, {"save anthropic m1", "complete"},
       "[model]\nprovider = \"anthropic\"\nname = \"m1\"\n\n[app]\nonboarding_complete = true\n"},
      {"save, complete, save again moves the model last", std::nullopt,
       {"save anthropic m1", "complete", "save openai m2"},
       "[app]\nonboarding_complete = true\n\n[model]\nprovider = \"openai\"\nname = \"m2\"\n"},
      {"other sections and lines stay in order",
       "# mine\n[ui]\ntheme = \"dark\"\n\n[model]\nprovider = \"x\"\nextra = 1\n\n[app]\nfoo = 1\n\n\n",
       {"save ollama llama3"},
       "# mine\n[ui]\ntheme = \"dark\"\n\n[app]\nfoo = 1\n\n[model]\nprovider = \"ollama\"\nname = \"llama3\"\n"},
      {"two model sections both go", "[model]\nprovider = \"a\"\n[app]\nx = 1\n[model]\nname = \"b\"\n",
       {"save p m"}, "[app]\nx = 1\n\n[model]\nprovider = \"p\"\nname = \"m\"\n"},
      {"CRLF lines come back with LF", "[ui]\r\na = 1\r\n  [model]  \r\nprovider = \"p\"\r\n", {"save q r"},
       "[ui]\na = 1\n\n[model]\nprovider = \"q\"\nname = \"r\"\n"},
      {"values are not escaped", std::nullopt, {"save a\"b c\\d"},
       "[model]\nprovider = \"a\"b\"\nname = \"c\\d\"\n"},
      {"flag false is set true everywhere", "[app]\nonboarding_complete = false\n# onboarding_complete = false\n",
       {"complete"}, "[app]\nonboarding_complete = true\n# onboarding_complete = true\n"},
      {"flag without blanks is left as it is", "[app]\nonboarding_complete=false\n", {"complete"},
       "[app]\nonboarding_complete=false\n"},
      {"app section without the flag gets it", "[app]\ntheme = 1\n", {"complete"},
       "[app]\nonboarding_complete = true\ntheme = 1\n"},
      {"not UTF-8 counts as empty", "\xff\xfe[app]\n", {"save a b"}, "[model]\nprovider = \"a\"\nname = \"b\"\n"},
  };
  for (const auto& c : kCases) {
    set_file(c.before);
    for (const auto& op : c.ops) run(op);
    EXPECT_EQ(c.after, file_text()) << c.name;
  }
}

TEST_F(Settings, LoadDefaultModelReadsTheFirstModelSectionOnly) {
  const util::Json kNull;
  // The wanted value is an array of provider and name, or null if either is missing. After the
  // exact key and " = ", quotes are stripped from both ends, so """y"" gives y. With a second
  // blank the value starts with that blank, which shields the opening quote, and only the closing
  // one goes.
  const struct {
    const char* name;
    std::optional<std::string> text;
    util::Json want;
  } kCases[] = {
      {"no file", std::nullopt, kNull},
      {"both keys", "[model]\nprovider = \"anthropic\"\nname = \"m\"\n", {"anthropic", "m"}},
      {"provider only", "[model]\nprovider = \"anthropic\"\n", kNull},
      {"keys before the section are ignored", "provider = \"x\"\nname = \"y\"\n[model]\n", kNull},
      {"only the first section counts", "[model]\nprovider = \"a\"\n[app]\n[model]\nname = \"b\"\n", kNull},
      {"a second header line keeps the section open", "[model]\nprovider = \"a\"\n[model]\nname = \"b\"\n",
       {"a", "b"}},
      {"later lines replace earlier ones", "[model]\nprovider = \"a\"\nprovider = \"c\"\nname = \"b\"", {"c", "b"}},
      {"two blanks keep the blank and the opening quote", "[model]\nprovider =  \"x\"\nname = \"\"\"y\"\"\n",
       {" \"x", "y"}},
      {"unicode white space and CRLF are trimmed",
       "\xe3\x80\x80[model]\xc2\xa0\r\n\tprovider = \"p\"  \r\n name = \"n\"\r\n", {"p", "n"}},
      {"key without the exact blanks is ignored", "[model]\nprovider=\"p\"\nname = \"n\"\n", kNull},
  };
  for (const auto& c : kCases) {
    set_file(c.text);
    EXPECT_EQ(c.want, call_ok("load_default_model")) << c.name;
  }
}

TEST_F(Settings, OnboardingFlagIsASubstringTest) {
  const struct {
    std::optional<std::string> text;
    bool want;
  } kCases[] = {
      {std::nullopt, false},
      {"[app]\nonboarding_complete = false\n", false},
      {"[other]\nx = \"onboarding_complete = true!\"\n", true},
      {"[app]\nonboarding_complete=true\n", false},
      {"\xff onboarding_complete = true", false},  // not UTF-8: unreadable
  };
  // call_ok also demands that the command succeeds, so a file that is not UTF-8 must answer false,
  // not an error.
  for (const auto& c : kCases) {
    set_file(c.text);
    EXPECT_EQ(util::Json(c.want), call_ok("is_onboarding_complete")) << c.text.value_or("(none)");
  }
}

TEST_F(Settings, AWriteCutShortKeepsTheSettingsWhole) {
  run("save ollama llama3");
  run("complete");
  const std::string kept = file_text();
  {
    // The old text would just fit under this limit, but a model name of 4096 characters cannot, so
    // the write fails partway. The block ends the limit's life before the file is checked.
    test::FileSizeLimit full(kept.size());
    EXPECT_EQ("File too large (os error 27)",
              host_.call("save_default_model", {{"provider", "openai"}, {"model", std::string(4096, 'm')}}).error());
  }
  EXPECT_EQ(kept, file_text());
  EXPECT_EQ(util::Json(true), call_ok("is_onboarding_complete"));
  // The failed write must not leave its temporary file behind.
  EXPECT_FALSE(fs::exists(host_.data_dir() / "config.tmp"));
}

TEST_F(Settings, ReadAndWriteFailuresAnswerTheSystemErrorText) {
  // The first byte opens a two-byte sequence that the second does not continue. Saving takes such
  // a file as empty, but loading reports it.
  set_file("\xc3\x28");
  EXPECT_EQ("stream did not contain valid UTF-8", host_.call("load_default_model").error());
  set_file(std::nullopt);
  // A directory in the file's place fails regardless of the user's permissions. The file had to be
  // removed first, since both need the same path.
  fs::create_directory(file());
  EXPECT_EQ("Is a directory (os error 21)", host_.call("load_default_model").error());
  EXPECT_EQ("Is a directory (os error 21)", host_.call("complete_onboarding").error());
  EXPECT_EQ("Is a directory (os error 21)",
            host_.call("save_default_model", {{"provider", "a"}, {"model", "b"}}).error());
  EXPECT_EQ(util::Json(false), call_ok("is_onboarding_complete"));
  // The directory is still in the way, yet the answer names the missing argument, so arguments are
  // checked before the file is touched.
  EXPECT_EQ("invalid args `model` for command `save_default_model`: command save_default_model missing required key "
            "model",
            host_.call("save_default_model", {{"provider", "a"}}).error());
}

}  // namespace

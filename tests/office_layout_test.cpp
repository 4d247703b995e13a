/*
 * Saves, loads and resets the custom office layout through the host's commands and compares the
 * answers with office/custom.json in its data directory. The layout is opaque text: it comes back
 * as a JSON string, whether or not it is JSON itself, and null means that none is saved. Failures
 * name the operation first and then the cause.
 */
#include "data/office_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

TEST(OfficeLayout, TextRoundTripsUnchanged) {
  test::TestHost host;
  EXPECT_EQ(util::OrderedJson(nullptr), *host.call("load_office_layout"));
  // The explicit length carries the fourth text past its NUL, where a plain literal would end.
  const std::string kTexts[] = {
      R"({"version":1,"desks":[{"x":3,"y":4}],"zones":[]})",
      "",
      "not json at all {",
      std::string("nul \0 inside\r\nand CRLF, \xe2\x9c\x93 and trailing space ", 40),
      std::string(1 << 20, 'x'),
  };
  for (const auto& text : kTexts) {
    ASSERT_TRUE(host.call("save_office_layout", {{"layout", text}}));
    // The file holds the bare text, without quotes or escapes around it.
    EXPECT_EQ(text, util::read_file(host.data_dir() / "office" / "custom.json").value());
    EXPECT_EQ(util::OrderedJson(text), *host.call("load_office_layout")) << text.substr(0, 40);
  }
  EXPECT_TRUE(host.call("reset_office_layout"));
  EXPECT_FALSE(fs::exists(host.data_dir() / "office" / "custom.json"));
  EXPECT_EQ(util::OrderedJson(nullptr), *host.call("load_office_layout"));
  EXPECT_TRUE(host.call("reset_office_layout"));  // absent: no error
}

TEST(OfficeLayout, AWriteCutShortKeepsTheLastLayoutWhole) {
  test::TestHost host;
  const std::string kKept = R"({"version":1,"desks":[{"x":3,"y":4}],"zones":[]})";
  ASSERT_TRUE(host.call("save_office_layout", {{"layout", kKept}}));
  {
    // Lets the write begin and then fail, as 65536 bytes do not fit into 4096.
    test::FileSizeLimit full(4096);
    EXPECT_EQ("Failed to write office layout: File too large (os error 27)",
              host.call("save_office_layout", {{"layout", std::string(1 << 16, 'x')}}).error());
  }
  EXPECT_EQ(util::OrderedJson(kKept), *host.call("load_office_layout"));
  // Also shows that the failed write left no partial file beside the layout.
  EXPECT_EQ((std::vector<fs::path>{host.data_dir() / "office" / "custom.json"}),
            (std::vector<fs::path>(fs::directory_iterator(host.data_dir() / "office"), fs::directory_iterator())));
}

TEST(OfficeLayout, FailuresCarryTheirCause) {
  test::TestHost host;
  auto file = host.data_dir() / "office" / "custom.json";
  ASSERT_TRUE(util::write_file(file, "\xff\xfe{}"));
  EXPECT_EQ("Failed to read office layout: stream did not contain valid UTF-8",
            host.call("load_office_layout").error());

  fs::remove(file);
  // A directory in the file's place makes both reading and deleting fail; the folder inside keeps
  // it from being empty.
  fs::create_directories(file / "inner");
  EXPECT_EQ("Failed to read office layout: Is a directory (os error 21)", host.call("load_office_layout").error());
  EXPECT_EQ("Failed to delete office layout: Is a directory (os error 21)", host.call("reset_office_layout").error());

  fs::remove_all(host.data_dir() / "office");
  EXPECT_EQ("Failed to write office layout: No such file or directory (os error 2)",
            host.call("save_office_layout", {{"layout", "{}"}}).error());
  EXPECT_FALSE(fs::exists(host.data_dir() / "office"));  // not re-created before the next start
}

}  // namespace

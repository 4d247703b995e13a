/*
 * Runs the agent file tools on a real directory tree and compares the exact text they answer with.
 * The ToolsTest fixture points $HOME at a temporary directory and lays out two agents' workspaces,
 * a directory outside them and links that lead out or back in. Its run helper hands a request to
 * tools::execute_tool, and many tests then look at the disk as well, to show that a refusal
 * changed nothing. The last test calls the output cleaner directly and needs no files.
 */
#include "engine/tools.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using tools::ToolCallRequest;
using util::Json;

// resolve_workspace_path returns this text bare; the file tools put "Error: " in front of it.
constexpr const char* kOutside = "Access denied: path is outside agent workspace";
const std::vector<std::string> kGranted{"web", "file_system"};

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened also reads as "", so an empty result alone does not prove that the
// file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() : scoped_(home_.path()) {
    agents_ = home_.path() / ".quiskon" / "agents";
    root_ = agents_ / "a1" / "workspace";
    outside_ = home_.path() / "outside";
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    // Begins with the same characters as the workspace's own path, so a containment check that
    // compared plain string prefixes would let it through.
    fs::create_directories(agents_ / "a1" / "workspaceX");
    fs::create_directories(agents_ / "a2" / "workspace");
    write(root_ / "notes.txt", "hello");
    write(outside_ / "secret.txt", "secret");
    write(agents_ / "a2" / "workspace" / "x.txt", "theirs");
    fs::create_directory_symlink(outside_, root_ / "link_out");
    fs::create_symlink(outside_ / "secret.txt", root_ / "link_file_out");
    fs::create_symlink(root_ / "notes.txt", root_ / "link_in");
    // The target does not exist, so a write that followed this link would create a file outside
    // the workspace.
    fs::create_symlink(outside_ / "new.txt", root_ / "dangling");
  }

  std::string run(const std::string& name, Json args, const std::vector<std::string>& perms = kGranted,
                  const std::string& agent = "a1") {
    return tools::execute_tool(ToolCallRequest{"id", name, std::move(args)}, agent, perms);
  }

  // Declared before scoped_, which takes its path: the directory exists before $HOME names it, and
  // $HOME is restored before the directory is removed.
  test::TempDir home_;
  test::ScopedHome scoped_;
  fs::path agents_, root_, outside_;
};

// Resolving a path also creates its missing parent directories: nosuch/../n2.txt resolves to
// n2.txt yet leaves nosuch behind. A final ".." is accepted where the path exists (sub/..) and
// refused as a filename where it does not (sub/x/..). Links are refused even when, like link_in,
// they point back inside.
TEST_F(ToolsTest, PathResolutionStaysInsideTheWorkspace) {
  const struct {
    std::string path;
    std::string want;  // the resolved path relative to the workspace ("" is the root), or "!" + error text
  } kCases[] = {
      {"notes.txt", "notes.txt"},
      {"", ""},
      {".", ""},
      {"sub/", "sub"},
      {"sub/../notes.txt", "notes.txt"},
      {"sub/..", ""},
      {"nosuch/../n2.txt", "n2.txt"},
      {"newdir/deeper/file.txt", "newdir/deeper/file.txt"},
      {root_.string() + "/notes.txt", "notes.txt"},
      {"..", std::string("!") + kOutside},
      {"../../a2/workspace/x.txt", std::string("!") + kOutside},
      {"/etc/hosts", std::string("!") + kOutside},
      {"/tmp/quiskon-never/x.txt", std::string("!") + kOutside},
      {"../new-dir/x.txt", std::string("!") + kOutside},
      {"../workspaceX/f.txt", std::string("!") + kOutside},
      {"../workspaceX", std::string("!") + kOutside},
      {"link_out/secret.txt", std::string("!") + kOutside},
      {"link_out/new/x.txt", std::string("!") + kOutside},
      {"link_file_out", std::string("!") + kOutside},
      {"link_in", std::string("!") + kOutside},
      {"dangling", std::string("!") + kOutside},
      {"sub/x/..", "!Invalid filename"},
      {std::string("a\0b", 3), "!Invalid path"},
  };
  for (auto& c : kCases) {
    auto r = tools::resolve_workspace_path("a1", c.path);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.path << " -> " << r->string();
      EXPECT_EQ(c.want.substr(1), r.error()) << c.path;
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      // The root is compared as it stands, because root_ / "" would add a trailing separator and
      // no longer equal it.
      EXPECT_EQ(c.want.empty() ? root_ : root_ / c.want, *r) << c.path;
    }
  }
  // Directories were made inside only, never outside or behind a link.
  EXPECT_TRUE(fs::is_directory(root_ / "nosuch"));
  EXPECT_TRUE(fs::is_directory(root_ / "newdir" / "deeper"));
  EXPECT_FALSE(fs::exists(agents_ / "a1" / "new-dir"));
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists("/tmp/quiskon-never"));
}

TEST_F(ToolsTest, UnusableAgentIdsTouchNothing) {
  // The last id is built with an explicit length, since a plain literal would end at its NUL and
  // become just "a".
  for (const std::string& id : std::vector<std::string>{"..", "a/b", "", "/abs", std::string("a\0b", 3)}) {
    EXPECT_EQ("Error: Invalid path", run("file_list", Json::object(), kGranted, id)) << id;
    EXPECT_EQ("Error: Invalid path", run("file_write", {{"path", "x"}, {"content", "y"}}, kGranted, id)) << id;
  }
  EXPECT_FALSE(fs::exists(agents_ / "x"));
  // The place that the id ".." would lead to, as agents/../workspace.
  EXPECT_FALSE(fs::exists(home_.path() / ".quiskon" / "workspace"));
}

// Tool names and permission names are matched with case, so File_Read is unknown and File_System
// grants nothing. web_search gives its fixed answer even to an agent without permissions.
TEST_F(ToolsTest, DispatchAndPermissions) {
  const struct { std::string name; std::vector<std::string> perms; std::string want; } kCases[] = {
      {"web_search", {}, "Web search is not yet available. Please complete this task without web search."},
      {"File_Read", kGranted, "Unknown tool: File_Read"},
      {"file_read", {"File_System"}, "Error: File system access not permitted for this agent."},
      {"file_list", {}, "Error: File system access not permitted for this agent."},
      {"file_write", {"web"}, "Error: File system access not permitted for this agent."},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, run(c.name, {{"path", "notes.txt"}}, c.perms)) << c.name;
  // The refused file_write named this file and carried no content, which would have emptied it had
  // the permission check come after the write.
  EXPECT_EQ("hello", slurp(root_ / "notes.txt"));
}

TEST_F(ToolsTest, FileReadCapsAndRefusals) {
  // 50,001 bytes in all: a cut at 50,000 would fall between the two bytes of the last character,
  // so the whole character goes and 49,999 bytes remain.
  std::string two_byte_at_limit = std::string(49'999, 'a') + "\xC3\xA9";
  write(root_ / "exact.txt", std::string(50'000, 'a'));
  write(root_ / "over.txt", std::string(50'001, 'b'));
  write(root_ / "split.txt", two_byte_at_limit);
  // The bad byte lies far past the 50,000 byte cap, so the error shows that the check covers more
  // than the part that would be returned.
  write(root_ / "late-bad.txt", std::string(200'000, 'c') + "\xFF");
  ASSERT_EQ(0, ::mkfifo((root_ / "fifo").c_str(), 0600));
  const struct { std::string path; std::string want; } kCases[] = {
      {"exact.txt", std::string(50'000, 'a')},
      {"over.txt", std::string(50'000, 'b') + "\n... [truncated at 50KB]"},
      {"split.txt", std::string(49'999, 'a') + "\n... [truncated at 50KB]"},
      {"late-bad.txt", "Error reading file: stream did not contain valid UTF-8"},
      {"missing.txt", "Error reading file: No such file or directory (os error 2)"},
      {"sub", "Error reading file: Is a directory (os error 21)"},
      {"fifo", "Error reading file: not a regular file"},
      {"link_in", std::string("Error: ") + kOutside},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, run("file_read", {{"path", c.path}})) << c.path;
  // Without a path the read targets the workspace root.
  EXPECT_EQ("Error reading file: Is a directory (os error 21)", run("file_read", {{"path", 7}}));
}

TEST_F(ToolsTest, FileWrite) {
  // The answer repeats the path as the caller wrote it, with its leading "./", and the missing
  // directory out is created on the way.
  EXPECT_EQ("File written: ./out/a.txt", run("file_write", {{"path", "./out/a.txt"}, {"content", "hi"}}));
  EXPECT_EQ("hi", slurp(root_ / "out" / "a.txt"));
  // Without content the file is emptied.
  EXPECT_EQ("File written: notes.txt", run("file_write", {{"path", "notes.txt"}}));
  EXPECT_EQ("", slurp(root_ / "notes.txt"));
  // An array holds neither path nor content, so the write targets the workspace root, which is a
  // directory.
  EXPECT_EQ("Error writing file: Is a directory (os error 21)", run("file_write", Json::array()));
  // A FIFO with no reader fails at once rather than waiting for one.
  ASSERT_EQ(0, ::mkfifo((root_ / "fifo").c_str(), 0600));
  EXPECT_EQ("Error writing file: No such device or address (os error 6)",
            run("file_write", {{"path", "fifo"}, {"content", "x"}}));
  EXPECT_EQ(std::string("Error: ") + kOutside, run("file_write", {{"path", "dangling"}, {"content", "x"}}));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));
  EXPECT_EQ("secret", slurp(outside_ / "secret.txt"));
}

// A write used to truncate and fill the file in place: a reader (or a crash) could meet it half-written, a hard
// link carried the write outside the workspace, and "newdir/" made a regular file "newdir".
TEST_F(ToolsTest, FileWriteReplacesWholeOrRefuses) {
  // Both names now share one inode. Writing in place would change secret.txt too; the checks below
  // want only hard_link to change, which takes a new file put under that name.
  ASSERT_EQ(0, ::link((outside_ / "secret.txt").c_str(), (root_ / "hard_link").c_str()));
  // Set so that the mode check below can tell whether the replacement keeps the old file's
  // permissions.
  ASSERT_EQ(0, ::chmod((root_ / "notes.txt").c_str(), 0600));
  const struct {
    const char* path;
    const char* want;
    fs::path absent;  // must not exist afterwards ("" for none)
  } kCases[] = {
      {"newdir/", "Error: Invalid filename", root_ / "newdir"},
      {"newdir/.", "Error: Invalid filename", root_ / "newdir"},
      {"notes.txt/", "Error: Invalid filename", ""},
      {"hard_link", "File written: hard_link", ""},
      {"notes.txt", "File written: notes.txt", ""},
  };
  for (auto& c : kCases) {
    EXPECT_EQ(c.want, run("file_write", {{"path", c.path}, {"content", "new"}})) << c.path;
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as existing.
    if (!c.absent.empty()) EXPECT_FALSE(fs::exists(fs::symlink_status(c.absent))) << c.path;
  }
  EXPECT_EQ("secret", slurp(outside_ / "secret.txt"));
  EXPECT_EQ("new", slurp(root_ / "hard_link"));
  EXPECT_EQ("new", slurp(root_ / "notes.txt"));
  struct stat st {};
  ASSERT_EQ(0, ::stat((root_ / "notes.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // Two writers of one file and a reader: the reader only ever meets one writer's whole text.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  // Puts the file in place before the threads start; otherwise the reader could find none, get ""
  // from slurp and count it as torn.
  run("file_write", {{"path", "big.txt"}, {"content", a}});
  std::atomic<bool> done{false};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 40; ++i) run("file_write", {{"path", "big.txt"}, {"content", text}});
  };
  // std::cref avoids copying a megabyte of text into each thread; a and b outlive both threads,
  // which are joined below.
  std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
  size_t reads = 0, torn = 0;
  std::thread reader([&] {
    while (!done) {
      std::string seen = slurp(root_ / "big.txt");
      ++reads;
      if (seen != a && seen != b) ++torn;
    }
  });
  wa.join();
  wb.join();
  // Set only after both writers have ended, so the reader keeps going for as long as they write.
  done = true;
  reader.join();
  // Guards the next check, which would pass without meaning if the reader had never read.
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(0u, torn) << "of " << reads << " reads";
  // No temporary file may stay behind in the workspace, even after two writers have competed for
  // one name.
  for (auto& e : fs::directory_iterator(root_)) EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

TEST_F(ToolsTest, FileList) {
  fs::path fresh = agents_ / "b1" / "workspace";
  // Agent b1 has no workspace yet, and its root still lists as empty, whereas a missing path
  // inside a workspace, like nope below, is an error.
  EXPECT_EQ("(empty directory)", run("file_list", Json::object(), kGranted, "b1"));
  fs::create_directories(fresh / "d");
  write(fresh / ".hidden", "");
  // The byte FF is not valid UTF-8, so the listing shows it as U+FFFD, the bytes EF BF BD.
  write(fresh / "f\xFF.txt", "");
  // Listed without the slash that d gets, which shows that the entry's own type counts and not
  // that of the link's target.
  fs::create_directory_symlink(fresh / "d", fresh / "dlink");
  std::string listing = run("file_list", {{"path", "."}}, kGranted, "b1");
  std::vector<std::string> lines;
  // Splits at newlines and keeps empty pieces: "a\nb" gives a and b, while a trailing newline
  // would add an empty line and fail the comparison.
  for (size_t at = 0; at <= listing.size();) {
    size_t end = std::min(listing.find('\n', at), listing.size());
    lines.push_back(listing.substr(at, end - at));
    at = end + 1;
  }
  // Directory iteration has no fixed order, so the lines are sorted before they are compared.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ((std::vector<std::string>{".hidden", "d/", "dlink", "f\xEF\xBF\xBD.txt"}), lines);
  EXPECT_EQ("Error listing directory: Not a directory (os error 20)", run("file_list", {{"path", "notes.txt"}}));
  EXPECT_EQ("Error listing directory: No such file or directory (os error 2)", run("file_list", {{"path", "nope"}}));
  EXPECT_EQ(std::string("Error: ") + kOutside, run("file_list", {{"path", "link_out"}}));
}

// Only the escape byte of a terminal sequence goes, so its printable rest "[0m" stays. Exactly
// 100,000 bytes pass unmarked; 99,999 plus a two-byte character makes 100,001, and that character
// is dropped whole rather than split.
TEST(SanitiseOutput, RemovesControlsKeepsLayoutAndCuts) {
  const struct { std::string in; std::string want; } kCases[] = {
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("x\0y\x1B[0m\x7F", 8), "xy[0m"},
      {"p\xC2\x85q\xC2\x9F\xC2\xA0", "pq\xC2\xA0"},   // C1 controls go, NBSP stays
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},
      {std::string(100'000, 'a'), std::string(100'000, 'a')},
      {std::string(99'999, 'a') + "\xC3\xA9", std::string(99'999, 'a') + "\n... [output truncated]"},
  };
  // Prints just the first 20 bytes of the input on failure, as some inputs are 100,000 bytes long.
  for (auto& c : kCases) EXPECT_EQ(c.want, tools::sanitise_output(c.in)) << c.in.substr(0, 20);
}

}  // namespace

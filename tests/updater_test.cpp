/*
 * Checks the updater from its small text helpers up to a whole download that is cut off by a time
 * limit. Most tests walk a table of cases and stream the case's name or input into the failure
 * message, so one run shows which rows fail. The signature and download tests call the minisign
 * command to make fresh keys and signatures in a temporary directory, so that program must be on
 * the PATH. The last test runs two loopback servers on threads of their own: one hands out the
 * manifest, which points at the artifact on the other.
 */
#include "host/updater.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "host/app.hpp"
#include "host/updater_minisign.hpp"
#include "util/fd.hpp"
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

// The hour loses its leading zero (09 becomes 9), the fraction drops trailing zeros but keeps at
// least one digit (.250 becomes .25, none becomes .0), and the offset gains seconds. The clock
// time stays in its own offset and is not converted to UTC.
TEST(Updater, DateForm) {
  const struct { const char* in; const char* out; } kCases[] = {
      {"2026-12-01T09:05:03Z", "2026-12-01 9:05:03.0 +00:00:00"},
      {"2026-12-01T19:05:03.250Z", "2026-12-01 19:05:03.25 +00:00:00"},
      {"2026-12-01T00:00:00.123456789+02:00", "2026-12-01 0:00:00.123456789 +02:00:00"},
      {"2026-12-01T00:00:00-05:30", "2026-12-01 0:00:00.0 -05:30:00"},
  };
  for (auto& c : kCases) EXPECT_EQ(std::optional<std::string>(c.out), updater::format_date(c.in)) << c.in;
  // A date and time without an offset is refused too, since the output form has to state one.
  for (auto bad : {"", "yesterday", "2026-12-01", "2026-12-01T00:00:00"}) EXPECT_FALSE(updater::format_date(bad)) << bad;
}

TEST(Updater, ProgressPercent) {
  // A missing or zero total gives 0, which also avoids a division by zero. More bytes than
  // announced stays at 100: 150 of 100 gives 100, while 1 of 3 gives 33.
  const struct { uint64_t received; std::optional<uint64_t> announced; int want; } kCases[] = {
      {0, 100, 0}, {50, 100, 50}, {99, 100, 99}, {100, 100, 100}, {150, 100, 100}, {10, std::nullopt, 0}, {10, 0, 0},
      {1, 3, 33},
  };
  for (auto& c : kCases) EXPECT_EQ(c.want, updater::progress_percent(c.received, c.announced)) << c.received;
}

TEST(Updater, TrustedCommentFieldsAndManifest) {
  // The field name has to begin a word: "subversion:0.2.0" holds the text "version:0.2.0" but must
  // not answer for "version".
  const struct {
    const char* comment;
    const char* name;
    std::optional<std::string> want;
  } kFields[] = {
      {"quiskon version:0.2.0 file:x", "version", "0.2.0"},
      {"quiskon subversion:0.2.0", "version", std::nullopt},
      {"quiskon version:0.2.0 platform:linux-x86_64 file:x", "platform", "linux-x86_64"},
      {"quiskon version:0.2.0 file:x", "platform", std::nullopt},
      {"quiskon notplatform:linux-x86_64", "platform", std::nullopt},
  };
  for (auto& c : kFields) EXPECT_EQ(c.want, updater::trusted_comment_field(c.comment, c.name)) << c.comment;
  auto m = updater::parse_manifest(
      R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"c2ln"}}})", "linux-x86_64");
  ASSERT_TRUE(m) << m.error();
  // The leading v of the manifest's version is dropped, so later comparisons and messages see the
  // bare number.
  EXPECT_EQ("0.3.0", m->version);
  EXPECT_FALSE(m->notes);
  EXPECT_EQ("the release has no build for linux-riscv64",
            updater::parse_manifest(R"({"version":"1.0.0","platforms":{}})", "linux-riscv64").error());
  EXPECT_FALSE(updater::parse_manifest("not json", "linux-x86_64"));
  // A version is shown in records and events: only semantic-version text passes.
  for (auto bad : {R"("0.2.0\nERROR lib: forged")", R"("")", R"("0.2.0 beta")"})
    EXPECT_EQ("the release manifest has an invalid version",
              updater::parse_manifest(std::string(R"({"version":)") + bad + R"(,"platforms":{}})", "linux-x86_64")
                  .error())
        << bad;
  // Nested arrays are well-formed JSON, but the outermost value is no object, so the message names
  // the shape.
  EXPECT_EQ("the release manifest is not a JSON object",
            updater::parse_manifest(std::string(100, '[') + std::string(100, ']'), "linux-x86_64").error());
}

// A validly signed file that was no program for this machine was renamed over the executable, and neither that
// launch nor the next could start.
TEST(Updater, OnlyAnExecutableForThisMachineIsInstalled) {
  // The running test binary supplies a header known to be valid on whatever machine runs the test,
  // so no fixture per architecture is needed.
  std::string self(4096, '\0');
  std::ifstream("/proc/self/exe", std::ios::binary).read(self.data(), static_cast<std::streamsize>(self.size()));
  // Copies the 64-byte ELF header and overwrites bytes from the given offset on: 4 is the class, 5
  // the byte order, 16 the file type and 18 the machine. Each case thus differs from a good header
  // in one field only.
  auto patched = [&](size_t at, std::initializer_list<unsigned char> bytes) {
    std::string out = self.substr(0, 64);
    for (unsigned char b : bytes) out[at++] = static_cast<char>(b);
    return out;
  };
  // Both machine numbers fit in one byte, so the low byte at offset 18 is enough to tell them
  // apart. On x86-64 that byte is 62, so 183 is chosen and written low byte first as 183, 0.
  const uint16_t other_machine = self[18] == 62 ? 183 : 62;  // aarch64, or x86-64 on an aarch64 host
  const std::string refused = "not an executable for " + updater::current_platform();
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
  } kCases[] = {
      {"this program", self, true},
      {"its header alone", self.substr(0, 64), true},
      {"a script", "#!/usr/bin/python3\nprint('0.2.0')\n", false},
      {"empty", "", false},
      {"cut inside the header", self.substr(0, 20), false},
      {"another machine", patched(18, {static_cast<unsigned char>(other_machine & 0xFF),
                                       static_cast<unsigned char>(other_machine >> 8)}), false},
      {"32-bit class", patched(4, {1}), false},
      {"big-endian", patched(5, {2}), false},
      {"a relocatable object", patched(16, {1, 0}), false},
      {"a core file", patched(16, {4, 0}), false},
  };
  for (auto& c : kCases) {
    auto r = updater::check_executable(c.bytes);
    EXPECT_EQ(c.ok, r.has_value()) << c.name;
    // The check on r is needed because the expectation before it does not stop the test, and
    // error() must not be called on a result that holds a value.
    if (!c.ok && !r) EXPECT_EQ(refused, r.error()) << c.name;
  }
}

TEST(Updater, OnlyAnInstallTheUserMayReplaceAndNoPackageOwnsUpdatesItself) {
  test::TempDir tmp;
  const auto exe = tmp.path() / "bin" / "quiskon-desktop";
  const auto lists = tmp.path() / "dpkg-info";
  test::fs::create_directories(exe.parent_path());
  test::fs::create_directories(lists);
  std::ofstream(exe) << "#!/bin/sh\n";
  // The package's file list as dpkg writes it, one path a line; EXE stands for the executable's path.
  auto list_of = [&](std::string text) {
    for (size_t at; (at = text.find("EXE")) != std::string::npos;) text.replace(at, 3, exe.string());
    return text;
  };
  // The list is matched by whole lines: "EXE.old" begins with the executable's path but does not
  // claim it, while a last line without a newline still counts.
  const struct {
    const char* name;
    std::string executable;
    const char* list;  // nullptr: no package of that name is installed
    bool itself;
  } kCases[] = {
      {"a user's own install", exe.string(), nullptr, true},
      {"a package that lists other files", exe.string(), "/.\n/usr/bin\n/usr/bin/quiskon-desktop\nEXE.old\n", true},
      {"the package's own executable", exe.string(), "/.\n/usr/bin\nEXE\n/usr/share\n", false},
      {"listed last, without a newline", exe.string(), "/.\nEXE", false},
      {"a folder that is not there", (tmp.path() / "gone" / "quiskon-desktop").string(), nullptr, false},
      {"no executable found", "", nullptr, false},
  };
  for (auto& c : kCases) {
    // Removed before each case, so that a case with no list does not see the one written for the
    // case before.
    test::fs::remove(lists / "quiskon.list");
    if (c.list != nullptr) std::ofstream(lists / "quiskon.list") << list_of(c.list);
    EXPECT_EQ(c.itself, updater::installs_updates_itself(c.executable, lists.string())) << c.name;
  }
  // A folder this user cannot write (root writes every folder, so this case holds for other users only).
  if (::geteuid() != 0) {
    // With no package list present, the folder's permissions are the only reason left to refuse.
    test::fs::remove(lists / "quiskon.list");
    test::fs::permissions(exe.parent_path(), test::fs::perms::owner_read | test::fs::perms::owner_exec);
    EXPECT_FALSE(updater::installs_updates_itself(exe.string(), lists.string())) << "a folder the user cannot write";
    // Write permission is given back so that the folder's contents can be deleted again.
    test::fs::permissions(exe.parent_path(), test::fs::perms::owner_all);
  }
}

TEST(Updater, MinisignVerification) {
  test::TempDir dir;
  auto run = [&](const std::string& cmd) { return std::system(("cd " + dir.path().string() + " && " + cmd + " >/dev/null 2>&1").c_str()); };
  // -W makes keys without a password, since a prompt would stall the test. The second pair serves
  // only as a wrong key.
  ASSERT_EQ(0, run("minisign -G -W -p k.pub -s k.key && minisign -G -W -p o.pub -s o.key"));
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // minisign signs it. No newline is written, because the verified text must match byte for byte.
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
  // The content is right here, so the message shows that a foreign key is told apart from altered
  // content.
  EXPECT_EQ("signature was made with another key", updater::minisign::verify(*other, *sig, "the new build").error());
  // Only the comment changes, so the signature over the file still holds and the failure must come
  // from the second signature, which covers the comment. The version is carried in that comment,
  // so it has to be bound to the key as well.
  auto forged = *sig;
  forged.trusted_comment = "quiskon version:9.9.9";
  EXPECT_EQ("trusted comment signature does not match", updater::minisign::verify(*key, forged, "the new build").error());
  // The configured key is the Base64 of the key file: 152 characters for minisign's two lines.
  auto shipped = updater::minisign::parse_public_key(
      *util::read_file(std::filesystem::path(QUISKON_FIXTURES_DIR) / ".." / ".." / "config" / "update-key.pub"));
  EXPECT_TRUE(shipped);
  EXPECT_FALSE(updater::minisign::parse_public_key("bm90IGEga2V5"));
}


// A feed serving the manifest at once and the artifact one byte every 100 ms: above any low-speed floor, so only
// an overall limit ends the download.
class DrippingFeed {
 public:
  // No port is set, so the kernel picks a free one and getsockname reads it back for url(). The
  // thread starts last, once the listener it uses is ready.
  explicit DrippingFeed(std::string manifest) : manifest_(std::move(manifest)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_.get(), 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loops, the shutdown wakes a thread blocked in accept4,
  // and only then can the join return. The join must come before the members are destroyed, as the
  // thread uses them.
  ~DrippingFeed() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Serves one connection at a time, so a dripping client holds the server until it disconnects or
  // the feed is stopped.
  void serve() {
    while (!stop_) {
      util::Fd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return;
      std::string req;
      char buf[4096];
      // A request may arrive in pieces, so bytes are gathered until the blank line that ends the
      // headers.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      if (req.starts_with("GET /latest.json")) {
        std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(manifest_.size()) +
                          "\r\nConnection: close\r\n\r\n" + manifest_;
        (void)!::send(c.get(), out.data(), out.size(), MSG_NOSIGNAL);
        continue;
      }
      // At one byte every 100 ms, the announced 100000 bytes would take 10000 seconds, nearly
      // three hours.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n";
      (void)!::send(c.get(), head.data(), head.size(), MSG_NOSIGNAL);
      // When the client gives up, send fails and the loop ends. MSG_NOSIGNAL turns the broken
      // connection into an error instead of a SIGPIPE that would kill the test program.
      while (!stop_ && ::send(c.get(), "x", 1, MSG_NOSIGNAL) == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string manifest_;
  util::Fd listener_;
  uint16_t port_ = 0;
  // Written by the destroying thread and read by the serving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A feed dripping just above the low-speed floor held `install_update` for as long as it kept dripping.
TEST(Updater, TheDownloadHasAnOverallTimeLimit) {
  test::TempDir dir;
  auto run = [&](const std::string& cmd) { return std::system(("cd " + dir.path().string() + " && " + cmd + " >/dev/null 2>&1").c_str()); };
  std::ofstream(dir.path() / "f") << "the new build";
  ASSERT_EQ(0, run("minisign -G -W -p k.pub -s k.key && minisign -S -s k.key -m f -t 'quiskon version:0.2.0' -x f.sig"));
  test::TestHost host;
  // The artifact is served by `probe`, which drips; the manifest by `feed`.
  DrippingFeed probe("");
  // Built between the two servers: it needs the port of the first, and the second takes the
  // finished text when constructed.
  util::Json manifest = {{"version", "0.2.0"},
                         {"platforms", {{updater::current_platform(),
                                         {{"url", probe.url() + "/artifact"},
                                          {"signature", *util::read_file(dir.path() / "f.sig")}}}}}};
  DrippingFeed feed(manifest.dump());
  shell::AppConfig config;
  config.updater.endpoints = {feed.url() + "/latest.json"};
  config.updater.pubkey = *util::read_file(dir.path() / "k.pub");
  config.updater.allow_loopback_http = true;
  host.app().set_config(config);
  const auto started = std::chrono::steady_clock::now();
  // In 1500 ms only about 15 bytes of the body arrive, so the download is cut off long before
  // there is a whole file to verify.
  auto r = updater::download_and_install(host.app(), std::chrono::milliseconds(1500));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  // The prefix shows that the manifest was fetched and accepted, and that it was the artifact's
  // transfer that failed.
  EXPECT_TRUE(r.error().starts_with("Failed to download the update: ")) << r.error();
  EXPECT_LT(took, std::chrono::seconds(60));  // a backstop: without a limit the drip goes on for hours
  EXPECT_GT(host.shell().events().size(), 0u);  // it was under way: progress was reported
}

}  // namespace

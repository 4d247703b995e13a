#include "data/backup.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data/backup_internal.hpp"
#include "data/agent_config.hpp"
#include "data/directory.hpp"
#include "test_support.hpp"
#include "engine/tools.hpp"
#include "util/fd.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;

// Every entry under `root`, links not followed: "d" for a directory, "l:<target>" for a link, else "f<mode>:<data>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "l:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "d";
    else {
      struct stat st;
      ::lstat(it->path().c_str(), &st);
      auto data = util::read_file(it->path());
      out[rel] = "f" + std::to_string(st.st_mode & 0777) + ":" + (data ? *data : "?");
    }
  }
  return out;
}

// The same snapshot without the database directory, whose journal files SQLite rewrites on every open.
std::map<std::string, std::string> files_snapshot(const fs::path& root) {
  auto s = snapshot(root);
  std::erase_if(s, [](const auto& kv) { return kv.first == "db" || kv.first.starts_with("db/"); });
  return s;
}

// The names whose entries differ between two snapshots, so that a failure shows where rather than every byte.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [name, v] : a)
    if (auto it = b.find(name); it == b.end() || it->second != v) out += (it == b.end() ? " -" : " ~") + name;
  for (const auto& [name, v] : b)
    if (!a.contains(name)) out += " +" + name;
  return out;
}

void put(const fs::path& p, const std::string& data, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::write_file(p, data));
  ::chmod(p.c_str(), mode);
}

util::SecureString pass(std::string_view s) { return util::SecureString(s); }

util::Json json_of(const test::CallResult& r) { return util::Json::parse(r->dump()); }

// Runs SQL on the database file through a connection of its own.
std::vector<std::string> query(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<std::string> rows;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int n, char** vals, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(vals[i] ? vals[i] : "NULL");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

void exec(sqlite3* db, const std::string& sql) { ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db); }

const char kInsertAgent[] =
    "INSERT INTO agent_configs (id, name, role, connection_type, created_at, updated_at) VALUES ";

// A data directory of the kinds the host keeps.
void fill_data_dir(const fs::path& d) {
  put(d / "agents" / "a1.toml", "[identity]\nid = \"a1\"\n");
  put(d / "agents" / "a1" / "workspace" / "notes.md", "# notes\n");
  put(d / "agents" / "a1" / "workspace" / "empty.txt", "");
  put(d / "agents" / "a1" / "workspace" / std::string(120, 'n') / "deep.txt", "long path");
  put(d / "agents" / "a1" / "workspace" / "caf\xc3\xa9.bin", std::string("\0\1\2\xff", 4));
  put(d / "keys" / "vault.enc", std::string("\x10\x20vault bytes", 13), 0600);
  put(d / "office" / "custom.json", "{\"version\":1}");
  put(d / "config.toml", "[model]\nprovider = \"a\"\nname = \"b\"\n");
}

// A backup file of `archive` (the plaintext) under `passphrase`, as the host writes one.
std::string seal(const std::string& archive, const std::string& passphrase, uint32_t version = 1) {
  std::string out("QSBF");
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(version >> (8 * i)));
  unsigned char salt[16] = {1, 2, 3}, nonce[12] = {4, 5, 6}, key[32], tag[16];
  PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt, 16, 100000, EVP_sha256(), 32, key);
  out.append(reinterpret_cast<char*>(salt), 16).append(reinterpret_cast<char*>(nonce), 12);
  std::string cipher(archive.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                    reinterpret_cast<const unsigned char*>(archive.data()), static_cast<int>(archive.size()));
  EVP_EncryptFinal_ex(ctx, tag, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return out + cipher + std::string(reinterpret_cast<char*>(tag), 16);
}

struct TarEntry {
  std::string path;
  unsigned type;  // AE_IF*
  std::string data;
  std::string link;  // symlink target, or hardlink source when `hard`
  bool hard = false;
  uint64_t sparse_size = 0;  // when set, a sparse file of this size whose only data is `data`, at its end
};

// A tar (pax, so that any path and type can be written) of `entries`, gzip-compressed when `gzipped`.
std::string tar_stream(const std::vector<TarEntry>& entries, bool gzipped) {
  std::string buf(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzipped) archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
    if (e.hard) archive_entry_set_hardlink(en, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(en, makedev(1, 3));
    archive_entry_set_size(en, e.type == AE_IFREG && !e.hard ? e.data.size() : 0);
    if (e.sparse_size != 0) {
      archive_entry_set_size(en, static_cast<la_int64_t>(e.sparse_size));
      archive_entry_sparse_add_entry(en, static_cast<la_int64_t>(e.sparse_size - e.data.size()),
                                     static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, en);
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

std::string tar_gz(const std::vector<TarEntry>& entries) { return tar_stream(entries, true); }

// `data` as one gzip member, or as a zlib stream when `window_bits` says so.
std::string deflated(const std::string& data, int window_bits = 15 + 16) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A lone ustar header of a regular file claiming `size` bytes of data, none of which follow.
std::string forged_header(const std::string& name, uint64_t size) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 99));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar\0" "00", 8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  return h;
}

// The bytes of an SQLite database whose tables open but one of whose pages is damaged.
std::string damaged_database() {
  test::TempDir dir;
  auto file = dir.path() / "d.db";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
               "INSERT INTO t SELECT randomblob(100) FROM n;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string bytes = util::read_file(file).value();
  for (size_t i = 0; i < 64; ++i) bytes[bytes.size() / 2 / 4096 * 4096 + i] = '\xff';
  return bytes;
}

// The entry names of the archive inside a backup file.
std::vector<std::string> archive_names(const fs::path& backup_file, const std::string& passphrase) {
  std::string file = util::read_file(backup_file).value();
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                    reinterpret_cast<const unsigned char*>(file.data() + 8), 16, 100000, EVP_sha256(), 32, key);
  std::string plain(file.size() - 52, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, reinterpret_cast<const unsigned char*>(file.data() + 24));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                    reinterpret_cast<const unsigned char*>(file.data() + 36), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, plain.data(), plain.size());
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(e));
  archive_read_free(a);
  return names;
}

class Backup : public ::testing::Test {
 protected:
  fs::path out(const std::string& name) const { return host_.home() / name; }
  test::CallResult create(const fs::path& path, std::string_view passphrase = "pw") {
    return host_.call("create_backup", {{"passphrase", passphrase}, {"outputPath", path.string()}});
  }
  test::CallResult restore(const fs::path& path, std::string_view passphrase = "pw") {
    return host_.call("restore_backup", {{"backupPath", path.string()}, {"passphrase", passphrase}});
  }
  // Restores the backup of `archive` over a filled data directory. A refusal must start with `want` and leave the
  // data as it was; when `want` is empty the restore must succeed. Returns whether it did.
  bool restore_archive(const std::string& name, const std::string& archive, const char* want) {
    fill_data_dir(host_.data_dir());
    auto before = snapshot(host_.data_dir());
    EXPECT_TRUE(util::write_file(out("b"), seal(archive, "pw")));
    auto r = restore(out("b"));
    if (*want != '\0') {
      EXPECT_TRUE(!r && r.error().starts_with(want)) << name << ": " << (r ? "ok" : r.error());
      EXPECT_EQ("", differences(before, snapshot(host_.data_dir()))) << name;
      return false;
    }
    EXPECT_TRUE(r) << name << ": " << r.error();
    return bool(r);
  }
  sqlite3* db() { return host_.state().db.lock()->handle(); }
  fs::path db_file() const { return host_.data_dir() / "db" / "quiskon.db"; }

  test::TestHost host_;
};

TEST_F(Backup, RestoresFilesRowsAndSecretModes) {
  const fs::path d = host_.data_dir();
  fill_data_dir(d);
  exec(db(), std::string(kInsertAgent) + "('a1', 'Ada', 'dev', 'builtin', 't0', 't0'), ('a2', 'Bo', 'qa', 'builtin', 't0', 't0')");
  auto before = files_snapshot(d);
  ASSERT_TRUE(create(out("b.quiskon-backup")));

  // Change everything the backup holds, then bring it back.
  fs::remove_all(d / "agents");
  put(d / "keys" / "vault.enc", "other", 0644);
  put(d / "stray" / "file", "left over");
  ::symlink("/", (d / "stray-link").c_str());
  exec(db(), "DELETE FROM agent_configs WHERE id = 'a1'");
  exec(db(), std::string(kInsertAgent) + "('a3', 'Cy', 'ops', 'builtin', 't1', 't1')");
  auto r = restore(out("b.quiskon-backup"));
  ASSERT_TRUE(r) << r.error();

  EXPECT_EQ(before, files_snapshot(d));  // the vault's 0600 included; nothing stray left
  struct stat st;
  ASSERT_EQ(0, ::stat((d / ".session_token").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::vector<std::string> kRows = {"a1|Ada", "a2|Bo"};
  EXPECT_EQ(kRows, query(db_file(), "SELECT id, name FROM agent_configs ORDER BY id"));

  // The host's connection now works on the restored database: a write lands in the file on disk.
  exec(db(), std::string(kInsertAgent) + "('a4', 'Di', 'pm', 'builtin', 't2', 't2')");
  EXPECT_EQ(3u, query(db_file(), "SELECT id FROM agent_configs").size());
  EXPECT_FALSE(fs::exists(d / "stray-link"));
  for (auto& e : fs::directory_iterator(d)) EXPECT_FALSE(e.path().filename().string().starts_with(".restore-"));

  fs::remove_all(d);
  ASSERT_TRUE(restore(out("b.quiskon-backup")));
  EXPECT_EQ(before, files_snapshot(d));
}

// Rows that only the write-ahead log of a restored database holds survive the restore, during which the host's
// old connection is closed with the restored files in place.
TEST_F(Backup, RestoredWriteAheadLogOutlivesTheOldConnection) {
  test::TempDir other;
  fs::create_directories(other.path() / "db");
  sqlite3* src = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((other.path() / "db" / "quiskon.db").c_str(), &src));
  exec(src, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x); INSERT INTO t VALUES (42);");
  // Copied while the rows are still only in the log; the module function itself takes no checkpoint.
  ASSERT_TRUE(backup::create_backup(other.path(), out("wal.quiskon-backup"), pass("pw")));
  sqlite3_close(src);

  ASSERT_TRUE(restore(out("wal.quiskon-backup")));
  EXPECT_GT(fs::file_size(host_.data_dir() / "db" / "quiskon.db-wal"), 0u);
  EXPECT_EQ(std::vector<std::string>{"42"}, query(db_file(), "SELECT x FROM t"));
}

TEST_F(Backup, HeaderAndAuthenticationFailuresLeaveTheDataDirectoryUntouched) {
  fill_data_dir(host_.data_dir());
  ASSERT_TRUE(create(out("good")));
  const std::string good = util::read_file(out("good")).value();
  using Edit = std::function<void(std::string&)>;
  auto flip = [](size_t at) -> Edit { return [at](std::string& b) { b[at < b.size() ? at : b.size() + at] ^= 1; }; };
  const struct {
    const char* name;
    Edit edit;
    const char* pass;
    std::string want;
  } kCases[] = {
      {"empty file", [](std::string& b) { b.clear(); }, "pw", "Backup file is too small or corrupted"},
      {"51 bytes", [](std::string& b) { b.resize(51); }, "pw", "Backup file is too small or corrupted"},
      {"wrong magic", [](std::string& b) { b[0] = 'X'; }, "pw", "Not a valid QuiskOn backup file"},
      {"other version", [](std::string& b) { b[4] = 2; }, "pw", "Unsupported backup version: 2"},
      {"wrong passphrase", [](std::string&) {}, "PW", "Incorrect passphrase or corrupted backup"},
      {"salt byte", flip(8), "pw", "Incorrect passphrase or corrupted backup"},
      {"nonce byte", flip(30), "pw", "Incorrect passphrase or corrupted backup"},
      {"ciphertext byte", flip(100), "pw", "Incorrect passphrase or corrupted backup"},
      {"tag byte", flip(size_t(-1)), "pw", "Incorrect passphrase or corrupted backup"},
      {"truncated", [](std::string& b) { b.resize(b.size() - 1); }, "pw", "Incorrect passphrase or corrupted backup"},
  };
  auto before = snapshot(host_.data_dir());
  for (const auto& c : kCases) {
    std::string bytes = good;
    c.edit(bytes);
    ASSERT_TRUE(util::write_file(out("bad"), bytes));
    auto r = restore(out("bad"), c.pass);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(c.want, r.error()) << c.name;
    EXPECT_EQ(before, snapshot(host_.data_dir())) << c.name;
  }
  EXPECT_EQ("IO error: No such file or directory (os error 2)", restore(out("missing")).error());
}

TEST_F(Backup, InfoLooksOnlyAtTheFirstEightBytes) {
  const struct {
    std::string bytes;
    util::Json want;
  } kCases[] = {
      {std::string("QSBF\x01\0\0", 7), {{"size_bytes", 7}, {"valid", false}, {"version", 0}}},
      {std::string("QSBF\x02\0\0\0", 8), {{"size_bytes", 8}, {"valid", true}, {"version", 2}}},
      {std::string(100, 'z'), {{"size_bytes", 100}, {"valid", false}, {"version", 0}}},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(util::write_file(out("i"), c.bytes));
    auto r = host_.call("get_backup_info", {{"backupPath", out("i").string()}});
    EXPECT_EQ(c.want, json_of(r)) << c.bytes;
  }
  auto r = host_.call("get_backup_info", {{"backupPath", out("i").string()}});
  EXPECT_EQ(R"({"valid":false,"version":0,"size_bytes":100})", r->dump());  // key order
  EXPECT_EQ("IO error: No such file or directory (os error 2)",
            host_.call("get_backup_info", {{"backupPath", out("none").string()}}).error());
}

TEST_F(Backup, EachBackupHasItsOwnSaltAndNonceAndTheEmptyPassphraseWorks) {
  ASSERT_TRUE(create(out("1"), ""));
  ASSERT_TRUE(create(out("2"), ""));
  auto a = util::read_file(out("1")).value(), b = util::read_file(out("2")).value();
  EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
  EXPECT_NE(a.substr(8, 16), b.substr(8, 16));
  EXPECT_NE(a.substr(24, 12), b.substr(24, 12));
  EXPECT_TRUE(restore(out("1"), ""));
}

TEST_F(Backup, LinksAreFollowedButDanglingLinksLoopsAndSocketsFail) {
  test::TempDir outside;
  put(outside.path() / "shared" / "doc.txt", "from outside");
  const fs::path d = host_.data_dir();
  ::symlink((outside.path() / "shared").c_str(), (d / "agents" / "linked").c_str());
  ASSERT_TRUE(create(out("ok")));
  fs::remove(d / "agents" / "linked");
  ASSERT_TRUE(restore(out("ok")));
  EXPECT_EQ("from outside", util::read_file(d / "agents" / "linked" / "doc.txt").value());
  EXPECT_FALSE(fs::is_symlink(d / "agents" / "linked"));

  auto expect_failure = [&](const char* what, const std::string& needle) {
    fs::remove(out("bad"));
    auto r = create(out("bad"));
    ASSERT_FALSE(r) << what;
    EXPECT_TRUE(r.error().starts_with("Compression error: ")) << r.error();
    EXPECT_NE(std::string::npos, r.error().find(needle)) << r.error();
    EXPECT_FALSE(fs::exists(out("bad"))) << what;
  };
  ::symlink((d / "nowhere").c_str(), (d / "logs" / "dangling").c_str());
  expect_failure("dangling", "No such file or directory");
  fs::remove(d / "logs" / "dangling");

  ::symlink("../..", (d / "agents" / "a1-loop").c_str());
  expect_failure("loop", "Too many levels of symbolic links");
  fs::remove(d / "agents" / "a1-loop");

  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto sock = (d / "plugins" / "s").string();
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  expect_failure("socket", "socket");
  ::close(s);
}

// Hostile archives: nothing lands outside the target, and links or devices come out as plain files.
TEST(BackupUnpack, WritesNothingOutsideTheTarget) {
  test::TempDir tmp;
  const fs::path target = tmp.path() / "home" / ".quiskon", outside = tmp.path() / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  const std::vector<TarEntry> entries = {
      {"quiskon/", AE_IFDIR, "", ""},
      {"../escape", AE_IFREG, "x", ""},
      {"quiskon/../../../outside/escape2", AE_IFREG, "x", ""},
      {(outside / "abs").string(), AE_IFREG, "x", ""},
      {"quiskon//tmp/in", AE_IFREG, "a doubled slash is no root", ""},
      {"quiskon/ln", AE_IFLNK, "", outside.string()},
      {"quiskon/hard", AE_IFREG, "", "/etc/passwd", true},
      {"quiskon/dev/null", AE_IFCHR, "", ""},
      {"quiskon/fifo", AE_IFIFO, "", ""},
      {"quiskon/agents/a.toml", AE_IFREG, "id = 1\n", ""},
      {"quiskon/keys/vault.enc", AE_IFREG, "secret", ""},
      {"plain/x", AE_IFREG, "no top folder", ""},
      {"./quiskon/y", AE_IFREG, "dot first", ""},
  };
  auto r = backup::decompress_to_directory(tar_gz(entries), target);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::is_empty(outside));
  const std::map<std::string, std::string> kWant = {
      {"agents", "d"}, {"agents/a.toml", "f420:id = 1\n"}, {"dev", "d"}, {"dev/null", "f420:"},
      {"fifo", "f420:"}, {"hard", "f420:"}, {"keys", "d"}, {"keys/vault.enc", "f384:secret"},
      {"ln", "f420:"}, {"plain", "d"}, {"plain/x", "f420:no top folder"}, {"quiskon", "d"},
      {"quiskon/y", "f420:dot first"}, {"tmp", "d"},
      {"tmp/in", "f420:a doubled slash is no root"}};
  auto got = snapshot(target);
  // Regular files get 0666 before the umask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  auto want = kWant;
  for (auto& [k, v] : want)
    if (v.starts_with("f420")) v = "f" + std::to_string(0666 & ~mask) + v.substr(4);
  EXPECT_EQ(want, got);

  // A link already standing in the target is never written through.
  ::symlink(outside.c_str(), (target / "pre").c_str());
  for (const auto& path : {"quiskon/pre/file", "quiskon/pre"}) {
    auto bad = backup::decompress_to_directory(tar_gz({{path, AE_IFREG, "x", ""}}), target);
    ASSERT_FALSE(bad) << path;
    EXPECT_TRUE(bad.error().text().starts_with("IO error: ")) << bad.error().text();
  }
  EXPECT_TRUE(fs::is_empty(outside));
}

// An archive that cannot be unpacked whole is refused before anything is removed.
TEST_F(Backup, ArchiveThatFailsHalfWayLeavesTheDataDirectoryUntouched) {
  fill_data_dir(host_.data_dir());
  auto before = snapshot(host_.data_dir());
  const std::vector<TarEntry> entries = {
      {"quiskon/config.toml", AE_IFREG, "replaced", ""},
      {"quiskon/keys", AE_IFREG, "a file where a directory follows", ""},
      {"quiskon/keys/vault.enc", AE_IFREG, "x", ""},
  };
  ASSERT_TRUE(util::write_file(out("half"), seal(tar_gz(entries), "pw")));
  auto r = restore(out("half"));
  EXPECT_EQ("IO error: Not a directory (os error 20)", r ? "ok" : r.error());
  EXPECT_EQ(before, snapshot(host_.data_dir()));

  ASSERT_TRUE(util::write_file(out("notgz"), seal("plain text, not gzip", "pw")));
  r = restore(out("notgz"));
  EXPECT_TRUE(!r && r.error().starts_with("Compression error: ")) << (r ? "ok" : r.error());
  EXPECT_EQ(before, snapshot(host_.data_dir()));
}

// Writers keep working in the data directory while it is restored again and again: each restore completes whole
// and costs no entry, whether the writer is a task's file tool (paused for the swap) or a process of its own.
TEST_F(Backup, RestoresUnderConcurrentWritersCompleteWhole) {
  const fs::path d = host_.data_dir();
  fill_data_dir(d);
  ASSERT_TRUE(create(out("b")));
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(d)) top.push_back(e.path().filename().string());
  const struct {
    const char* name;
    std::function<void(int)> write;
  } kWriters[] = {
      {"file tool",
       [](int i) {
         tools::execute_tool({"c", "file_write", {{"path", "w" + std::to_string(i % 7) + "/f.txt"}, {"content", "x"}}},
                             "a1", {"file_system"});
       }},
      {"process of its own",
       [&d](int i) {
         std::error_code ec;
         fs::create_directories(d / "agents" / "r1" / "workspace" / std::to_string(i % 7), ec);
       }},
  };
  for (const auto& w : kWriters) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      for (int i = 0; !stop; ++i) w.write(i);
    });
    for (int run = 0; run < 5; ++run) {
      auto r = restore(out("b"));
      EXPECT_TRUE(r) << w.name << ", run " << run << ": " << (r ? "" : r.error());
      for (const auto& name : top) EXPECT_TRUE(fs::exists(d / name)) << w.name << ", run " << run << ": " << name;
    }
    stop = true;
    writer.join();
    exec(db(), std::string(kInsertAgent) + "('" + w.name + "', 'W', 'dev', 'builtin', 't', 't')");
    const std::string sql = std::string("SELECT name FROM agent_configs WHERE id = '") + w.name + "'";
    EXPECT_EQ(std::vector<std::string>{"W"}, query(db_file(), sql)) << w.name;
  }
}

// A restore cut short anywhere (while unpacking, or after any step of its swap) leaves, at the next start, the data
// exactly as it was and no working directory behind; such a directory is never archived, nor restored from a backup.
TEST_F(Backup, InterruptedRestoresAreUndoneAtTheNextStart) {
  const fs::path d = host_.data_dir();
  fill_data_dir(d);
  std::string archive;
  ASSERT_TRUE(backup::write_archive(d, [&](unsigned char* p, size_t n) -> util::Result<void, BackupError> {
    archive.append(reinterpret_cast<const char*>(p), n);
    return util::Ok{};
  }));
  // Every kind of step: names on both sides, one only the backup has, one only the data directory has.
  fs::remove(d / "config.toml");
  put(d / "stray" / "file", "only here");
  put(d / "agents" / "a1.toml", "changed since the backup");
  const auto before = files_snapshot(d);

  size_t steps = 0;
  {
    auto probe = backup::Staging::create(d);
    ASSERT_TRUE(probe && backup::decompress_to_directory(archive, probe->tree()));
    steps = probe->prepare().value().size();
  }
  for (int cut = -1; cut <= static_cast<int>(steps); ++cut) {  // -1: before the plan, while unpacking
    {
      auto staging = backup::Staging::create(d);
      ASSERT_TRUE(staging);
      ASSERT_TRUE(backup::decompress_to_directory(archive, staging->tree()));
      if (cut >= 0) {
        auto plan = staging->prepare();
        ASSERT_TRUE(plan);
        for (int i = 0; i < cut; ++i) ASSERT_TRUE(staging->swap((*plan)[i])) << cut;
      }
      staging->keep();  // the process ends here
    }
    ASSERT_TRUE(directory::ensure_quiskon_dirs());  // the next start
    EXPECT_EQ("", differences(before, files_snapshot(d))) << "cut after " << cut << " steps";
    for (auto& e : fs::directory_iterator(d))
      EXPECT_FALSE(e.path().filename().string().starts_with(".restore-")) << "cut after " << cut << " steps";
  }

  put(d / ".restore-left" / "tree" / "keys" / "vault.enc", "a copy of the vault");
  ASSERT_TRUE(create(out("b")));
  for (const auto& name : archive_names(out("b"), "pw")) EXPECT_FALSE(name.starts_with("quiskon/.restore-")) << name;
  const std::vector<TarEntry> planted = {{"quiskon/.restore-abc/plan", AE_IFREG, "0 0 1 2 6162\n", ""},
                                         {"quiskon/.restore-abc/tree/x", AE_IFREG, "x", ""},
                                         {"quiskon/config.toml", AE_IFREG, "restored", ""}};
  ASSERT_TRUE(util::write_file(out("planted"), seal(tar_gz(planted), "pw")));
  ASSERT_TRUE(restore(out("planted")));
  EXPECT_EQ("restored", util::read_file(d / "config.toml").value());
  EXPECT_FALSE(fs::exists(d / ".restore-abc"));
}

// Only the first gzip member of an archive is read, and an archive that is not gzip at all is refused.
TEST_F(Backup, OnlyTheFirstGzipMemberIsRead) {
  const std::string stream = tar_stream({{"quiskon/agents/first.txt", AE_IFREG, "1", ""},
                                         {"quiskon/agents/second.txt", AE_IFREG, "2", ""}}, false);
  const size_t split = stream.find("quiskon/agents/second.txt");
  ASSERT_EQ(0u, split % 512);
  const struct {
    const char* name;
    std::string archive;
    const char* want;  // the error's start, or "" for a restore that succeeds
    bool has_second;
  } kCases[] = {
      {"one member", deflated(stream), "", true},
      {"two members", deflated(stream.substr(0, split)) + deflated(stream.substr(split)), "", false},
      {"bytes after the member", deflated(stream.substr(0, split)) + "not gzip at all", "", false},
      {"plain tar", stream, "Compression error: ", false},
      {"zlib stream", deflated(stream, 15), "Compression error: ", false},
      {"cut short", deflated(stream).substr(0, 40), "Compression error: ", false},
  };
  for (const auto& c : kCases) {
    if (!restore_archive(c.name, c.archive, c.want)) continue;
    EXPECT_EQ("1", util::read_file(host_.data_dir() / "agents" / "first.txt").value()) << c.name;
    EXPECT_EQ(c.has_second, fs::exists(host_.data_dir() / "agents" / "second.txt")) << c.name;
  }
}

// A restore writes only what the archive really holds, within bounds, nests nothing deeper than a backup can take
// again, and installs only a database that the next start can open; a refused backup leaves the data as it was.
TEST_F(Backup, RestoreWritesOnlySoundBoundedData) {
  const std::string deep = [] {
    std::string p = "quiskon/agents/";
    for (int i = 0; i < 3000; ++i) p += "d/";
    return p + "f";
  }();
  const std::string long_names = [] {
    std::string p = "quiskon/agents/";
    for (int i = 0; i < 20; ++i) p += std::string(200, 'n') + "/";
    return p + "f";
  }();
  const TarEntry kept = {"quiskon/agents/kept.txt", AE_IFREG, "kept", ""};
  const struct {
    const char* name;
    std::string archive;
    const char* want;  // the error, "" for a restore that succeeds
    std::vector<std::string> absent;
  } kCases[] = {
      {"not a database", tar_gz({kept, {"quiskon/db/quiskon.db", AE_IFREG, std::string(8192, 'x'), ""}}),
       "The backup's database is damaged", {}},
      {"damaged database", tar_gz({kept, {"quiskon/db/quiskon.db", AE_IFREG, damaged_database(), ""}}),
       "The backup's database is damaged", {}},
      {"sparse entry", tar_gz({kept, {"quiskon/plugins/big", AE_IFREG, std::string(512, 'z'), "", false, 256u << 20}}),
       "Compression error: ", {}},
      {"size beyond the archive", deflated(forged_header("quiskon/plugins/big", uint64_t{1} << 30)),
       "Compression error: ", {}},
      {"3000 folders deep", tar_gz({kept, {deep, AE_IFREG, "deep", ""}}), "", {"agents/d"}},
      {"very long path", tar_gz({kept, {long_names, AE_IFREG, "long", ""}}), "", {"agents/" + std::string(200, 'n')}},
  };
  for (const auto& c : kCases) {
    if (!restore_archive(c.name, c.archive, c.want)) continue;
    EXPECT_EQ("kept", util::read_file(host_.data_dir() / "agents" / "kept.txt").value()) << c.name;
    for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(host_.data_dir() / a)) << c.name << ": " << a;
    auto again = create(out("again"));
    EXPECT_TRUE(again) << c.name << ": " << (again ? "" : again.error());
  }

  // The total: all entries together within the bound, one byte over it refused.
  test::TempDir target;
  const std::string two =
      tar_gz({{"a", AE_IFREG, std::string(600, 'a'), ""}, {"b", AE_IFREG, std::string(600, 'b'), ""}});
  EXPECT_TRUE(backup::unpack_archive(two, target.path(), {1200, 128, 3072}));
  auto over = backup::unpack_archive(two, target.path(), {1199, 128, 3072});
  EXPECT_TRUE(!over && over.error().text().starts_with("Compression error: ")) << (over ? "ok" : over.error().text());
}

}  // namespace

namespace {

// The output appears whole or not at all: a failed backup leaves the file that stood there, a link at the path is
// followed as a plain write would follow it, and no temporary file stays behind.
TEST_F(Backup, OutputIsReplacedWholeOrLeftAlone) {
  const fs::path dir = host_.home() / "out";
  fs::create_directories(dir);
  put(dir / "kept", "an older backup");
  ::symlink((host_.data_dir() / "nowhere").c_str(), (host_.data_dir() / "logs" / "dangling").c_str());
  EXPECT_TRUE(create(dir / "kept").error().starts_with("Compression error: "));
  EXPECT_EQ("an older backup", util::read_file(dir / "kept").value());
  fs::remove(host_.data_dir() / "logs" / "dangling");

  put(dir / "target", "an older backup");
  ::symlink("target", (dir / "link").c_str());
  ASSERT_TRUE(create(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ("QSBF", util::read_file(dir / "target").value().substr(0, 4));
  ASSERT_TRUE(restore(dir / "link"));

  ASSERT_TRUE(create(dir / "kept"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"kept", "link", "target"}), names);
}

// A backup written by an earlier build (tests/fixtures/backup-v1.quiskon-backup, made by `create_backup` before
// backups were streamed, passphrase "fixture pass") restores: files, rows and the vault.
TEST_F(Backup, BackupOfAnEarlierBuildRestores) {
  const fs::path fixture = fs::path(QUISKON_FIXTURES_DIR) / "backup-v1.quiskon-backup";
  auto r = restore(fixture, "fixture pass");
  ASSERT_TRUE(r) << r.error();
  const fs::path d = host_.data_dir();
  EXPECT_EQ("[identity]\nid = \"a1\"\n", util::read_file(d / "agents" / "a1.toml").value());
  EXPECT_EQ("# notes\n", util::read_file(d / "agents" / "a1" / "workspace" / "notes.md").value());
  const fs::path workspace = d / "agents" / "a1" / "workspace";
  EXPECT_EQ("long path", util::read_file(workspace / std::string(120, 'n') / "deep.txt").value());
  EXPECT_EQ("{\"version\":1}", util::read_file(d / "office" / "custom.json").value());
  EXPECT_EQ(std::vector<std::string>{"a1|Ada"}, query(db_file(), "SELECT id, name FROM agent_configs"));
  auto unlocked = host_.call("vault_unlock", {{"passphrase", "vault pass"}});
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ("anthropic", json_of(host_.call("vault_list_providers")).at(0).at("provider"));

  // And what this build writes of it restores again.
  ASSERT_TRUE(create(out("again")));
  fs::remove_all(d / "agents");
  ASSERT_TRUE(restore(out("again")));
  EXPECT_EQ("# notes\n", util::read_file(d / "agents" / "a1" / "workspace" / "notes.md").value());
}

}  // namespace

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// What a writer of the office puts in one file: `n` decides the length, so that a part of one save, or a mixture
// of two, never reads as whole.
std::string whole_text(int writer, int n) {
  std::string unit = "w" + std::to_string(writer) + "n" + std::to_string(n) + ";", out;
  for (int i = 0; i <= n % 64; ++i) out += unit;
  return out;
}
bool is_whole_text(const std::string& s) {
  int writer = -1, n = -1;
  if (std::sscanf(s.c_str(), "w%dn%d;", &writer, &n) != 2) return false;
  return s == whole_text(writer, n);
}

// The tree that a backup file holds, unpacked into `target`.
void unpack_backup(const fs::path& file, const fs::path& target) {
  auto reader = backup::BackupReader::open(file, pass("pw"));
  ASSERT_TRUE(reader) << reader.error().text();
  auto plain = backup::anonymous_file(target);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(reader->decrypt_to(plain->get()));
  ASSERT_EQ(0, ::lseek(plain->get(), 0, SEEK_SET));
  auto r = backup::unpack_archive(plain->get(), reader->archive_size(), target, {});
  ASSERT_TRUE(r) << r.error().text();
}

// Backups taken while sixteen agents' file tools, a loop of configuration saves and the database's writers all
// go on: every backup succeeds (entries that vanish after their directory is listed used to fail it), and each
// one holds a consistent office: every file whole, no temporary sibling, each configuration readable, and the
// database sound with only whole transactions in it.
TEST_F(Backup, BackupsWhileTheOfficeSavesSucceedAndHoldAConsistentOffice) {
  const fs::path d = host_.data_dir();
  constexpr int kAgents = 16;
  exec(db(), "CREATE TABLE pairs(x)");
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int a = 0; a < kAgents; ++a) {
    writers.emplace_back([&, a] {
      for (int i = 0; !stop; ++i) {
        tools::execute_tool({"c", "file_write", {{"path", "notes/f" + std::to_string(i % 5) + ".txt"},
                                                 {"content", whole_text(a, i)}}},
                            "w" + std::to_string(a), {"file_system"});
        if (i == 0) ++started;
      }
    });
  }
  writers.emplace_back([&] {
    auto config = agent_config::from_json(util::Json::parse(
        R"({"identity":{"id":"c0","name":"C","role":"r","title":"t","department":"d"},
            "model":{"provider":"ollama","model":"m"},"preferences":{"max_concurrent_tasks":1},
            "system_prompt":{"content":""}})")).value();
    for (int i = 0; !stop; ++i) {
      config.identity.id = "c" + std::to_string(i % 4);
      config.system_prompt.content = whole_text(99, i);
      EXPECT_TRUE(agent_config::save_agent_config(d, config));
      if (i == 0) ++started;
    }
  });
  writers.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      sqlite3* h = host_.state().db.lock()->handle();
      EXPECT_EQ(SQLITE_OK, sqlite3_exec(h, "BEGIN; INSERT INTO pairs VALUES (1); INSERT INTO pairs VALUES (2); COMMIT;",
                                        nullptr, nullptr, nullptr));
      if (i == 0) ++started;
    }
  });
  while (started < kAgents + 2) std::this_thread::yield();

  constexpr int kBackups = 8;
  for (int b = 0; b < kBackups; ++b) {
    auto r = backup::create_backup(d, out("busy" + std::to_string(b)), pass("pw"));
    EXPECT_TRUE(r) << "backup " << b << ": " << (r ? "" : r.error().text());
  }
  stop = true;
  for (auto& w : writers) w.join();

  for (int b = 0; b < kBackups; ++b) {
    const std::string which = "backup " + std::to_string(b);
    test::TempDir t;
    unpack_backup(out("busy" + std::to_string(b)), t.path());
    size_t texts = 0;
    for (auto it = fs::recursive_directory_iterator(t.path() / "agents"); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string name = it->path().filename().string();
      EXPECT_FALSE(name.ends_with(".tmp")) << which << ": " << it->path();
      if (it->is_regular_file() && it->path().extension() == ".txt") {
        ++texts;
        EXPECT_TRUE(is_whole_text(util::read_file(it->path()).value())) << which << ": " << it->path();
      }
    }
    EXPECT_GE(texts, size_t{kAgents}) << which;
    for (const char* id : {"c0", "c1", "c2", "c3"}) {
      if (!fs::exists(t.path() / "agents" / (std::string(id) + ".toml"))) continue;
      auto c = agent_config::load_agent_config(t.path(), id);
      ASSERT_TRUE(c) << which << ": " << id << ": " << c.error().text();
      EXPECT_TRUE(is_whole_text(c->system_prompt.content)) << which << ": " << id;
    }
    const fs::path restored_db = t.path() / "db" / "quiskon.db";
    EXPECT_EQ(std::vector<std::string>{"ok"}, query(restored_db, "PRAGMA quick_check")) << which;
    auto counts = query(restored_db, "SELECT count(*) % 2, count(*) > 0 FROM pairs");
    EXPECT_EQ(std::vector<std::string>{"0|1"}, counts) << which;
  }
}

// A save cut short leaves its temporary sibling behind: none is ever archived or restored, and the next start
// removes every one, the record of a backup being published elsewhere included, while files of the same look
// that belong to the user stay.
TEST_F(Backup, LeftoversOfSavesAreNeverArchivedAndGoneAtTheNextStart) {
  const fs::path d = host_.data_dir();
  fill_data_dir(d);
  const fs::path outside = host_.home() / "out";
  const fs::path published = outside / ".b.qb.0123456789ab.tmp";
  put(published, "half a backup");
  put(outside / ".kept.0123456789ab.tmp.not", "not ours");
  const std::vector<std::string> kLeftovers = {
      "keys/vault.tmp", "config.tmp", "office/custom.tmp", "agents/a1.tmp", "db/last_seen.tmp",
      "agents/a1/workspace/.notes.md.00112233445566ff.tmp", "agents/a1/workspace/deep/.f.txt.0123456789abcdef.tmp",
      ".backup-pending.tmp"};
  const std::vector<std::string> kKept = {
      "agents/a1/workspace/user.tmp", "agents/a1/workspace/.hidden.tmp", "agents/a1/workspace/.x.12ab.tmp",
      "agents/a1/workspace/keys/vault.tmp", "agents/a1/workspace/config.tmp", "agents/a1/workspace/db/last_seen.tmp",
      "agents/a1.tmp.d/file"};
  for (const auto& rel : kLeftovers) put(d / rel, "left over");
  for (const auto& rel : kKept) put(d / rel, "the user's");
  put(d / ".backup-pending", published.string());

  ASSERT_TRUE(create(out("b")));
  auto names = archive_names(out("b"), "pw");
  for (const auto& rel : kLeftovers) EXPECT_EQ(0, std::count(names.begin(), names.end(), "quiskon/" + rel)) << rel;
  for (const auto& rel : kKept) EXPECT_EQ(1, std::count(names.begin(), names.end(), "quiskon/" + rel)) << rel;
  EXPECT_EQ(0, std::count(names.begin(), names.end(), "quiskon/.backup-pending"));

  ASSERT_TRUE(directory::ensure_quiskon_dirs());  // the next start
  for (const auto& rel : kLeftovers) EXPECT_FALSE(fs::exists(d / rel)) << rel;
  for (const auto& rel : kKept) EXPECT_TRUE(fs::exists(d / rel)) << rel;
  EXPECT_FALSE(fs::exists(d / ".backup-pending"));
  EXPECT_FALSE(fs::exists(published));
  EXPECT_TRUE(fs::exists(outside / ".kept.0123456789ab.tmp.not"));

  // A backup of an earlier build that carried them restores without them.
  ASSERT_TRUE(util::write_file(out("old"), seal(tar_gz({{"quiskon/keys/vault.tmp", AE_IFREG, "deleted keys", ""},
                                                         {"quiskon/config.toml", AE_IFREG, "restored", ""}}),
                                                "pw")));
  ASSERT_TRUE(restore(out("old")));
  EXPECT_EQ("restored", util::read_file(d / "config.toml").value());
  EXPECT_FALSE(fs::exists(d / "keys" / "vault.tmp"));
}

// Saves through a sibling keep the file's mode and refuse a link rather than replace it with a plain file; a
// backup path that is no regular file is named as such.
TEST_F(Backup, SavesKeepTheirModeAndPathsThatAreNoFilesAreNamed) {
  const fs::path d = host_.data_dir(), elsewhere = host_.home() / "elsewhere.txt";
  const util::Json model = {{"provider", "ollama"}, {"model", "m"}}, layout = {{"layout", "{\"v\":2}"}};
  const std::string fifo = (host_.home() / "b.fifo").string();
  const struct {
    const char* name;
    std::function<void()> setup;
    const char* cmd;
    util::Json args;
    std::string want;  // the error, or "" for success
    std::function<void()> check;
  } kCases[] = {
      {"settings of mode 0600", [&] { put(d / "config.toml", "", 0600); }, "save_default_model", model, "",
       [&] { EXPECT_EQ(0600u, mode_of(d / "config.toml")); }},
      {"layout of mode 0664 (wider than the umask)", [&] { put(d / "office" / "custom.json", "{}", 0664); },
       "save_office_layout", layout, "",
       [&] { EXPECT_EQ(0664u, mode_of(d / "office" / "custom.json")); }},
      {"settings through a link",
       [&] {
         put(elsewhere, "mine");
         fs::remove(d / "config.toml");
         fs::create_symlink(elsewhere, d / "config.toml");
       },
       "save_default_model", model,
       (d / "config.toml").string() + " is a symbolic link, which is not replaced: Too many levels of symbolic links "
       "(os error 40)",
       [&] {
         EXPECT_TRUE(fs::is_symlink(d / "config.toml"));
         EXPECT_EQ("mine", util::read_file(elsewhere).value());
       }},
      {"layout through a link",
       [&] {
         fs::remove(d / "office" / "custom.json");
         fs::create_symlink(elsewhere, d / "office" / "custom.json");
       },
       "save_office_layout", layout,
       "Failed to write office layout: " + (d / "office" / "custom.json").string() +
           " is a symbolic link, which is not replaced: Too many levels of symbolic links (os error 40)",
       [&] { EXPECT_TRUE(fs::is_symlink(d / "office" / "custom.json")); }},
      {"backup into a FIFO", [&] { ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644)); }, "create_backup",
       {{"passphrase", "pw"}, {"outputPath", fifo}}, "IO error: " + fifo + " is not a regular file", [] {}},
      {"restore from a FIFO", [] {}, "restore_backup", {{"backupPath", fifo}, {"passphrase", "pw"}},
       "IO error: " + fifo + " is not a regular file", [] {}},
      {"backup into /dev/zero", [] {}, "create_backup", {{"passphrase", "pw"}, {"outputPath", "/dev/zero"}},
       "IO error: /dev/zero is not a regular file", [] {}},
      {"info of /dev/zero", [] {}, "get_backup_info", {{"backupPath", "/dev/zero"}},
       "IO error: /dev/zero is not a regular file", [] {}},
  };
  for (const auto& c : kCases) {
    c.setup();
    auto r = host_.call(c.cmd, c.args);
    EXPECT_EQ(c.want, r ? "" : r.error()) << c.name;
    c.check();
  }
}

}  // namespace

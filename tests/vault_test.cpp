#include "data/vault.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "test_support.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using util::SecureString;

constexpr std::string_view kPass = "correct horse battery staple";

std::string read_bytes(const fs::path& p) { return *util::read_file(p); }
void write_bytes(const fs::path& p, std::string_view b) { std::ofstream(p, std::ios::binary) << b; }
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The file's documented layout, done independently of the vault: PBKDF2-HMAC-SHA256 (100000 iterations) over
// the passphrase and the 16-byte salt, AES-256-GCM with the 12-byte nonce and a 16-byte tag.
std::string derive(std::string_view pass, std::string_view salt) {
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), 100000, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

std::optional<std::string> open_file(std::string_view file, std::string_view key) {
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string_view nonce = file.substr(16, 12), ct = file.substr(28, file.size() - 44), tag = file.substr(file.size() - 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::string out(ct.size(), '\0');
  int len = 0, fin = 0;
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
  EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len, u(ct), static_cast<int>(ct.size()));
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data()));
  bool ok = EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) return std::nullopt;
  return out;
}

std::string seal(std::string_view salt, std::string_view key, std::string_view plain) {
  auto u = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  std::string nonce(12, '\x07');
  std::string out = std::string(salt) + nonce + std::string(plain.size() + 16, '\0');
  auto* ct = reinterpret_cast<unsigned char*>(out.data() + 28);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, u(key), u(nonce));
  if (!plain.empty()) EVP_EncryptUpdate(c, ct, &len, u(plain), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(c, ct + len, &fin);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, ct + plain.size());
  EVP_CIPHER_CTX_free(c);
  return out;
}

std::string err_text(const util::Result<void, VaultError>& r) { return r ? "ok" : r.error().text(); }
template <class T>
std::string err_text(const util::Result<T, VaultError>& r) { return r ? "ok" : r.error().text(); }

class VaultTest : public ::testing::Test {
 protected:
  fs::path path() const { return dir_.path() / "vault.enc"; }
  VaultManager created() {
    VaultManager v(path());
    EXPECT_EQ("ok", err_text(v.create(SecureString(kPass))));
    return v;
  }
  test::TempDir dir_;
};

TEST_F(VaultTest, CreateWritesTheDocumentedLayout) {
  VaultManager v(path());
  EXPECT_FALSE(v.exists());
  EXPECT_FALSE(fs::exists(path()));  // construction touched nothing
  ASSERT_EQ("ok", err_text(v.create(SecureString(kPass))));
  EXPECT_TRUE(v.is_unlocked());
  std::string file = read_bytes(path());
  EXPECT_EQ(55u, file.size());
  EXPECT_EQ(0600u, mode_of(path()));
  std::string key = derive(kPass, file.substr(0, 16));
  EXPECT_EQ(R"({"keys":[]})", open_file(file, key).value_or("<no open>"));

  SecureString k("sk-ant-\"quoted\\value\"");
  ASSERT_EQ("ok", err_text(v.store_key("anthropic", k, "Work")));
  std::string file2 = read_bytes(path());
  EXPECT_EQ(file.substr(0, 16), file2.substr(0, 16));  // same salt
  EXPECT_NE(file.substr(16, 12), file2.substr(16, 12));  // fresh nonce
  EXPECT_EQ(0600u, mode_of(path()));
  auto plain = open_file(file2, key);
  ASSERT_TRUE(plain);
  auto j = util::Json::parse(*plain);
  EXPECT_EQ(R"({"keys":[{"provider":"anthropic","key_value":"sk-ant-\"quoted\\value\"","label":"Work","added_at":")",
            plain->substr(0, plain->find("\"added_at\":\"") + 12));
  EXPECT_EQ(20u, j["keys"][0]["added_at"].get<std::string>().size());
  EXPECT_EQ('Z', j["keys"][0]["added_at"].get<std::string>().back());

  // Equal contents written twice: equal length, same salt, different bytes from the nonce on.
  ASSERT_EQ("ok", err_text(v.delete_key("anthropic")));
  std::string a = read_bytes(path());
  ASSERT_EQ("ok", err_text(v.store_key("x", SecureString(""), "")));
  ASSERT_EQ("ok", err_text(v.delete_key("x")));
  std::string b = read_bytes(path());
  EXPECT_EQ(55u, a.size());
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a.substr(16), b.substr(16));
  EXPECT_FALSE(fs::exists(dir_.path() / "vault.tmp"));
}

TEST_F(VaultTest, KeyOperationsKeepOneEntryPerProviderInOrder) {
  VaultManager v = created();
  ASSERT_EQ("ok", err_text(v.store_key("openai", SecureString("sk-openai-123456"), "A")));
  ASSERT_EQ("ok", err_text(v.store_key("anthropic", SecureString("sk-ant-abcdefgh"), "B")));
  ASSERT_EQ("ok", err_text(v.store_key("google", SecureString("short"), "")));
  ASSERT_EQ("ok", err_text(v.store_key("openai", SecureString("sk-openai-second"), "A2")));

  auto list = v.list_providers();
  ASSERT_TRUE(list);
  ASSERT_EQ(3u, list->size());
  EXPECT_EQ("anthropic", (*list)[0].provider);
  EXPECT_EQ("sk-a...fgh", (*list)[0].masked_key);
  EXPECT_EQ("google", (*list)[1].provider);
  EXPECT_EQ("***", (*list)[1].masked_key);
  EXPECT_EQ("openai", (*list)[2].provider);
  EXPECT_EQ("A2", (*list)[2].label);

  EXPECT_EQ("sk-openai-second", v.get_key("openai")->view());
  EXPECT_EQ("Provider not found: OpenAI", err_text(v.get_key("OpenAI")));  // byte for byte

  std::string before = read_bytes(path());
  EXPECT_EQ("Provider not found: mistral", err_text(v.delete_key("mistral")));
  EXPECT_EQ(before, read_bytes(path()));
  for (auto p : {"openai", "anthropic", "google"}) ASSERT_EQ("ok", err_text(v.delete_key(p)));
  EXPECT_EQ(55u, read_bytes(path()).size());
  EXPECT_TRUE(v.list_providers()->empty());
}

TEST_F(VaultTest, LockUnlockAndTheFailuresThatChangeNothing) {
  {
    VaultManager none(path());
    EXPECT_EQ("Vault does not exist", err_text(none.unlock(SecureString(kPass))));
  }
  VaultManager v = created();
  ASSERT_EQ("ok", err_text(v.store_key("openai", SecureString("sk-1234567890"), "L")));
  std::string file = read_bytes(path());
  EXPECT_EQ("Vault already exists", err_text(v.create(SecureString("other"))));
  v.lock();
  v.lock();
  EXPECT_FALSE(v.is_unlocked());
  EXPECT_TRUE(v.exists());
  EXPECT_EQ("Vault already exists", err_text(v.create(SecureString("other"))));
  EXPECT_EQ(file, read_bytes(path()));
  for (auto text : {err_text(v.list_providers()), err_text(v.get_key("openai")), err_text(v.delete_key("openai")),
                    err_text(v.store_key("a", SecureString("b"), "c"))})
    EXPECT_EQ("Vault is locked", text);

  EXPECT_EQ("Invalid passphrase", err_text(v.unlock(SecureString("wrong"))));
  EXPECT_FALSE(v.is_unlocked());
  ASSERT_EQ("ok", err_text(v.unlock(SecureString(kPass))));
  EXPECT_EQ("sk-1234567890", v.get_key("openai")->view());
  // A failed unlock of an unlocked manager keeps its key.
  EXPECT_EQ("Invalid passphrase", err_text(v.unlock(SecureString("wrong"))));
  EXPECT_TRUE(v.is_unlocked());
  EXPECT_EQ("sk-1234567890", v.get_key("openai")->view());
}

TEST_F(VaultTest, SizeLimitsAndBadPlaintextsNeverEchoTheContent) {
  VaultManager v = created();
  std::string file = read_bytes(path());
  std::string salt = file.substr(0, 16), key = derive(kPass, salt);

  write_bytes(path(), file.substr(0, 43));
  EXPECT_EQ("Encryption error: Vault file too small", err_text(v.get_key("x")));
  EXPECT_EQ("Encryption error: Vault file too small", err_text(v.store_key("x", SecureString("y"), "z")));
  VaultManager fresh(path());
  EXPECT_EQ("Encryption error: Vault file too small", err_text(fresh.unlock(SecureString(kPass))));

  write_bytes(path(), seal(salt, key, ""));  // 44 bytes: opened, then refused as JSON
  EXPECT_EQ(44u, read_bytes(path()).size());
  EXPECT_EQ(0u, err_text(fresh.unlock(SecureString(kPass))).find("Serialization error: "));
  EXPECT_FALSE(fresh.is_unlocked());

  const std::string secret = "sk-SECRET-VALUE-1234";
  const struct { const char* name; std::string plain; std::string want; } kCases[] = {
      {"extra keys", R"({"v":1,"keys":[{"added_at":"t","x":[1],"label":"l","key_value":")" + secret + R"(","provider":"p"}]})", "ok"},
      {"array forms", R"([[["p",")" + secret + R"(","l","t"]]])", "ok"},
      {"trailing space", R"({"keys":[["p",")" + secret + R"(","l","t"]]}  )", "ok"},
      {"missing keys", R"({"key":[]})", "Serialization error: missing field `keys` at line 1 column 10"},
      {"missing field", R"({"keys":[{"provider":"p","label":"l","added_at":"t"}]})", "Serialization error: missing field `key_value`"},
      {"repeated field", R"({"keys":[{"provider":"p","provider":"q"}]})", "Serialization error: duplicate field `provider`"},
      {"wrong type", R"({"keys":[{"provider":"p","key_value":7,"label":")" + secret + R"(","added_at":"t"}]})", "Serialization error: invalid type: integer, expected a string"},
      {"short entry", R"({"keys":[["p",")" + secret + R"("]]})", "Serialization error: invalid length 2, expected struct ApiKeyEntry with 4 elements"},
      {"syntax", R"({"keys":[{"provider":")" + secret + R"(}]})", "Serialization error: parse error at line 1"},
      {"bad literal", R"({"keys":[)" + secret + R"(]})", "Serialization error: parse error at line 1"},
      {"trailing text", R"({"keys":[]} x)" + secret, "Serialization error: parse error at line 1"},
  };
  for (const auto& c : kCases) {
    write_bytes(path(), seal(salt, key, c.plain));
    auto got = v.list_providers();
    std::string text = got ? "ok" : got.error().text();
    EXPECT_EQ(0u, text.find(c.want)) << c.name << ": " << text;
    EXPECT_EQ(std::string::npos, text.find("SECRET")) << c.name << ": " << text;
  }
  // The next write drops unknown members.
  write_bytes(path(), seal(salt, key, kCases[0].plain));
  ASSERT_EQ("ok", err_text(v.store_key("q", SecureString("k"), "m")));
  std::string plain = *open_file(read_bytes(path()), key);
  EXPECT_EQ(std::string::npos, plain.find("\"x\""));
  EXPECT_EQ(0u, plain.find(R"({"keys":[{"provider":"p","key_value":")" + secret + R"(","label":"l","added_at":"t"},)"));
}

TEST_F(VaultTest, FlippedBytesNeverOpenAndNeverCrash) {
  VaultManager v = created();
  ASSERT_EQ("ok", err_text(v.store_key("openai", SecureString("sk-flipped-1234"), "L")));
  const std::string good = read_bytes(path());
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    write_bytes(path(), bad);
    auto key = v.get_key("openai");
    // The held key alone decides whether the file opens, so the salt's 16 bytes do not matter here.
    if (i < 16) EXPECT_TRUE(key) << i;
    else EXPECT_EQ("Encryption error: Decryption failed", err_text(key)) << i;
  }
  // A fresh unlock derives from the file's salt, so a flip anywhere refuses the passphrase.
  for (size_t i : {size_t{0}, size_t{20}, size_t{40}, good.size() - 1}) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    write_bytes(path(), bad);
    VaultManager fresh(path());
    EXPECT_EQ("Invalid passphrase", err_text(fresh.unlock(SecureString(kPass)))) << i;
  }
}

TEST_F(VaultTest, TheFileChangingUnderAnUnlockedManager) {
  VaultManager v = created();
  const std::string old_salt = read_bytes(path()).substr(0, 16);
  // Replaced by a vault of another passphrase: reads fail and nothing overwrites it.
  {
    test::TempDir other;
    VaultManager w(other.path() / "vault.enc");
    ASSERT_EQ("ok", err_text(w.create(SecureString("second"))));
    ASSERT_EQ("ok", err_text(w.store_key("google", SecureString("AIzaSecondKey"), "")));
    fs::copy_file(other.path() / "vault.enc", path(), fs::copy_options::overwrite_existing);
  }
  std::string replaced = read_bytes(path());
  EXPECT_EQ("Encryption error: Decryption failed", err_text(v.store_key("a", SecureString("b"), "c")));
  EXPECT_EQ(replaced, read_bytes(path()));
  v.lock();
  ASSERT_EQ("ok", err_text(v.unlock(SecureString("second"))));
  EXPECT_EQ("AIzaSecondKey", v.get_key("google")->view());

  // Removed: exists is false, still unlocked, reads fail with the OS error; a new vault gets a new salt.
  fs::remove(path());
  EXPECT_FALSE(v.exists());
  EXPECT_TRUE(v.is_unlocked());
  EXPECT_EQ("IO error: No such file or directory (os error 2)", err_text(v.get_key("google")));
  ASSERT_EQ("ok", err_text(v.create(SecureString(kPass))));
  EXPECT_NE(old_salt, read_bytes(path()).substr(0, 16));
  EXPECT_TRUE(v.list_providers()->empty());

  // No keys folder: the vault creates none.
  VaultManager nowhere(dir_.path() / "missing" / "vault.enc");
  EXPECT_EQ("IO error: No such file or directory (os error 2)", err_text(nowhere.create(SecureString(kPass))));
  EXPECT_FALSE(nowhere.is_unlocked());
}

TEST(VaultMask, CountsCharactersNotBytes) {
  const struct { std::string_view key, masked; } kCases[] = {
      {"", "***"},
      {"1234567", "***"},
      {"12345678", "1234...678"},
      {"sk-ant-api03-abcdefXYZ", "sk-a...XYZ"},
      {"ääääöööü", "ääää...ööü"},
      {"🔑🔑🔑🔑🔑🔑🔑", "***"},
      {"a🔑b🔑c🔑d🔑", "a🔑b🔑...🔑d🔑"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.masked, vault::mask_key(c.key)) << c.key;
}

TEST(VaultCommands, AnswerAsTheInterfaceExpects) {
  test::TestHost host;
  auto ok = [&](const std::string& cmd, util::Json args = util::Json::object()) {
    auto r = host.call(cmd, std::move(args));
    EXPECT_TRUE(r) << cmd << ": " << (r ? "" : r.error());
    return r ? *r : util::OrderedJson();
  };
  auto err = [&](const std::string& cmd, util::Json args = util::Json::object()) {
    auto r = host.call(cmd, std::move(args));
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(false, ok("vault_exists"));
  EXPECT_EQ(false, ok("vault_is_unlocked"));
  EXPECT_EQ("invalid args `passphrase` for command `vault_set_passphrase`: command vault_set_passphrase missing "
            "required key passphrase",
            err("vault_set_passphrase"));
  EXPECT_EQ("Vault does not exist", err("vault_unlock", {{"passphrase", "p"}}));
  EXPECT_EQ(nullptr, ok("vault_set_passphrase", {{"passphrase", ""}}));  // any passphrase, the empty one too
  EXPECT_EQ(true, ok("vault_exists"));
  EXPECT_EQ(0600u, mode_of(host.data_dir() / "keys" / "vault.enc"));
  EXPECT_EQ(nullptr, ok("vault_store_key", {{"provider", "openai"}, {"keyValue", "sk-proj-abcdef"}, {"label", "Mine"}}));
  auto list = ok("vault_list_providers");
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(R"({"provider":"openai","label":"Mine","masked_key":"sk-p...def","added_at":)",
            list[0].dump().substr(0, list[0].dump().find("\"added_at\":") + 11));
  EXPECT_EQ("sk-proj-abcdef", host.state().vault.lock()->get_key("openai")->view());
  EXPECT_EQ(nullptr, ok("vault_lock"));
  EXPECT_EQ(false, ok("vault_is_unlocked"));
  EXPECT_EQ("Vault is locked", err("vault_list_providers"));
  EXPECT_EQ("Invalid passphrase", err("vault_unlock", {{"passphrase", "x"}}));
  EXPECT_EQ(nullptr, ok("vault_unlock", {{"passphrase", ""}}));
  EXPECT_EQ("Provider not found: google", err("vault_delete_key", {{"provider", "google"}}));
  EXPECT_EQ(nullptr, ok("vault_delete_key", {{"provider", "openai"}}));
  EXPECT_EQ("Vault already exists", err("vault_set_passphrase", {{"passphrase", "p"}}));
}

}  // namespace

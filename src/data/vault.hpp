#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/secure_string.hpp"

namespace lib {
class CommandTable;
}

struct VaultContents;

// The vault's error. `text()` is what a command answers; it never holds a key or a passphrase.
class VaultError {
 public:
  enum class Kind { Locked, InvalidPassphrase, NotFound, AlreadyExists, KeyNotFound, Crypto, Io, Json };

  static VaultError locked() { return {Kind::Locked, {}, 0}; }
  static VaultError invalid_passphrase() { return {Kind::InvalidPassphrase, {}, 0}; }
  static VaultError not_found() { return {Kind::NotFound, {}, 0}; }
  static VaultError already_exists() { return {Kind::AlreadyExists, {}, 0}; }
  static VaultError key_not_found(std::string_view provider) { return {Kind::KeyNotFound, std::string(provider), 0}; }
  // `what` is one of the fixed crypto texts ("Vault file too small", "Decryption failed", ...).
  static VaultError crypto(std::string_view what) { return {Kind::Crypto, std::string(what), 0}; }
  static VaultError io(int err) { return {Kind::Io, {}, err}; }
  // `description` is the JSON reader's or writer's own message; it must not quote the plaintext.
  static VaultError json(std::string description) { return {Kind::Json, std::move(description), 0}; }

  Kind kind() const { return kind_; }
  // "Vault is locked", "Invalid passphrase", "Vault does not exist", "Vault already exists",
  // "Provider not found: {}", "Encryption error: {}", "IO error: {}", "Serialization error: {}".
  std::string text() const;

 private:
  VaultError(Kind k, std::string detail, int err) : kind_(k), detail_(std::move(detail)), errno_(err) {}
  Kind kind_;
  std::string detail_;
  int errno_;
};

// One row of `vault_list_providers`; the key itself never leaves the vault, only its mask.
struct ProviderInfo {
  std::string provider;
  std::string label;
  std::string masked_key;
  std::string added_at;
};

// The encrypted key store of `keys/vault.enc`. Created locked; touches no file until an operation runs. While
// unlocked it holds only the derived key and the salt; every key operation reads and decrypts the whole file and
// wipes what it decrypted before it returns. A failed operation never changes the manager.
//
// Not thread-safe: every call is made with `AppState.vault` held, for the whole call.
class VaultManager {
 public:
  // A locked manager for the vault file at `vault_path`. Touches no file; cannot fail.
  explicit VaultManager(std::filesystem::path vault_path) : path_(std::move(vault_path)) {}
  VaultManager(VaultManager&&) = default;
  VaultManager& operator=(VaultManager&&) = default;
  VaultManager(const VaultManager&) = delete;
  VaultManager& operator=(const VaultManager&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // True when anything exists at the vault path (links followed).
  bool exists() const;
  bool is_unlocked() const { return unlocked_; }

  // Creates a new, empty vault under `passphrase` and leaves the manager unlocked. Fails with AlreadyExists when
  // anything is at the path (locked or unlocked), then Crypto or the write's failures.
  util::Result<void, VaultError> create(const util::SecureString& passphrase);
  // Opens the existing vault with `passphrase` and keeps the derived key. Fails with NotFound, Io, Crypto
  // "Vault file too small", Crypto "Failed to create encryption key", InvalidPassphrase, Json, in that order.
  util::Result<void, VaultError> unlock(const util::SecureString& passphrase);
  // Wipes and drops the derived key; the salt stays. Locking a locked manager changes nothing.
  void lock();

  // Replaces every entry of `provider` with one new entry at the end of the list, stamped now.
  // Fails with Locked, then the failures of reading, decrypting and rewriting the file.
  util::Result<void, VaultError> store_key(std::string_view provider, const util::SecureString& key_value,
                                           std::string_view label);
  // Removes every entry of `provider`; KeyNotFound (file untouched) when there is none.
  util::Result<void, VaultError> delete_key(std::string_view provider);
  // Every entry, in stored order, with its key masked.
  util::Result<std::vector<ProviderInfo>, VaultError> list_providers() const;

  // Returns a copy of the key of the first entry whose provider equals `provider` byte for byte; the caller owns
  // the copy. Fails with "Vault is locked", the file's read, size, decryption or format error, or
  // "Provider not found: {}". Reads and decrypts the file on every call; changes neither manager nor file.
  util::Result<util::SecureString, VaultError> get_key(std::string_view provider) const;

 private:
  // Reads and opens the file with the held key.
  util::Result<VaultContents, VaultError> decrypt_vault() const;

  std::filesystem::path path_;
  std::optional<util::SecureString> key_;   // the 32-byte derived key while unlocked
  std::optional<util::SecureString> salt_;  // the 16-byte salt `key_` was derived from; kept by lock()
  bool unlocked_ = false;
};

namespace vault {

// The first 4 characters, "..." and the last 3 of a key of more than 7 characters; "***" otherwise. Counts
// Unicode scalar values, never cutting inside one.
std::string mask_key(std::string_view key);

// The eight vault commands.
void register_commands(lib::CommandTable& table);

}  // namespace vault

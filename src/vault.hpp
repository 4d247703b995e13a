#pragma once

#include <filesystem>

// The encrypted key store of `keys/vault.enc`. Created locked; touches no file until a vault command runs.
class VaultManager {
 public:
  explicit VaultManager(std::filesystem::path vault_path) : path_(std::move(vault_path)) {}
  VaultManager(VaultManager&&) = default;

  const std::filesystem::path& path() const { return path_; }
  bool is_unlocked() const { return false; }

 private:
  std::filesystem::path path_;
};

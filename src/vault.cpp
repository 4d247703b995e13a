/*
 * Answers the vault calls with fixed results: those that return a Result fail with the locked
 * error, and exists() reports false. No argument is read, so a key or password passed in is
 * neither kept nor written anywhere by this code.
 */
#include "vault.hpp"

#include "lib_dispatch.hpp"

struct VaultManager::Contents {};

std::string VaultError::text() const { return "Vault is locked"; }
bool VaultManager::exists() const { return false; }
util::Result<void, VaultError> VaultManager::create(const util::SecureString&) { return util::Err(VaultError::locked()); }
util::Result<void, VaultError> VaultManager::unlock(const util::SecureString&) { return util::Err(VaultError::locked()); }
void VaultManager::lock() {}
util::Result<void, VaultError> VaultManager::store_key(std::string_view, const util::SecureString&, std::string_view) {
  return util::Err(VaultError::locked());
}
util::Result<void, VaultError> VaultManager::delete_key(std::string_view) { return util::Err(VaultError::locked()); }
util::Result<std::vector<ProviderInfo>, VaultError> VaultManager::list_providers() const {
  return util::Err(VaultError::locked());
}
util::Result<util::SecureString, VaultError> VaultManager::get_key(std::string_view) const {
  return util::Err(VaultError::locked());
}
namespace vault {
// Neither the length nor a single character of the key shows in the mask.
std::string mask_key(std::string_view) { return "***"; }
void register_commands(lib::CommandTable&) {}
}  // namespace vault

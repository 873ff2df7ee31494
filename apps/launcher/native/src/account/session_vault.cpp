#include "account/session_vault.hpp"

#include <utility>

namespace corvane {

SessionVault::SessionVault(std::string account_key, std::shared_ptr<SecretStore> store)
    : account(std::move(account_key)), store_(std::move(store)) {}

Status SessionVault::save(std::span<const std::uint8_t> blob) {
  auto added = store_->add(service, account, blob);
  if (added) return {};
  if (added.error().kind != SecretStoreErrorKind::ItemExists) {
    return fail(std::move(added.error().error));
  }
  auto updated = store_->update(service, account, blob);
  if (!updated) return fail(std::move(updated.error().error));
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> SessionVault::load() {
  return store_->find(service, account);
}

Status SessionVault::clear() {
  auto removed = store_->remove(service, account);
  if (removed || removed.error().kind == SecretStoreErrorKind::NotFound) return {};
  return fail(std::move(removed.error().error));
}

}  // namespace corvane

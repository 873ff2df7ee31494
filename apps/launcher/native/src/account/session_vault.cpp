#include "account/session_vault.hpp"

#include <utility>

namespace corvane {

SessionVault::SessionVault(std::string account_key, std::shared_ptr<SecretStore> store)
    : account(std::move(account_key)), store_(std::move(store)) {}

// The add and the update share one deadline: the player, and every command
// behind the sign-in, waits for the whole save.
Status SessionVault::save(std::span<const std::uint8_t> blob) {
  const SecretDeadline deadline = store_->write_deadline();
  auto added = store_->add(service, account, blob, deadline);
  if (added) return {};
  if (added.error().kind != SecretStoreErrorKind::ItemExists) {
    return fail(std::move(added.error().error));
  }
  auto updated = store_->update(service, account, blob, deadline);
  if (!updated) return fail(std::move(updated.error().error));
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> SessionVault::load() {
  return store_->find(service, account);
}

Status SessionVault::clear() {
  auto removed = store_->remove(service, account, store_->write_deadline());
  if (removed || removed.error().kind == SecretStoreErrorKind::NotFound) return {};
  return fail(std::move(removed.error().error));
}

}  // namespace corvane

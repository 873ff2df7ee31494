/*
 * Keeps secrets in a map keyed by the (service, account) pair, with one mutex guarding the map and
 * the failure message. Each public call takes the lock first, then asks failure(), so a message
 * set by fail_with makes that call fail before the map is read or changed. Deadlines are ignored
 * because write_deadline returns SecretDeadline::max(). find reports a plain Error, while add,
 * update and remove wrap theirs as SecretStoreErrorKind::Failure, so callers can still tell it
 * apart from ItemExists and NotFound.
 */
#include "platform/memory_secret_store.hpp"

namespace corvane {

Result<std::optional<SecretBytes>> MemorySecretStore::find(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard guard(mutex_);
  // A forced failure comes back as a plain Error here, since find's result type has no
  // SecretStoreErrorKind.
  if (auto error = failure()) return fail(std::move(*error));
  auto item = items_.find(Key(service, account));
  if (item == items_.end()) return std::nullopt;
  return item->second;
}

SecretDeadline MemorySecretStore::write_deadline() const { return SecretDeadline::max(); }

SecretStatus MemorySecretStore::add(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, SecretDeadline) {
  std::lock_guard guard(mutex_);
  if (auto error = failure()) return std::unexpected(secret_store_failure(std::move(*error)));
  // try_emplace builds the value only when the key is new, so on ItemExists the stored bytes are
  // left as they were.
  auto [item, added] = items_.try_emplace(Key(service, account), data.begin(), data.end());
  if (!added) return std::unexpected(secret_item_exists());
  return {};
}

SecretStatus MemorySecretStore::update(std::string_view service, std::string_view account,
                                       std::span<const std::uint8_t> data, SecretDeadline) {
  std::lock_guard guard(mutex_);
  if (auto error = failure()) return std::unexpected(secret_store_failure(std::move(*error)));
  auto item = items_.find(Key(service, account));
  if (item == items_.end()) return std::unexpected(secret_item_not_found());
  // The whole value is replaced, never appended to; an empty span leaves the item in place with no
  // bytes.
  item->second.assign(data.begin(), data.end());
  return {};
}

SecretStatus MemorySecretStore::remove(std::string_view service, std::string_view account,
                                       SecretDeadline) {
  std::lock_guard guard(mutex_);
  if (auto error = failure()) return std::unexpected(secret_store_failure(std::move(*error)));
  // For a std::map, erase returns 0 or 1, so 0 means there was no such item.
  if (items_.erase(Key(service, account)) == 0) return std::unexpected(secret_item_not_found());
  return {};
}

void MemorySecretStore::fail_with(std::optional<std::string> message) {
  std::lock_guard guard(mutex_);
  failure_message_ = std::move(message);
}

// This takes no lock of its own, and each caller already holds mutex_ when it calls it.
std::optional<Error> MemorySecretStore::failure() {
  if (!failure_message_) return std::nullopt;
  return Error::message(*failure_message_);
}

}  // namespace corvane

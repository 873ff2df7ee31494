/*
 * Builds the three SecretStoreError values: fixed messages for ItemExists and NotFound, which
 * callers act on by kind, and Failure carrying the store's own error.
 */
#include "platform/secret_store.hpp"

#include <utility>

namespace corvane {

SecretStore::~SecretStore() = default;

SecretStoreError secret_item_exists() {
  return {SecretStoreErrorKind::ItemExists, Error::message("The item already exists")};
}

SecretStoreError secret_item_not_found() {
  return {SecretStoreErrorKind::NotFound, Error::message("The item could not be found")};
}

SecretStoreError secret_store_failure(Error error) {
  return {SecretStoreErrorKind::Failure, std::move(error)};
}

}  // namespace corvane

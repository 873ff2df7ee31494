#pragma once

// Small secrets (the saved sign-in) kept by the operating system, addressed by
// service and account like a generic-password item.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace corvane {

using SecretBytes = std::vector<std::uint8_t>;

// Callers act on two answers of the store, so they stay apart from failures:
// saving turns ItemExists into an update, clearing takes NotFound as done.
enum class SecretStoreErrorKind { ItemExists, NotFound, Failure };

struct SecretStoreError {
  SecretStoreErrorKind kind;
  Error error;  // the store's own message
};

using SecretStatus = std::expected<void, SecretStoreError>;

// When a save or delete must be over, however many calls of the store it
// takes: the player waits for the whole of it, and so does every command
// that needs the account meanwhile.
using SecretDeadline = std::chrono::steady_clock::time_point;

SecretStoreError secret_item_exists();
SecretStoreError secret_item_not_found();
SecretStoreError secret_store_failure(Error error);

class SecretStore {
 public:
  virtual ~SecretStore();

  // The item's data; std::nullopt when there is no such item.
  virtual Result<std::optional<SecretBytes>> find(std::string_view service,
                                                  std::string_view account) = 0;

  // The deadline of a save or delete that starts now.
  virtual SecretDeadline write_deadline() const = 0;
  // Fails with ItemExists when the item is already there.
  virtual SecretStatus add(std::string_view service, std::string_view account,
                           std::span<const std::uint8_t> data, SecretDeadline deadline) = 0;
  // Fails with NotFound when there is no such item.
  virtual SecretStatus update(std::string_view service, std::string_view account,
                              std::span<const std::uint8_t> data, SecretDeadline deadline) = 0;
  // Fails with NotFound when there is no such item.
  virtual SecretStatus remove(std::string_view service, std::string_view account,
                              SecretDeadline deadline) = 0;
};

}  // namespace corvane

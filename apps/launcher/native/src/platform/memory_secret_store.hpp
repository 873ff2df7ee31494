#pragma once

// An in-memory secret store for tests of the code that uses one.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace corvane {

class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<SecretBytes>> find(std::string_view service,
                                          std::string_view account) override;
  // Memory answers at once: its calls have no deadline to keep.
  SecretDeadline write_deadline() const override;
  SecretStatus add(std::string_view service, std::string_view account,
                   std::span<const std::uint8_t> data, SecretDeadline) override;
  SecretStatus update(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> data, SecretDeadline) override;
  SecretStatus remove(std::string_view service, std::string_view account, SecretDeadline) override;

  // From now on every call fails with `message`; std::nullopt ends that.
  void fail_with(std::optional<std::string> message);

 private:
  using Key = std::pair<std::string, std::string>;

  std::optional<Error> failure();

  std::mutex mutex_;
  std::map<Key, SecretBytes> items_;
  std::optional<std::string> failure_message_;
};

}  // namespace corvane

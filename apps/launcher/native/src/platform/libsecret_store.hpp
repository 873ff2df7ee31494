#pragma once

// The secret store of the desktop session (Secret Service over D-Bus, e.g. a
// GNOME keyring), reached through libsecret.

#include <chrono>

#include "platform/secret_store.hpp"

namespace corvane {

class LibsecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds default_time_limit{3000};

  // libsecret waits for the service without end; each call is cancelled once
  // it has taken `time_limit`, so a hung keyring daemon cannot hang a command.
  explicit LibsecretStore(std::chrono::milliseconds time_limit = default_time_limit);

  Result<std::optional<SecretBytes>> find(std::string_view service,
                                          std::string_view account) override;
  SecretStatus add(std::string_view service, std::string_view account,
                   std::span<const std::uint8_t> data) override;
  SecretStatus update(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> data) override;
  SecretStatus remove(std::string_view service, std::string_view account) override;

 private:
  SecretStatus store(std::string_view service, std::string_view account,
                     std::span<const std::uint8_t> data);

  std::chrono::milliseconds time_limit_;
};

}  // namespace corvane

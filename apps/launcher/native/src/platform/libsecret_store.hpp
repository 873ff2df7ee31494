#pragma once

// The secret store of the desktop session (Secret Service over D-Bus, e.g. a
// GNOME keyring), reached through libsecret.

#include <chrono>

#include "platform/secret_store.hpp"

namespace corvane {

// libsecret waits for the service without end; a read, save or delete ends
// with a time-out once it has taken its limit, whatever the service does then,
// so a hung keyring daemon or a prompt that never completes cannot hang
// start-up or a command.
struct SecretStoreTimeLimits {
  // The one read is the saved sign-in at start-up, which must not hold up
  // the window: past this the launcher starts signed out.
  std::chrono::milliseconds read{3000};
  // Saving and deleting come from the player (sign-in, sign-out) and may meet
  // the keyring's unlock prompt: time for a person to type a password. It
  // bounds the whole save, however many calls of the keyring it makes.
  std::chrono::milliseconds write{5 * 60 * 1000};
};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(SecretStoreTimeLimits limits = {});

  Result<std::optional<SecretBytes>> find(std::string_view service,
                                          std::string_view account) override;
  SecretDeadline write_deadline() const override;
  SecretStatus add(std::string_view service, std::string_view account,
                   std::span<const std::uint8_t> data, SecretDeadline deadline) override;
  SecretStatus update(std::string_view service, std::string_view account,
                      std::span<const std::uint8_t> data, SecretDeadline deadline) override;
  SecretStatus remove(std::string_view service, std::string_view account,
                      SecretDeadline deadline) override;

 private:
  // A call's deadline, and the limit it was counted from, which the player
  // is told when the keyring does not answer in time.
  struct Bound {
    SecretDeadline deadline;
    std::chrono::milliseconds limit;
  };

  Result<std::optional<SecretBytes>> lookup(std::string_view service, std::string_view account, Bound bound);
  SecretStatus store(std::string_view service, std::string_view account,
                     std::span<const std::uint8_t> data, Bound bound);

  SecretStoreTimeLimits limits_;
};

}  // namespace corvane

#pragma once

// The saved sign-in of one API origin, kept as one item of the secret store.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/secret_store.hpp"

namespace corvane {

class SessionVault {
 public:
  static constexpr std::string_view service = "games.corv.launcher.session";

  // `account` is the origin's account key: each origin keeps its own item.
  SessionVault(std::string account, std::shared_ptr<SecretStore> store);

  // Adds the item, or overwrites the data of the one already there.
  Status save(std::span<const std::uint8_t> blob);
  // std::nullopt when nothing is saved.
  Result<std::optional<std::vector<std::uint8_t>>> load();
  // Succeeds when nothing was saved, too.
  Status clear();

  std::string account;

 private:
  std::shared_ptr<SecretStore> store_;
};

}  // namespace corvane

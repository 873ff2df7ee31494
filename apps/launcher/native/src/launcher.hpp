#pragma once

#include <filesystem>
#include <optional>

#include "account/api.hpp"
#include "account/session_vault.hpp"
#include "core/sync.hpp"

namespace corvane {

// The state of the account, API and install commands; one for the whole run.
struct Launcher {
  Launcher(SessionVault vault, Api restored_api, std::filesystem::path installs)
      : vault_account(std::move(vault)), api(std::move(restored_api)), installs_root(std::move(installs)) {}

  SessionVault vault_account;
  // Readers hold it for a whole request; sign-in and sign-out take it to swap
  // in a new client. Fair, so a waiting writer holds back later readers.
  FairSharedMutex api_lock;
  Api api;
  std::filesystem::path installs_root;
  FairMutex install_lock;
  // The cancel handle of the one browser sign-in that may run.
  FairMutex sign_in_cancel_lock;
  std::optional<OneShotSender<void>> sign_in_cancel;
};

}  // namespace corvane

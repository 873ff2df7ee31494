#include "account/sign_out.hpp"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

namespace corvane {

Status sign_out(Launcher& launcher) {
  // Held across the platform request too, so no command runs on the old
  // session once the saved sign-in is gone.
  std::unique_lock lock(launcher.api_lock);
  Api fresh = CORVANE_TRY(Api::restore(launcher.api.base(), std::nullopt));
  Status cleared = launcher.vault_account.clear();
  Api old = std::exchange(launcher.api, std::move(fresh));
  auto told = old.post("/api/auth/sign-out", nlohmann::json::object());
  if (!told) return fail(std::move(told.error()));
  return with_context(std::move(cleared), "Cannot clear saved launcher sign-in");
}

}  // namespace corvane

/*
 * Reads the API address override and builds the launcher's startup state. run_setup parses the
 * chosen origin, derives an account key from it, loads any saved cookies through SessionVault,
 * restores the API session with them, then registers a Launcher whose installs folder is named by
 * that key, and a PreferenceStore. A bad address, a failed restore or a missing data or config
 * folder fails setup; a vault that cannot load does not.
 */
#include "startup.hpp"

#include <glib.h>

#include <cstdlib>

#include "core/account_key.hpp"
#include "launcher.hpp"
#include "platform/user_folders.hpp"
#include "preferences.hpp"

namespace corvane {

std::optional<std::string> read_api_url_variable() {
  const char* value = std::getenv(std::string(api_url_variable).c_str());
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) return std::nullopt;
  return std::string(value);
}

Status run_setup(shell::StateRegistry& state, std::optional<std::string> api_url,
                 std::shared_ptr<SecretStore> secrets) {
  auto origin = CORVANE_TRY(Url::parse(api_url.value_or(std::string(default_api_origin))));
  auto key = account_key(origin);
  SessionVault vault(key, std::move(secrets));
  // A store that is missing, locked or slow only means nobody is signed in yet.
  auto saved = vault.load();
  std::optional<std::span<const std::uint8_t>> saved_cookies;
  // The load result wraps an optional, so cookies pass on only when the load succeeded and found
  // some; otherwise restore gets nullopt.
  if (saved && *saved) saved_cookies = std::span<const std::uint8_t>(**saved);
  auto restored = Api::restore(std::move(origin), saved_cookies);
  if (!restored) return fail(restored.error().outermost());

  auto data_folder = CORVANE_TRY(local_data_folder());
  // Each origin's key names its own installs folder, keeping installs for different origins apart.
  state.manage(std::make_shared<Launcher>(std::move(vault), std::move(*restored),
                                          data_folder / "installs" / key));
  auto config = CORVANE_TRY(config_folder());
  state.manage(std::make_shared<PreferenceStore>(PreferenceStore::open(config / preferences_file_name)));
  return {};
}

}  // namespace corvane

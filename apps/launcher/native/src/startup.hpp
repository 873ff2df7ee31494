#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/secret_store.hpp"
#include "shell/state_registry.hpp"

namespace corvane {

inline constexpr std::string_view api_url_variable = "CORVANE_API_URL";
inline constexpr std::string_view default_api_origin = "https://corv.games";

// The value of CORVANE_API_URL as it stands (an empty value counts as set);
// nullopt when it is unset or not valid UTF-8.
std::optional<std::string> read_api_url_variable();

// Chooses the API origin, restores its saved sign-in and registers the
// Launcher and PreferenceStore states. Writes no file and sends nothing.
Status run_setup(shell::StateRegistry& state, std::optional<std::string> api_url,
                 std::shared_ptr<SecretStore> secrets);

}  // namespace corvane

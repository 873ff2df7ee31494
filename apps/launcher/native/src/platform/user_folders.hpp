#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace corvane {

inline constexpr std::string_view application_identifier = "games.corv.launcher";

// The per-user folders of the application, named by `identifier`; neither is
// created here. Both fail with "unknown path" when the user's home folder
// cannot be determined.
//   configuration: $XDG_CONFIG_HOME (when absolute) or ~/.config, + identifier
//   local data:    $XDG_DATA_HOME (when absolute) or ~/.local/share, + identifier
Result<std::filesystem::path> config_folder(std::string_view identifier = application_identifier);
Result<std::filesystem::path> local_data_folder(
    std::string_view identifier = application_identifier);

}  // namespace corvane

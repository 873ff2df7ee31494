#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace corvane::shell {

// A launcher installed outside an X.app folder names its own folder with a
// marker: a regular file ".corvane-bundle" beside the executable whose first
// line reads "corvane launcher bundle". Release packages carry it at their top
// level, so the folder stays marked after each update. Without it an update
// never replaces a plain folder: the one holding the executable may well be
// /usr/bin, and everything else in it would go with the old version.
inline constexpr std::string_view bundle_marker_name = ".corvane-bundle";
inline constexpr std::string_view bundle_marker_text = "corvane launcher bundle";

enum class BundleKind { app_folder, marked_folder };

// The folder an update replaces, and where the executable sits inside it.
struct LauncherBundle {
  std::filesystem::path folder;
  // Relative to `folder`. The restart starts the file at this place again.
  std::filesystem::path executable;
  BundleKind kind = BundleKind::app_folder;
};

// <Name>.app/Contents/MacOS/<executable> gives <Name>.app; an executable
// beside the marker gives its own folder; anything else fails with
// "Failed to determine updater package extract path.".
Result<LauncherBundle> bundle_for_executable(const std::filesystem::path& executable);

// Whether a freshly unpacked `tree` may take the bundle's place: it holds a
// regular executable file (not a link) where the running one sits, and a
// marked folder's marker comes along. Anything less would leave a launcher
// that cannot start again, or one that can never update again.
Status check_new_bundle(const std::filesystem::path& tree, const LauncherBundle& bundle);

}  // namespace corvane::shell

#pragma once

#include <span>

#include "core/error.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"
#include "shell/permissions.hpp"

namespace corvane::shell {

inline constexpr int window_icon_size = 512;

// Everything the shell builds the application from, made once at start-up.
struct AppContext {
  AppConfig config;
  PermissionList permissions;
  const AssetTable* assets = nullptr;
  // The window icon: 512 x 512 pixels of 8-bit RGBA.
  std::span<const unsigned char> window_icon;
};

Result<AppContext> build_app_context(std::string_view config_text, const AssetTable& assets,
                                     std::span<const unsigned char> window_icon);

}  // namespace corvane::shell

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "shell/permissions.hpp"

namespace corvane::shell {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool dark_theme = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool autofill = false;
};

// The compiled-in application configuration, checked once at start-up.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string dev_url;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<Capability> capabilities;
  // The plug-in settings, handed to the plug-in that owns them as they stand.
  nlohmann::json plugins;
};

// Parses the configuration text; fails on anything the shell cannot use,
// such as a version that is not semantic or a development address that does not parse.
Result<AppConfig> parse_app_config(std::string_view text);

// The configuration text compiled into the launcher.
std::string_view compiled_app_config_text();

}  // namespace corvane::shell

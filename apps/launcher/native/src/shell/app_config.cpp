/*
 * Turns the configuration JSON into an AppConfig. Parsing does not throw; read_config then reads
 * the required keys with at() and get(), which throw json::exception when a key is missing or has
 * the wrong type, and parse_app_config turns those throws into failures. Window keys fall back to
 * defaults, capabilities that grant anything to remote pages are refused, and permission
 * identifiers are resolved up front so that unknown ones fail at start-up.
 */
#include "shell/app_config.hpp"

#include <regex>

#include "core/url.hpp"

namespace corvane::shell {

namespace {

using nlohmann::json;

bool is_semantic_version(const std::string& text) {
  // The regex is compiled once and reused. "1.2.3" and "1.0.0-beta.1+build.5" match, while "1.2"
  // and "01.2.3" do not, because a leading zero is refused.
  static const std::regex pattern(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  return std::regex_match(text, pattern);
}

WindowConfig read_window(const json& entry) {
  WindowConfig window;
  // value() uses the default only when the key is absent. A key that is present with another type
  // throws, and that surfaces as an invalid configuration.
  window.label = entry.value("label", "main");
  window.url = entry.value("url", "index.html");
  window.title = entry.value("title", "");
  window.width = entry.value("width", 800u);
  window.height = entry.value("height", 600u);
  window.center = entry.value("center", false);
  window.resizable = entry.value("resizable", true);
  window.maximizable = entry.value("maximizable", true);
  window.minimizable = entry.value("minimizable", true);
  window.closable = entry.value("closable", true);
  window.focus = entry.value("focus", true);
  window.visible = entry.value("visible", true);
  window.transparent = entry.value("transparent", false);
  window.decorations = entry.value("decorations", true);
  window.shadow = entry.value("shadow", true);
  // Only the exact text "Dark" sets this; "dark", any other value, or no key at all leaves it
  // false.
  window.dark_theme = entry.value("theme", "") == "Dark";
  window.incognito = entry.value("incognito", false);
  window.zoom_hotkeys = entry.value("zoomHotkeysEnabled", false);
  window.autofill = entry.value("generalAutofillEnabled", false);
  return window;
}

Result<Capability> read_capability(const json& entry) {
  Capability capability;
  capability.identifier = entry.at("identifier").get<std::string>();
  capability.local = entry.value("local", true);
  // A missing "remote" key or an empty array passes. Any entry at all fails the whole
  // configuration.
  if (!entry.value("remote", json::array()).empty())
    return fail("capability " + capability.identifier + " grants rights to remote pages");
  capability.windows = entry.at("windows").get<std::vector<std::string>>();
  capability.permissions = entry.at("permissions").get<std::vector<std::string>>();
  return capability;
}

Result<AppConfig> read_config(const json& root) {
  AppConfig config;
  config.product_name = root.at("productName").get<std::string>();
  config.version = root.at("version").get<std::string>();
  if (!is_semantic_version(config.version)) return fail("invalid version " + config.version);
  config.identifier = root.at("identifier").get<std::string>();
  config.package_name = root.at("package").at("name").get<std::string>();
  config.dev_url = root.at("build").at("devUrl").get<std::string>();
  // The parsed Url is thrown away; this only checks that the address parses, and adds context to
  // the error if it does not.
  CORVANE_TRY(with_context(Url::parse(config.dev_url), "invalid development address"));
  for (const auto& entry : root.at("app").at("windows")) config.windows.push_back(read_window(entry));
  const json& security = root.at("app").at("security");
  config.content_security_policy = security.at("csp").get<std::string>();
  for (const auto& entry : security.at("capabilities"))
    config.capabilities.push_back(CORVANE_TRY(read_capability(entry)));
  // Unknown permission identifiers stop the start here rather than at the first call.
  CORVANE_TRY_STATUS(PermissionList::resolve(config.capabilities));
  // Without a "plugins" key, this holds an empty object rather than null.
  config.plugins = root.value("plugins", json::object());
  return config;
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("the configuration is not JSON");
  try {
    return read_config(root);
  } catch (const json::exception& error) {
    return fail(std::string("invalid configuration: ") + error.what());
  }
}

}  // namespace corvane::shell

/*
 * resolve expands the capabilities into flat grants of one command for one window, and check scans
 * those grants for a match.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::shell {

namespace {

// The shell's own catalogue: only the framework commands the launcher has.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> catalogue{{
    {"core:app:allow-version", "plugin:app|version"},
    {"core:window:allow-start-dragging", "plugin:window|start_dragging"},
    {"core:window:allow-minimize", "plugin:window|minimize"},
    {"core:window:allow-close", "plugin:window|close"},
}};

}  // namespace

std::string_view command_of_permission(std::string_view permission) {
  for (const auto& [identifier, command] : catalogue)
    if (identifier == permission) return command;
  return {};
}

Result<PermissionList> PermissionList::resolve(const std::vector<Capability>& capabilities) {
  PermissionList list;
  for (const auto& capability : capabilities) {
    for (const auto& permission : capability.permissions) {
      auto command = command_of_permission(permission);
      // One unknown identifier fails the whole list, even when earlier capabilities resolved.
      if (command.empty())
        return fail("Permission " + permission + " not found in capability " + capability.identifier);
      // One grant per window: a capability with two permissions and two windows adds four grants,
      // and one listing no windows adds none.
      for (const auto& window : capability.windows)
        list.grants_.push_back({std::string(command), window, capability.local});
    }
  }
  return list;
}

Status PermissionList::check(std::string_view command, std::string_view window_label,
                             CallerOrigin origin) const {
  bool granted = std::ranges::any_of(grants_, [&](const Grant& grant) {
    // Labels match exactly, so a grant for another window never counts.
    if (grant.command != command || grant.window != window_label) return false;
    // No page loaded from the network gets any right.
    return origin == CallerOrigin::app_pages && grant.local;
  });
  if (granted) return {};
  // Remote callers and commands outside the catalogue always end here.
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace corvane::shell

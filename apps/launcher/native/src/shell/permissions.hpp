#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace corvane::shell {

// One capability of the compiled-in configuration.
struct Capability {
  std::string identifier;
  bool local = false;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// Where a framework command comes from.
enum class CallerOrigin { app_pages, remote };

// The framework commands the page may call, resolved from the capabilities.
class PermissionList {
 public:
  // Fails on a permission identifier the shell does not know.
  static Result<PermissionList> resolve(const std::vector<Capability>& capabilities);

  // Fails with "Command {name} not allowed by ACL" unless a grant covers
  // this command for this window and this origin.
  Status check(std::string_view command, std::string_view window_label, CallerOrigin origin) const;

 private:
  struct Grant {
    std::string command;
    std::string window;
    bool local;
  };
  std::vector<Grant> grants_;
};

// The framework command a permission identifier allows, or empty when unknown.
std::string_view command_of_permission(std::string_view permission);

}  // namespace corvane::shell

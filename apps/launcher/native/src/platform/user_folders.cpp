#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace corvane {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // The XDG rules say a relative value is invalid and to be ignored.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_from_password_database() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// $HOME wins when it is set and not empty, as in the usual home lookup; only
// without it is the password database asked (services started without an
// environment). A relative home is refused rather than resolved against
// whatever the working folder happens to be.
Result<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  std::optional<std::filesystem::path> found =
      home != nullptr && *home != '\0' ? std::optional(std::filesystem::path(home))
                                       : home_from_password_database();
  if (!found || !found->is_absolute()) return fail("unknown path");
  return *found;
}

Result<std::filesystem::path> user_folder(const char* variable,
                                          const std::filesystem::path& below_home,
                                          std::string_view identifier) {
  if (auto base = absolute_from_environment(variable)) return *base / identifier;
  return CORVANE_TRY(home_folder()) / below_home / identifier;
}

}  // namespace

Result<std::filesystem::path> config_folder(std::string_view identifier) {
  return user_folder("XDG_CONFIG_HOME", ".config", identifier);
}

Result<std::filesystem::path> local_data_folder(std::string_view identifier) {
  return user_folder("XDG_DATA_HOME", ".local/share", identifier);
}

}  // namespace corvane

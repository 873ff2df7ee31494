#include "updater/update_administrator.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "updater/update_bundle.hpp"

extern char** environ;

namespace corvane::shell {

namespace fs = std::filesystem;

fs::path administrator_moved_aside(const fs::path& own_folder) { return own_folder / "current_app"; }

// There is no command-line tool for an atomic exchange on this system, so the
// bundle is moved aside and the new one in. The package is unpacked the way
// this process unpacks it (first path component dropped, permission bits
// kept), but every file made by root; a package that differs from the signed
// bytes never gets that far.
std::string administrator_script(const AdministratorMove& move) {
  const std::string own = quote_for_shell(move.own_folder.string());
  const std::string package = quote_for_shell((move.own_folder / "package.tar.gz").string());
  const std::string tree = quote_for_shell((move.own_folder / "new").string());
  const std::string executable = quote_for_shell((move.own_folder / "new" / move.executable).string());
  const std::string bundle = quote_for_shell(move.bundle.string());
  const std::string aside = quote_for_shell(administrator_moved_aside(move.own_folder).string());
  const std::string give_up = "rm -rf -- " + own + "; exit 1; ";
  return "mkdir -m 700 -- " + own + " || exit 1; " +
         "if ! { cp -- " + quote_for_shell(move.package.string()) + " " + package + " && [ \"$(sha256sum < " +
         package + ")\" = " + quote_for_shell(move.package_sha256 + "  -") + " ] && mkdir -m 755 -- " + tree +
         " && tar -xzf " + package + " -C " + tree + " --strip-components=1 --no-same-owner && chmod -R go-w -- " +
         tree + " && [ -f " + executable + " ] && [ ! -h " + executable + " ] && [ -x " + executable +
         " ]; }; then " + give_up + "fi; " +
         "if ! mv -T -- " + bundle + " " + aside + "; then " + give_up + "fi; " +
         "if ! mv -T -- " + tree + " " + bundle + "; then mv -T -- " + aside + " " + bundle + " && rm -rf -- " + own +
         "; exit 1; fi; " +
         "rm -rf -- " + own + "; exit 0";
}

bool run_as_administrator(const std::string& program, const std::string& script) {
  std::vector<std::string> arguments{program, "/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::shell

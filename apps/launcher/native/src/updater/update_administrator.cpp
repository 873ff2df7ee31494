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
// bundle is moved aside and the copy in.
//
// The unpacked tree sits in a folder the user owns, so the command copies it
// (links as links) into a folder only root may enter and works on that copy
// alone; a tree swapped for a link meanwhile is refused rather than followed.
// Giving the copy to root also drops any set-user-ID bits on its files.
std::string administrator_script(const AdministratorMove& move) {
  const std::string own = quote_for_shell(move.own_folder.string());
  const std::string copy = quote_for_shell((move.own_folder / "new").string());
  const std::string executable = quote_for_shell((move.own_folder / "new" / move.executable).string());
  const std::string bundle = quote_for_shell(move.bundle.string());
  const std::string aside = quote_for_shell(administrator_moved_aside(move.own_folder).string());
  const std::string give_up = "rm -rf -- " + own + "; exit 1; ";
  return "mkdir -m 700 -- " + own + " || exit 1; " +
         "if ! { cp -a -- " + quote_for_shell(move.unpacked.string()) + " " + copy + " && [ -d " + copy +
         " ] && [ ! -h " + copy + " ] && chown -R -h 0:0 -- " + copy + " && chmod -R go-w -- " + copy + " && [ -f " +
         executable + " ] && [ ! -h " + executable + " ] && [ -x " + executable + " ]; }; then " + give_up + "fi; " +
         "if ! mv -T -- " + bundle + " " + aside + "; then " + give_up + "fi; " +
         "if ! mv -T -- " + copy + " " + bundle + "; then mv -T -- " + aside + " " + bundle + " && rm -rf -- " + own +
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

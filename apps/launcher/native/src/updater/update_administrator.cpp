#include "updater/update_administrator.hpp"

#include <sodium.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "updater/update_bundle.hpp"

extern char** environ;

namespace corvane::shell {

namespace fs = std::filesystem;

fs::path administrator_moved_aside(const fs::path& own_folder) { return own_folder / "current_app"; }

std::string sha256_hex(std::span<const unsigned char> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

namespace {

// The steps after the values. There is no command-line tool for an atomic
// exchange on this system, so the bundle is moved aside and the new one in.
// The package is unpacked the way this process unpacks it (first path
// component dropped, permission bits kept), but every file made by root.
// The walk up trims names itself: a command's output as a value loses its
// trailing line breaks, and with them the folder that was to be checked.
constexpr std::string_view script_steps = R"sh(give_up() { rm -rf -- "$own"; exit 1; }
[ "$(realpath -e -- "$parent")" = "$parent" ] || exit 1
folder=$parent
while :; do
  set -- $(stat -c '%u %a' -- "$folder")
  [ "${1-}" = 0 ] && [ $((0${2-0} & 022)) = 0 ] || exit 1
  [ "$folder" = / ] && break
  folder=${folder%/*}
  folder=${folder:-/}
done
mkdir -m 700 -- "$own" || exit 1
[ -f /dev/stdin ] || give_up
head -c "$size" > "$own/package.tar.gz" || give_up
[ "$(stat -c %s -- "$own/package.tar.gz")" = "$size" ] || give_up
[ "$(sha256sum < "$own/package.tar.gz")" = "$digest" ] || give_up
mkdir -m 755 -- "$own/new" || give_up
tar -xzf "$own/package.tar.gz" -C "$own/new" --strip-components=1 --no-same-owner || give_up
[ -z "$(find "$own/new" ! -type f ! -type d ! -type l -print -quit)" ] || give_up
chmod -R ug-s,go-w -- "$own/new" || give_up
[ -f "$own/new/$executable" ] && [ ! -h "$own/new/$executable" ] && [ -x "$own/new/$executable" ] || give_up
mv -T -- "$bundle" "$own/current_app" || give_up
if ! mv -T -- "$own/new" "$bundle"; then mv -T -- "$own/current_app" "$bundle" && rm -rf -- "$own"; exit 1; fi
touch -c -- "$bundle"
rm -rf -- "$own"
exit 0
)sh";

}  // namespace

std::string administrator_script(const AdministratorMove& move) {
  std::string script;
  const auto define = [&script](std::string_view name, std::string_view value) {
    script.append(name).append("=").append(quote_for_shell(value)).append("\n");
  };
  define("parent", move.bundle.parent_path().string());
  define("bundle", move.bundle.string());
  define("own", move.own_folder.string());
  define("executable", move.executable.string());
  define("size", std::to_string(move.package_size));
  define("digest", move.package_sha256 + "  -");
  return script.append(script_steps);
}

Result<UniqueFd> package_in_memory(std::span<const unsigned char> package) {
  UniqueFd file(::memfd_create("corvane-update-package", MFD_CLOEXEC));
  if (!file.is_open()) return fail_errno();
  while (!package.empty()) {
    const ssize_t written = ::write(file.get(), package.data(), package.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return fail_errno();
    package = package.subspan(static_cast<std::size_t>(written));
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return fail_errno();
  return file;
}

bool run_as_administrator(const std::string& program, const std::string& script, const UniqueFd& package) {
  std::vector<std::string> arguments{program, "/bin/sh", "-c", script};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, package.get(), STDIN_FILENO);
  // The prompt and root's shell get nothing else of ours: no API
  // connection, no pipe of the page's.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::shell

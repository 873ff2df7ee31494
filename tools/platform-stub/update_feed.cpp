/*
 * Signs a launcher update package with the external minisign tool and writes the JSON entry that
 * offers it. sign_release reads the package into memory, writes that copy into a fresh temporary
 * folder, spawns minisign to write a detached signature beside it, reads the signature back and
 * returns the version, the package bytes and the signature in Base64. The folder is removed when
 * its ScratchFolder leaves scope, on success and on every early return. release_description then
 * places the signature beside a caller-given URL and date.
 */
#include "update_feed.hpp"

#include "tokens.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace corvane::stub {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  // Copying from the stream buffer fails when nothing is copied, so an empty file is reported as
  // unreadable, like one that cannot be opened.
  if (!(stream && bytes << stream.rdbuf())) return std::unexpected("Cannot read " + path.string());
  return bytes.str();
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream stream(path, std::ios::binary);
  return static_cast<bool>(stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
}

// Removes its folder when it goes out of scope: the signature is only needed in memory.
class ScratchFolder {
 public:
  static std::expected<ScratchFolder, std::string> create() {
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards the string names the folder it
    // created.
    std::string pattern = (fs::temp_directory_path() / "corvane-stub-release-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected("Cannot make a scratch folder: " + std::string(std::strerror(errno)));
    return ScratchFolder(pattern);
  }
  // The source is left with an empty path, so only the new owner removes the folder when the value
  // is moved out of the expected.
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    // An empty path marks a moved-from object; removal errors are ignored, since a destructor has
    // no way to report them.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Runs the minisign tool without a shell. Its input is closed, so a key that
// wants a password fails instead of waiting for one; its errors stay on stderr.
std::expected<void, std::string> run_minisign(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "minisign");
  std::vector<char*> argv;
  // The argv pointers point into the strings of the by-value parameter, which stay alive until the
  // spawn call returns.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // posix_spawnp searches PATH for "minisign" and returns an error number instead of setting
  // errno, so that number is what gets described.
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  // The file actions are destroyed before the result is checked, so they are released on both
  // paths.
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected("Cannot start minisign: " + std::string(std::strerror(spawned)));
  int status = 0;
  if (::waitpid(child, &status, 0) < 0) return std::unexpected("Cannot wait for minisign");
  // A child ended by a signal counts as a failure, like a nonzero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("minisign could not sign the package");
  return {};
}

}  // namespace

std::expected<SignedRelease, std::string> sign_release(const UpdateRelease& release) {
  auto package = read_bytes(release.package);
  if (!package) return std::unexpected(package.error());
  auto scratch = ScratchFolder::create();
  if (!scratch) return std::unexpected(scratch.error());
  // Signing a copy of what was read keeps the served bytes and the signature
  // together even if the file changes meanwhile.
  const fs::path copy = scratch->path() / "package.tar.gz";
  const fs::path signature_file = scratch->path() / "package.tar.gz.minisig";
  if (!write_bytes(copy, *package)) return std::unexpected("Cannot write " + copy.string());
  // The "-t" value, for example "version:1.4.0", becomes the trusted comment, which ties the
  // signature to this version.
  if (auto signed_copy = run_minisign({"-S", "-s", release.secret_key.string(), "-m", copy.string(), "-x",
                                       signature_file.string(), "-t", "version:" + release.version});
      !signed_copy)
    return std::unexpected(signed_copy.error());
  auto signature = read_bytes(signature_file);
  if (!signature) return std::unexpected(signature.error());
  // The signature file is encoded whole rather than parsed.
  return SignedRelease{release.version, std::move(*package), base64(*signature)};
}

std::string release_description(const SignedRelease& release, std::string_view package_url,
                                std::string_view published_at) {
  // The feed lists just one platform key, whose entry holds the package URL and the Base64
  // signature.
  const nlohmann::json description = {
      {"version", release.version},
      {"notes", "Corvane " + release.version + ", served by the local platform."},
      {"pub_date", published_at},
      {"platforms", {{"darwin-x86_64-app", {{"url", package_url}, {"signature", release.signature}}}}}};
  return description.dump();
}

}  // namespace corvane::stub

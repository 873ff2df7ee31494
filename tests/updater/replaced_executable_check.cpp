// An update check from a launcher whose executable file was replaced while it
// ran, as another instance's update or a failed restart leaves it. The
// program copies itself into a small bundle and starts from there; that copy
// replaces its own file, checks, and fails unless the found update would
// replace the bundle's launcher at its own path.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "updater/updater.hpp"
#include "updater_test_support.hpp"

extern char** environ;

namespace {

using namespace corvane;
namespace fs = std::filesystem;

constexpr std::string_view in_bundle_flag = "--in-bundle";

int fail_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int start_from_bundle() {
  test::ScratchFolder scratch("corvane-replaced-executable");
  const fs::path executable = scratch.path() / "Corvane.app" / "Contents" / "MacOS" / "launcher";
  fs::create_directories(executable.parent_path());
  fs::copy_file(fs::read_symlink("/proc/self/exe"), executable);
  std::string program = executable.string();
  std::string flag(in_bundle_flag);
  char* argv[] = {program.data(), flag.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return fail_with("cannot start the copy in the bundle");
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return fail_with("the copy in the bundle crashed");
  return WEXITSTATUS(status);
}

int check_after_replacing(const fs::path& executable) {
  const fs::path replacement = executable.parent_path() / ".launcher-new";
  test::write_file(replacement, "#!/bin/sh\n");
  fs::permissions(replacement, fs::perms(0755));
  fs::rename(replacement, executable);

  test::FeedServer feed;
  feed.server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        nlohmann::json{{"version", "0.2.0"}, {"url", feed.url("/corvane.tar.gz")}, {"signature", "c2ln"}}.dump(),
        "application/json");
  });
  feed.start();
  shell::AppConfig config;
  config.version = "0.1.5";
  config.plugins = {{"updater",
                     {{"endpoints", {feed.url("/latest.json")}},
                      {"pubkey", "a2V5"},
                      {"dangerousInsecureTransportProtocol", true}}}};

  LauncherUpdater updater;
  const auto checked = check_launcher_update(updater, config);
  if (!checked || (*checked)["status"] != "available")
    return fail_with("check: " + (checked ? checked->dump() : checked.error()));
  const auto& bundle = updater.pending_update->bundle;
  const fs::path expected_bundle = executable.parent_path().parent_path().parent_path();
  if (bundle.folder != expected_bundle || bundle.executable != "Contents/MacOS/launcher")
    return fail_with("the check named `" + bundle.executable.string() + "` in `" + bundle.folder.string() + "`");
  std::printf("the check named the launcher's own file\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1] != in_bundle_flag) return start_from_bundle();
  return check_after_replacing(argv[0]);
}

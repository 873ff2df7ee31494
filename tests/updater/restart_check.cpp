// Updates a small bundle whose executable reports its version, then starts
// the executable again the way the launcher restarts: execv of the path
// recorded before the update. The new executable's output is the test's verdict.
#include <unistd.h>

#include <cstdio>

#include "updater/updater.hpp"
#include "updater_test_support.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// The executable also removes the scratch folder it lives in: the process that
// made the folder is gone once it has been replaced.
std::string version_script(std::string_view version) {
  return "#!/bin/sh\necho \"restarted as version " + std::string(version) +
         "\"\nrm -rf \"$(cd \"$(dirname \"$0\")/../../..\" && pwd)\"\n";
}

int fail_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int, char** argv) {
  // Not a ScratchFolder: this process becomes the new executable and never
  // returns to clean up.
  const fs::path scratch = fs::temp_directory_path() / ("corvane-restart-check-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  const fs::path executable = scratch / "Corvane.app" / "Contents" / "MacOS" / "corvane-launcher";
  test::write_file(executable, version_script("0.1.5"));
  fs::permissions(executable, fs::perms::owner_all);

  test::MinisignKey key(scratch / "key");
  const std::string package = test::make_package({
      {"Corvane.app", "", 0755, true},
      {"Corvane.app/Contents/MacOS/corvane-launcher", version_script("0.2.0"), 0755},
  });
  const std::string signature = key.sign(package, "timestamp:1\tfile:corvane.tar.gz\tversion:0.2.0");

  test::FeedServer feed;
  feed.server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(nlohmann::json{{"version", "0.2.0"},
                                        {"url", feed.url("/corvane.tar.gz")},
                                        {"signature", signature}}
                             .dump(),
                         "application/json");
  });
  feed.server.Get("/corvane.tar.gz", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(package, "application/octet-stream");
  });
  feed.start();

  shell::AppConfig config;
  config.version = "0.1.5";
  config.plugins = {{"updater",
                     {{"endpoints", {feed.url("/latest.json")}},
                      {"pubkey", key.pubkey()},
                      {"dangerousInsecureTransportProtocol", true},
                      {"requireSignedVersion", true}}}};
  shell::BundlePlace place = shell::BundlePlace::system();
  place.temporary_folder = scratch;

  LauncherUpdater updater;
  const auto checked = check_launcher_update(updater, config, UpdateHost{executable, place});
  if (!checked || (*checked)["status"] != "available") return fail_with("check: " + (checked ? checked->dump() : checked.error()));
  bool restart_requested = false;
  const auto installed = install_launcher_update(updater, shell::Channel(std::make_shared<test::RecordingSink>(), 0),
                                                 [&] { restart_requested = true; });
  if (!installed) return fail_with("install: " + installed.error());
  if (!restart_requested) return fail_with("no restart was requested");

  feed.server.stop();
  std::fflush(stdout);
  execv(executable.c_str(), argv);
  return fail_with("execv: " + Error::from_errno().to_string());
}

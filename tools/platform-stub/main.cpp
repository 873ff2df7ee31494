// The local platform as a program, for the demo and for scripts:
//   corvane-platform-stub [--port N] [--host 127.0.0.1]
//     [--update-version V --update-package P.tar.gz --update-secret-key KEY]
// The three update flags come together: they make the feed offer version V.
#include "platform_stub.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "usage: corvane-platform-stub [--port N] [--host 127.0.0.1]\n"
    "         [--update-version V --update-package P.tar.gz --update-secret-key KEY]\n";

// Each flag takes the next argument as its value. A lone trailing flag such as --help, or any
// unknown flag, returns nothing, and main then prints the usage. The fault and request endpoints
// are always switched on for this program.
std::optional<corvane::stub::Options> parse_arguments(int argc, char** argv) {
  corvane::stub::Options options;
  options.admin_endpoint = true;
  corvane::stub::UpdateRelease release;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (index + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++index];
    if (argument == "--host") {
      options.host = value;
    } else if (argument == "--port") {
      unsigned port = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      // Rejects trailing text such as "80x" and values above 65535. Zero is accepted and asks the
      // stub for any free port.
      if (error != std::errc() || end != value.data() + value.size() || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else if (argument == "--update-version") {
      release.version = value;
    } else if (argument == "--update-package") {
      release.package = value;
    } else if (argument == "--update-secret-key") {
      release.secret_key = value;
    } else {
      return std::nullopt;
    }
  }
  const bool some_update_flag = !release.version.empty() || !release.package.empty() || !release.secret_key.empty();
  const bool every_update_flag = !release.version.empty() && !release.package.empty() && !release.secret_key.empty();
  // Giving one or two of the update flags without the rest is a usage error. Giving none leaves
  // the update feed without a release.
  if (some_update_flag && !every_update_flag) return std::nullopt;
  if (every_update_flag) options.update_release = std::move(release);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_arguments(argc, argv);
  if (!options) {
    std::cerr << usage;
    // Exit status 2 marks bad arguments; status 1 marks a stub that could not start.
    return 2;
  }
  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  corvane::stub::PlatformStub stub(*options);
  if (auto started = stub.start(); !started) {
    std::cerr << "corvane-platform-stub: " << started.error() << "\n";
    return 1;
  }
  std::cout << "listening on " << stub.origin() << std::endl;

  int signal_number = 0;
  // The main thread sleeps here until SIGTERM or SIGINT arrives. It then stops the stub, which
  // releases held and stalled requests before the process exits.
  sigwait(&stop_signals, &signal_number);
  stub.stop();
  return 0;
}

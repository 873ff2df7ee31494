// API benchmark: 1,000 sequential `catalog` commands through the launcher's
// dispatcher against the local platform, next to the curl command line sending
// the same requests over one kept-alive connection.
//   bench-api [--rounds N] [--calls N]
#include "support/null_window.hpp"
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_commands.hpp"
#include "catalog.hpp"
#include "commands.hpp"
#include "figures.hpp"
#include "launcher.hpp"
#include "platform/memory_secret_store.hpp"
#include "platform_stub.hpp"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DiscardingPage final : public shell::PageSink {
 public:
  void deliver(std::uint32_t, nlohmann::ordered_json) override {}
};

struct Settings {
  int rounds = 5;
  int calls = 1000;
};

std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings settings;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string_view name = argv[index];
    const int value = std::atoi(argv[index + 1]);
    if (value < 1) return std::nullopt;
    if (name == "--rounds")
      settings.rounds = value;
    else if (name == "--calls")
      settings.calls = value;
    else
      return std::nullopt;
  }
  if (argc % 2 == 0) return std::nullopt;
  return settings;
}

// The launcher as a restored sign-in leaves it: a client holding the session cookie.
std::optional<std::shared_ptr<Launcher>> signed_in_launcher(stub::PlatformStub& platform) {
  const std::string cookie = platform.create_session();
  const std::string blob = json::array({{{"raw_cookie", cookie + "; Path=/"},
                                         {"path", {"/", true}},
                                         {"domain", {{"HostOnly", "127.0.0.1"}}},
                                         {"expires", "SessionEnd"}}})
                               .dump();
  auto base = Url::parse(platform.origin());
  if (!base) return std::nullopt;
  auto api = Api::restore(*base, std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
  if (!api) return std::nullopt;
  // The catalog never touches the installs root, so it need not exist.
  return std::make_shared<Launcher>(SessionVault("bench", std::make_shared<MemorySecretStore>()), std::move(*api),
                                    fs::temp_directory_path() / "bench-api-unused");
}

int catalog_pages() {
  return static_cast<int>((stub::seeded_games().size() + stub::catalog_page_size - 1) / stub::catalog_page_size);
}

// Pages 1..N in turn, as the interface asks for them; page numbers are the only difference.
json catalog_args(int call, int pages) {
  return {{"page", call % pages + 1}, {"query", ""}, {"sort", "popular"}, {"locale", "en"}};
}

std::string catalog_path(int call, int pages) {
  return "/api/catalog?page=" + std::to_string(call % pages + 1) + "&sort=popular&q=";
}

struct LauncherRound {
  double milliseconds = 0;
  std::vector<double> call_milliseconds;
  int failures = 0;
  std::size_t requests = 0;
};

LauncherRound launcher_round(stub::PlatformStub& platform, const shell::StateRegistry& state, int calls, int pages) {
  testing::NullWindow window;
  auto page = std::make_shared<DiscardingPage>();
  platform.clear_requests();
  LauncherRound round;
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) {
    const auto call_start = Clock::now();
    std::promise<shell::CommandAnswer> answered;
    auto future = answered.get_future();
    shell::CallContext context{state, window, page, [] {}};
    dispatch_command("catalog", catalog_args(call, pages), context,
                     [&answered](shell::CommandAnswer answer) { answered.set_value(std::move(answer)); });
    if (!future.get()) ++round.failures;
    round.call_milliseconds.push_back(milliseconds_since(call_start));
  }
  round.milliseconds = milliseconds_since(start);
  round.requests = platform.requests().size();
  return round;
}

// The same command body without the dispatcher, which runs each call on a thread of its own.
double direct_round(Launcher& launcher, int calls, int pages) {
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call)
    (void)catalog_command(launcher, static_cast<std::uint16_t>(call % pages + 1), "", "popular", "en");
  return milliseconds_since(start);
}

struct CurlRound {
  double milliseconds = 0;
  int transfers = 0;
  int connections = 0;
  std::size_t requests = 0;
};

// One curl process, one URL a line: curl keeps the connection of the previous URL for the next.
fs::path write_curl_config(const fs::path& folder, const std::string& name, const stub::PlatformStub& platform,
                           const std::string& cookie, const std::vector<std::string>& paths) {
  const fs::path path = folder / name;
  std::ofstream config(path);
  config << "silent\n"
         << "header = \"Cookie: " << cookie << "\"\n"
         << "header = \"Origin: " << platform.origin() << "\"\n"
         << "header = \"X-Locale: en\"\n";
  for (const std::string& address : paths)
    config << "url = \"" << platform.origin() << address << "\"\noutput = \"/dev/null\"\n";
  return path;
}

std::optional<CurlRound> curl_round(stub::PlatformStub& platform, const fs::path& config) {
  platform.clear_requests();
  auto run = run_command("curl --config '" + config.string() + "' --write-out '%{num_connects}\\n'");
  if (!run) return std::nullopt;
  CurlRound round{run->milliseconds, 0, 0, platform.requests().size()};
  std::istringstream lines(run->output);
  for (int connects = 0; lines >> connects;) {
    ++round.transfers;
    round.connections += connects;
  }
  return round;
}

struct Series {
  std::vector<double> milliseconds;
  int transfers = 0;
  int connections = 0;
  std::size_t requests = 0;

  void add(const CurlRound& round) {
    milliseconds.push_back(round.milliseconds);
    transfers = round.transfers;
    connections = std::max(connections, round.connections);
    requests = round.requests;
  }
};

int run(const Settings& settings) {
  stub::PlatformStub platform;
  if (auto started = platform.start(); !started) {
    std::fprintf(stderr, "bench-api: cannot start the local platform: %s\n", started.error().c_str());
    return 1;
  }
  auto launcher = signed_in_launcher(platform);
  if (!launcher) {
    std::fprintf(stderr, "bench-api: cannot build the signed-in launcher state\n");
    return 1;
  }
  shell::StateRegistry state;
  state.manage(*launcher);

  const int pages = catalog_pages();
  const std::string cookie = platform.create_session();
  char pattern[] = "/tmp/bench-api-XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  std::vector<std::string> catalog_paths, pair_paths;
  for (int call = 0; call < settings.calls; ++call) {
    catalog_paths.push_back(catalog_path(call, pages));
    pair_paths.push_back("/api/me");
    pair_paths.push_back(catalog_path(call, pages));
  }
  const fs::path catalog_config = write_curl_config(folder, "catalog.curlrc", platform, cookie, catalog_paths);
  const fs::path pair_config = write_curl_config(folder, "pairs.curlrc", platform, cookie, pair_paths);

  // One unmeasured round of each warms the connection pool, the page cache and curl's binary.
  launcher_round(platform, state, 10, pages);
  (void)curl_round(platform, catalog_config);

  std::vector<double> launcher_times, direct_times, call_times;
  std::size_t launcher_requests = 0;
  int launcher_failures = 0;
  Series catalog_only, pairs;
  for (int round = 0; round < settings.rounds; ++round) {
    // Interleaved, so drift on a shared machine hits every side alike.
    const LauncherRound measured = launcher_round(platform, state, settings.calls, pages);
    launcher_times.push_back(measured.milliseconds);
    call_times.insert(call_times.end(), measured.call_milliseconds.begin(), measured.call_milliseconds.end());
    launcher_requests = measured.requests;
    launcher_failures += measured.failures;
    direct_times.push_back(direct_round(**launcher, settings.calls, pages));
    if (auto pair_round = curl_round(platform, pair_config)) pairs.add(*pair_round);
    if (auto catalog_round = curl_round(platform, catalog_config)) catalog_only.add(*catalog_round);
  }
  fs::remove_all(folder);
  platform.stop();

  const double launcher_ms = median(launcher_times);
  const double pairs_ms = median(pairs.milliseconds);
  const double catalog_ms = median(catalog_only.milliseconds);
  std::printf("catalogue pages cycled: %d; rounds: %d (medians below)\n", pages, settings.rounds);
  std::printf("launcher: %.1f ms for %d catalog calls (%d requests); %zu requests reached the platform, %d calls failed\n",
              launcher_ms, settings.calls, 2 * settings.calls, launcher_requests, launcher_failures);
  std::printf("curl: %.1f ms for the same %d requests over one connection (%d transfers, %d connections opened, "
              "%zu requests reached the platform)\n",
              pairs_ms, 2 * settings.calls, pairs.transfers, pairs.connections, pairs.requests);
  std::printf("ratio launcher / curl, same requests: %.2f\n", ratio(launcher_ms, pairs_ms));
  std::printf("curl: %.1f ms for the %d catalog requests alone over one connection (%d transfers, %d connections "
              "opened)\n",
              catalog_ms, settings.calls, catalog_only.transfers, catalog_only.connections);
  std::printf("ratio launcher / curl, %d catalog calls against %d catalog requests: %.2f\n", settings.calls,
              settings.calls, ratio(launcher_ms, catalog_ms));
  std::sort(call_times.begin(), call_times.end());
  const auto slow = std::ranges::count_if(call_times, [](double time) { return time > 10; });
  std::printf("launcher calls over all rounds: median %.3f ms, 99th percentile %.3f ms, slowest %.1f ms, "
              "%td of %zu over 10 ms\n",
              median(call_times), call_times.empty() ? 0 : call_times[call_times.size() * 99 / 100],
              call_times.empty() ? 0 : call_times.back(), slow, call_times.size());
  std::printf("launcher without the dispatcher (catalog_command on the calling thread): %.1f ms, ratio to curl's "
              "same requests %.2f\n",
              median(direct_times), ratio(median(direct_times), pairs_ms));
  std::printf("per call: launcher %.3f ms, curl %.3f ms per pair, %.3f ms per catalog request\n",
              launcher_ms / settings.calls, pairs_ms / settings.calls, catalog_ms / settings.calls);
  std::printf("curl's times include starting the curl process\n");
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  const auto settings = corvane::bench::parse_arguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: bench-api [--rounds N] [--calls N]\n");
    return 2;
  }
  return corvane::bench::run(*settings);
}

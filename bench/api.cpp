// API benchmark: 1,000 sequential `catalog` commands through the launcher's
// dispatcher against the local platform, the same command body called
// directly, and the curl command line sending the same requests over one
// kept-alive connection; once on a quiet machine and once beside a CPU hog
// of its own (a spinning thread per core, for at most --hog-seconds).
//   bench-api [--rounds N] [--calls N] [--hog-threads N] [--hog-seconds N]
#include "support/null_window.hpp"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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
  // 0 skips the busy run.
  int hog_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int hog_seconds = 180;
};

std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings settings;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string_view name = argv[index];
    const int value = std::atoi(argv[index + 1]);
    if (name == "--hog-threads" && value >= 0)
      settings.hog_threads = value;
    else if (value < 1)
      return std::nullopt;
    else if (name == "--rounds")
      settings.rounds = value;
    else if (name == "--calls")
      settings.calls = value;
    else if (name == "--hog-seconds")
      settings.hog_seconds = value;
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

// One pass over the calls by one path: its time, each call's time, and what
// reached the platform.
struct Round {
  double milliseconds = 0;
  std::vector<double> call_milliseconds;
  int failures = 0;
  std::size_t requests = 0;
  std::size_t connections = 0;
};

std::size_t connections_of(const std::vector<stub::LoggedRequest>& requests) {
  std::set<int> ports;
  for (const auto& request : requests) ports.insert(request.client_port);
  return ports.size();
}

// Times each of `calls` calls of `one_call`, which answers whether the call succeeded.
template <typename OneCall>
Round timed_round(stub::PlatformStub& platform, int calls, OneCall one_call) {
  platform.clear_requests();
  Round round;
  const auto start = Clock::now();
  for (int call = 0; call < calls; ++call) {
    const auto call_start = Clock::now();
    if (!one_call(call)) ++round.failures;
    round.call_milliseconds.push_back(milliseconds_since(call_start));
  }
  round.milliseconds = milliseconds_since(start);
  const auto requests = platform.requests();
  round.requests = requests.size();
  round.connections = connections_of(requests);
  return round;
}

Round launcher_round(stub::PlatformStub& platform, const shell::StateRegistry& state, int calls, int pages) {
  testing::NullWindow window;
  auto page = std::make_shared<DiscardingPage>();
  return timed_round(platform, calls, [&](int call) {
    std::promise<shell::CommandAnswer> answered;
    auto future = answered.get_future();
    shell::CallContext context{state, window, page, [] {}};
    dispatch_command("catalog", catalog_args(call, pages), context,
                     [&answered](shell::CommandAnswer answer) { answered.set_value(std::move(answer)); });
    return future.get().has_value();
  });
}

// The same command body on the calling thread, without the dispatcher's hand-over to a task.
Round direct_round(stub::PlatformStub& platform, Launcher& launcher, int calls, int pages) {
  return timed_round(platform, calls, [&](int call) {
    return catalog_command(launcher, static_cast<std::uint16_t>(call % pages + 1), "", "popular", "en").has_value();
  });
}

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

// A call's time is that of its `requests_per_call` transfers, as curl reports
// them; the round's time includes starting the curl process.
std::optional<Round> curl_round(stub::PlatformStub& platform, const fs::path& config, int requests_per_call) {
  platform.clear_requests();
  auto run = run_command("curl --config '" + config.string() + "' --write-out '%{num_connects} %{time_total}\\n'");
  if (!run) return std::nullopt;
  Round round;
  round.milliseconds = run->milliseconds;
  round.requests = platform.requests().size();
  std::istringstream lines(run->output);
  int transfers = 0;
  double call_milliseconds = 0;
  for (std::size_t connects = 0; lines >> connects;) {
    double seconds = 0;
    lines >> seconds;
    round.connections += connects;
    call_milliseconds += seconds * 1000;
    if (++transfers % requests_per_call == 0) {
      round.call_milliseconds.push_back(call_milliseconds);
      call_milliseconds = 0;
    }
  }
  return round;
}

// The rounds of one path put together.
struct Series {
  std::vector<double> milliseconds;
  std::vector<double> call_milliseconds;
  int failures = 0;
  std::size_t requests = 0;
  std::size_t connections = 0;

  void add(const Round& round) {
    milliseconds.push_back(round.milliseconds);
    call_milliseconds.insert(call_milliseconds.end(), round.call_milliseconds.begin(), round.call_milliseconds.end());
    failures += round.failures;
    requests = round.requests;
    connections = std::max(connections, round.connections);
  }
};

struct Measured {
  Series dispatcher, direct, curl_pairs, curl_catalog;
};

struct Workload {
  stub::PlatformStub& platform;
  const shell::StateRegistry& state;
  Launcher& launcher;
  int pages;
  fs::path pair_config;
  fs::path catalog_config;
};

Measured measure(const Workload& work, const Settings& settings) {
  Measured measured;
  for (int round = 0; round < settings.rounds; ++round) {
    // Interleaved, so drift on a shared machine hits every path alike.
    measured.dispatcher.add(launcher_round(work.platform, work.state, settings.calls, work.pages));
    measured.direct.add(direct_round(work.platform, work.launcher, settings.calls, work.pages));
    if (auto pairs = curl_round(work.platform, work.pair_config, 2)) measured.curl_pairs.add(*pairs);
    if (auto catalog = curl_round(work.platform, work.catalog_config, 1)) measured.curl_catalog.add(*catalog);
  }
  return measured;
}

void print_row(const char* path, const Series& series) {
  const auto& calls = series.call_milliseconds;
  std::printf("  %-40s %9.1f %8.3f %8.3f %8.1f %9zu %11zu %6d\n", path, median(series.milliseconds),
              percentile(calls, 0.50), percentile(calls, 0.99), calls.empty() ? 0 : percentile(calls, 1.0),
              series.requests, series.connections, series.failures);
}

void print_measured(const std::string& title, const Measured& measured, const Settings& settings) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-40s %9s %8s %8s %8s %9s %11s %6s\n", "path", "total ms", "p50 ms", "p99 ms", "max ms",
              "requests", "connections", "failed");
  const std::string dispatcher = std::to_string(settings.calls) + " catalog calls, dispatcher";
  const std::string direct = std::to_string(settings.calls) + " catalog calls, command body alone";
  const std::string pairs = "curl, the same " + std::to_string(2 * settings.calls) + " requests";
  const std::string catalog = "curl, the " + std::to_string(settings.calls) + " catalog requests alone";
  print_row(dispatcher.c_str(), measured.dispatcher);
  print_row(direct.c_str(), measured.direct);
  print_row(pairs.c_str(), measured.curl_pairs);
  print_row(catalog.c_str(), measured.curl_catalog);
  const double curl_ms = median(measured.curl_pairs.milliseconds);
  std::printf("  ratio to curl's same requests: dispatcher %.2f, command body alone %.2f (goal: dispatcher <= 1.10, "
              "p99 <= 3 ms)\n",
              ratio(median(measured.dispatcher.milliseconds), curl_ms),
              ratio(median(measured.direct.milliseconds), curl_ms));
}

// Keeps `threads` threads spinning until it goes, or until `limit` has passed,
// so a run that hangs never leaves the machine loaded.
class CpuHog {
 public:
  CpuHog(int threads, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (int index = 0; index < threads; ++index)
      spinners_.emplace_back([this, deadline](std::stop_token stop) {
        std::uint64_t state = 1;
        while (!stop.stop_requested() && Clock::now() < deadline)
          for (int step = 0; step < 100'000; ++step) state = state * 6364136223846793005u + 1442695040888963407u;
        sink_.fetch_add(state, std::memory_order_relaxed);
      });
  }

 private:
  std::atomic<std::uint64_t> sink_{0};  // keeps the spinning from being optimised away
  std::vector<std::jthread> spinners_;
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
  const Workload work{platform,
                      state,
                      **launcher,
                      pages,
                      write_curl_config(folder, "pairs.curlrc", platform, cookie, pair_paths),
                      write_curl_config(folder, "catalog.curlrc", platform, cookie, catalog_paths)};

  // One unmeasured round of each warms the connection, the page cache and curl's binary.
  launcher_round(platform, state, 10, pages);
  (void)curl_round(platform, work.catalog_config, 1);

  std::printf("catalogue pages cycled: %d; rounds: %d; totals are medians of rounds, p50/p99/max over every call "
              "of every round; curl's per-call times are its own transfer times, its totals include starting "
              "curl\n",
              pages, settings.rounds);
  print_measured("quiet", measure(work, settings), settings);
  if (settings.hog_threads > 0) {
    Measured busy;
    {
      CpuHog hog(settings.hog_threads, std::chrono::seconds(settings.hog_seconds));
      busy = measure(work, settings);
    }
    print_measured("busy: " + std::to_string(settings.hog_threads) + " threads spinning beside it", busy, settings);
  }
  fs::remove_all(folder);
  platform.stop();
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  const auto settings = corvane::bench::parse_arguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: bench-api [--rounds N] [--calls N] [--hog-threads N] [--hog-seconds N]\n");
    return 2;
  }
  return corvane::bench::run(*settings);
}

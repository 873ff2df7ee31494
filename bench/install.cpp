// Install benchmark: a large game archive served by the local platform, taken
// through the launcher's download (stream, count, hash) and unpack steps, next
// to `curl` + `sha256sum` and Info-ZIP `unzip` doing the same work; plus the
// peak memory the install adds to a process that does nothing else.
//   bench-install [--size-mib N] [--files N] [--rounds N]
// The install itself runs in a fresh `bench-install --child ...` process, so
// its peak resident size is the install's alone.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "archive.hpp"
#include "figures.hpp"
#include "install/game_download.hpp"
#include "install/install.hpp"
#include "platform_stub.hpp"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The slug under which the local platform serves the archive, which the download request names and
// under which publish installs the game.
constexpr std::string_view game_slug = "bench-game";
// Every archive member is a slice of this 16 MiB pool, so no member may be larger than it.
constexpr std::size_t pool_size = 16 * 1024 * 1024;

struct Settings {
  std::uint64_t size_mib = 1024;
  std::uint64_t files = 4096;
  int rounds = 3;
};

// Accepts only a whole string of decimal digits: "12x", an empty string and "0" all give nothing,
// so `files` can never divide by zero and `rounds` is at least one.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::optional<Settings> parse_arguments(int argc, char** argv) {
  Settings settings;
  // Options come as name and value pairs after the program name, so a valid count is odd:
  // "bench-install --files 10" has argc 3, and argc 1 keeps the defaults.
  if (argc % 2 == 0) return std::nullopt;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string_view name = argv[index];
    const auto value = parse_number(argv[index + 1]);
    if (!value) return std::nullopt;
    // Any name other than the three options rejects the whole command line.
    if (name == "--size-mib")
      settings.size_mib = *value;
    else if (name == "--files")
      settings.files = *value;
    else if (name == "--rounds")
      settings.rounds = static_cast<int>(*value);
    else
      return std::nullopt;
  }
  // Every file is a slice of one shared pool of bytes.
  if (settings.size_mib * 1024 * 1024 / settings.files * 3 / 2 > pool_size) return std::nullopt;
  // With the defaults, 1024 MiB over 4096 files averages 256 KiB, and the largest member (one and
  // a half times that) is 384 KiB, well inside the pool.
  return settings;
}

// VmHWM of /proc/self/status: the highest resident size so far, in KiB.
std::uint64_t peak_resident_kib() {
  // The "VmHWM:" field is skipped by its six characters and strtoull skips the spaces before the
  // number; without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// ---- the install, in its own process ----

int run_child(int argc, char** argv) {
  // The layout launcher_round builds: the program, "--child", the URL, the size, the SHA-256 and
  // the installs root.
  if (argc != 6) return 2;
  const auto size = parse_number(argv[3]);
  if (!size) return 2;
  const Download download{argv[2], *size, argv[4]};
  const fs::path installs_root = argv[5];
  // Read before any install work, so that the later reading minus this one is what download and
  // publish added to the high-water mark.
  const std::uint64_t before_kib = peak_resident_kib();

  const auto start = Clock::now();
  auto staging = download_archive(download, LocalAccess::allowed, installs_root, [](const Progress&) {});
  // The download time covers only download_archive, which streams, counts and hashes; unpacking is
  // timed separately below.
  const double download_ms = milliseconds_since(start);
  if (!staging) {
    std::fprintf(stderr, "bench-install: download failed: %s\n", staging.error().to_string().c_str());
    return 1;
  }
  const auto unpack_start = Clock::now();
  const Status published = publish(installs_root, game_slug, *staging, download.sha256);
  const double unpack_ms = milliseconds_since(unpack_start);
  if (!published) {
    std::fprintf(stderr, "bench-install: unpacking failed: %s\n", published.error().to_string().c_str());
    return 1;
  }
  // These four space-separated figures are the child's only standard output, and launcher_round
  // reads them in this order; failures go to standard error instead.
  std::printf("%.3f %.3f %llu %llu\n", download_ms, unpack_ms, static_cast<unsigned long long>(before_kib),
              static_cast<unsigned long long>(peak_resident_kib()));
  return 0;
}

// ---- the archive ----

struct ZipDiscard {
  // zip_discard frees the archive without writing it, so any early return from build_archive_file
  // drops the half-built archive.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// Bytes with about six bits of entropy each: deflate gains a little, as on game assets.
std::string byte_pool() {
  std::string pool(pool_size, '\0');
  // A fixed seed gives the same pool, and so the same archive contents, on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : pool) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Six bits of the xorshift state set the low bits and 0x20 is always set, so every byte lies
    // between 0x20 and 0x5F.
    byte = static_cast<char>(0x20 | ((state >> 24) & 0x3F));
  }
  return pool;
}

// A member's path inside the archive and the slice of the pool that becomes its contents.
struct Member {
  std::string name;
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Sizes from half to one and a half times the average, in a few dozen folders.
std::vector<Member> plan_members(const Settings& settings) {
  const std::uint64_t average = settings.size_mib * 1024 * 1024 / settings.files;
  std::vector<Member> members;
  for (std::uint64_t index = 0; index < settings.files; ++index) {
    // (index × 7919) mod 1000 spreads sizes from half the average up to just under one and a half
    // times it; with a 262144-byte average, index 1 gives 131072 + 262144 × 919 / 1000 = 371982
    // bytes.
    const std::uint64_t size = average / 2 + average * ((index * 7919) % 1000) / 1000;
    // Taking the offset modulo (pool_size − size) keeps offset + size inside the pool, which
    // relies on the size check in parse_arguments.
    const std::uint64_t offset = (index * 104729 * 4099) % (pool_size - size);
    // index mod 40 spreads the members over 40 pack folders.
    members.push_back({"data/pack-" + std::to_string(index % 40) + "/asset-" + std::to_string(index) + ".bin",
                       static_cast<std::size_t>(offset), static_cast<std::size_t>(size)});
  }
  return members;
}

std::optional<std::string> add_member(zip_t* archive, const char* name, const char* bytes, std::size_t size,
                                      std::uint32_t mode, bool deflate) {
  // The last argument 0 means libzip does not free `bytes`, so the caller must keep them alive
  // until the archive is closed.
  zip_source_t* source = zip_source_buffer(archive, bytes, size, 0);
  if (source == nullptr) return zip_strerror(archive);
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
  // A source that could not be added still belongs to the caller and is freed here; once added,
  // the archive owns it.
  if (index < 0) {
    zip_source_free(source);
    return zip_strerror(archive);
  }
  const auto member = static_cast<zip_uint64_t>(index);
  // Deflate runs at level 1. The upper 16 bits of the external attributes carry the Unix file type
  // and mode, for example (S_IFREG | 0755) << 16 for the executable.
  if (zip_set_file_compression(archive, member, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1) != 0 ||
      zip_file_set_external_attributes(archive, member, 0, ZIP_OPSYS_UNIX, (S_IFREG | mode) << 16) != 0)
    return zip_strerror(archive);
  return std::nullopt;
}

// Stored members mostly, every fourth one deflated at the lowest level, so
// the archive builds in seconds and unpacking exercises both paths.
std::optional<std::string> build_archive_file(const fs::path& path, const Settings& settings) {
  int code = 0;
  ZipArchive archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) return "cannot create " + path.string();
  const std::string pool = byte_pool();
  const std::string executable = stub::macho_executable(game_slug);
  // The executable comes first, deflated and marked 0755; the data members follow with mode 0644.
  if (auto failed = add_member(archive.get(), "game-macos", executable.data(), executable.size(), 0755, true))
    return failed;
  const std::vector<Member> members = plan_members(settings);
  for (std::size_t index = 0; index < members.size(); ++index) {
    const Member& member = members[index];
    // libzip reads the pool when the archive is closed; the pool outlives that.
    if (auto failed = add_member(archive.get(), member.name.c_str(), pool.data() + member.offset, member.size, 0644,
                                 index % 4 == 0))
      return failed;
  }
  // If closing fails, the archive stays owned and the deleter discards it. On success zip_close
  // has already freed it, so it is released to keep the deleter from touching it again.
  if (zip_close(archive.get()) != 0) return zip_strerror(archive.get());
  archive.release();
  return std::nullopt;
}

// ---- the comparison ----

struct LauncherRound {
  double download_ms = 0;
  double unpack_ms = 0;
  double added_peak_mib = 0;
};

struct ToolRound {
  double download_ms = 0;
  double hash_ms = 0;
  double unpack_ms = 0;
};

// Runs this same program as a child through the shell. The paths and URL are single-quoted; the
// size and digest are passed bare.
std::optional<LauncherRound> launcher_round(const fs::path& self, const Download& download, const fs::path& folder) {
  const fs::path installs_root = folder / "launcher-installs";
  auto run = run_command("'" + self.string() + "' --child '" + download.url + "' " + std::to_string(download.size) +
                         " " + download.sha256 + " '" + installs_root.string() + "'");
  // The installs root is removed whether or not the child succeeded, so every round starts from an
  // empty folder.
  fs::remove_all(installs_root);
  if (!run) return std::nullopt;
  std::istringstream figures(run->output);
  LauncherRound round;
  std::uint64_t before_kib = 0, after_kib = 0;
  if (!(figures >> round.download_ms >> round.unpack_ms >> before_kib >> after_kib)) return std::nullopt;
  // The child reports KiB: 70000 after and 20000 before give 50000 / 1024 ≈ 48.8 MiB added.
  round.added_peak_mib = static_cast<double>(after_kib - before_kib) / 1024.0;
  return round;
}

std::optional<ToolRound> tool_round(const Download& download, const fs::path& folder) {
  const fs::path file = folder / "curl-archive.zip";
  const fs::path fresh = folder / "unzip-fresh";
  ToolRound round;
  // Each step runs only if the one before succeeded. These times come from run_command, so they
  // include starting the shell and the tool.
  auto fetched = run_command("curl -s -o '" + file.string() + "' '" + download.url + "'");
  auto hashed = fetched ? run_command("sha256sum '" + file.string() + "'") : std::nullopt;
  auto unpacked = hashed ? run_command("unzip -q '" + file.string() + "' -d '" + fresh.string() + "'") : std::nullopt;
  // Both the download and the unpacked tree are removed before any result is checked.
  fs::remove_all(file);
  fs::remove_all(fresh);
  if (!unpacked) return std::nullopt;
  // sha256sum prints the hex digest first, so a prefix match checks curl's copy against the digest
  // in the description.
  if (!hashed->output.starts_with(download.sha256)) {
    std::fprintf(stderr, "bench-install: curl's copy has another digest\n");
    return std::nullopt;
  }
  return ToolRound{fetched->milliseconds, hashed->milliseconds, unpacked->milliseconds};
}

std::optional<Download> describe_download(stub::PlatformStub& platform) {
  httplib::Client client(platform.origin());
  // The request is made with a fresh session cookie from the platform and asks for the macOS
  // build.
  const auto reply = client.Get("/api/games/" + std::string(game_slug) + "/download?platform=macos",
                                {{"Cookie", platform.create_session()}});
  if (!reply || reply->status != 200) return std::nullopt;
  // Parsing with exceptions off turns a malformed body into a discarded value, which then fails
  // the is_object check.
  const json body = json::parse(reply->body, nullptr, false);
  if (!body.is_object() || !body["url"].is_string() || !body["size"].is_number_unsigned() ||
      !body["sha256"].is_string())
    return std::nullopt;
  return Download{body["url"], body["size"], body["sha256"]};
}

void print_figures(const Settings& settings, const Download& download, const std::vector<LauncherRound>& launcher,
                   const std::vector<ToolRound>& tools) {
  std::vector<double> launcher_download, launcher_unpack, curl_download, curl_hash, curl_total, unzip_unpack;
  // Peak memory reports the largest of the rounds, not the median the timings use.
  double largest_added_peak = 0;
  for (const LauncherRound& round : launcher) {
    launcher_download.push_back(round.download_ms);
    launcher_unpack.push_back(round.unpack_ms);
    largest_added_peak = std::max(largest_added_peak, round.added_peak_mib);
  }
  for (const ToolRound& round : tools) {
    curl_download.push_back(round.download_ms);
    curl_hash.push_back(round.hash_ms);
    curl_total.push_back(round.download_ms + round.hash_ms);
    unzip_unpack.push_back(round.unpack_ms);
  }
  const double mib = static_cast<double>(download.size) / (1024.0 * 1024.0);
  std::printf("archive: %.1f MiB, %llu files + game-macos; rounds: launcher %zu, tools %zu (medians below)\n", mib,
              static_cast<unsigned long long>(settings.files), launcher.size(), tools.size());
  std::printf("download+verify: launcher %.0f ms (%.0f MiB/s); curl %.0f ms + sha256sum %.0f ms = %.0f ms; "
              "ratio %.2f (goal <= 1.10)\n",
              median(launcher_download), mib * 1000 / median(launcher_download), median(curl_download),
              median(curl_hash), median(curl_total), ratio(median(launcher_download), median(curl_total)));
  std::printf("unpack: launcher publish %.0f ms; unzip -q %.0f ms; ratio %.2f (goal <= 1.20)\n",
              median(launcher_unpack), median(unzip_unpack), ratio(median(launcher_unpack), median(unzip_unpack)));
  std::printf("peak RSS added by the install (VmHWM after - before, largest of the rounds): %.1f MiB (goal < 64)\n",
              largest_added_peak);
}

int run(const Settings& settings) {
  char pattern[] = "/tmp/bench-install-XXXXXX";
  // mkdtemp replaces the XXXXXX in `pattern` in place and creates that folder, which holds the
  // archive and every round's output.
  const fs::path folder = ::mkdtemp(pattern);
  const fs::path archive = folder / "source.zip";
  std::fprintf(stderr, "building a %llu MiB archive of %llu files...\n",
               static_cast<unsigned long long>(settings.size_mib), static_cast<unsigned long long>(settings.files));
  const auto build_start = Clock::now();
  if (auto failed = build_archive_file(archive, settings)) {
    std::fprintf(stderr, "bench-install: cannot build the archive: %s\n", failed->c_str());
    fs::remove_all(folder);
    return 1;
  }
  std::fprintf(stderr, "built in %.0f ms\n", milliseconds_since(build_start));

  stub::Options options;
  // The platform serves the built archive under the game's slug.
  options.archive_files = {{std::string(game_slug), archive}};
  stub::PlatformStub platform(options);
  if (auto started = platform.start(); !started) {
    std::fprintf(stderr, "bench-install: cannot start the local platform: %s\n", started.error().c_str());
    fs::remove_all(folder);
    return 1;
  }
  // The description is fetched once, and every round reuses its URL, size and digest.
  const auto download = describe_download(platform);
  if (!download) {
    std::fprintf(stderr, "bench-install: the platform gave no download description\n");
    fs::remove_all(folder);
    return 1;
  }

  // Resolves this program's own path, so the child round runs the same binary.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::vector<LauncherRound> launcher;
  std::vector<ToolRound> tools;
  for (int round = 0; round < settings.rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, settings.rounds);
    // Alternate which side goes first, so the state of the page cache favours neither.
    const bool launcher_first = round % 2 == 0;
    // Even rounds measure the launcher first and odd rounds the tools first, so three rounds give
    // the launcher the first slot twice.
    if (!launcher_first)
      if (auto measured = tool_round(*download, folder)) tools.push_back(*measured);
    // A round that fails is left out, and print_figures reports how many rounds each side actually
    // completed.
    if (auto measured = launcher_round(self, *download, folder)) launcher.push_back(*measured);
    if (launcher_first)
      if (auto measured = tool_round(*download, folder)) tools.push_back(*measured);
  }
  // The platform stops before the folder holding the archive it serves is removed.
  platform.stop();
  fs::remove_all(folder);
  print_figures(settings, *download, launcher, tools);
  return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  // "--child" is checked before option parsing, because the child's arguments are not name and
  // value pairs.
  if (argc > 1 && std::string_view(argv[1]) == "--child") return corvane::bench::run_child(argc, argv);
  const auto settings = corvane::bench::parse_arguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "usage: bench-install [--size-mib N] [--files N] [--rounds N]\n");
    return 2;
  }
  return corvane::bench::run(*settings);
}

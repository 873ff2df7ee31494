// libFuzzer target over the update package guards, through the unpacking an
// update runs once the signature has passed. The input describes a tar
// archive: a first byte of options (bit 0 gzip, bit 1 plain ustar instead of
// pax), then one entry a line: a flags byte, the path, a tab and the content
// (the target, for links). Whatever the package holds, nothing may be
// written outside the new bundle's folder, not even through a link that
// points at a decoy folder beside it.

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/scratch.hpp"
#include "updater/update_bundle.hpp"

using namespace corvane;
using fuzz::require;
namespace fs = std::filesystem;

namespace {

constexpr unsigned gzip_option = 1;
constexpr unsigned ustar_option = 2;
constexpr unsigned executable_flag = 4;  // the type takes the two low bits of a flags byte
enum class EntryType { file, folder, symlink, hardlink };

using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;
using ArchiveEntry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (auto part : fuzz::split(path, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Below the package's top-level folder, which the unpacking drops, does the
// path lead above it?
bool climbs_out(std::string_view path) {
  const auto parts = components(path);
  int depth = 0;
  for (std::size_t index = 1; index < parts.size(); ++index) {
    if (parts[index] == "..") --depth;
    else if (parts[index] != ".") ++depth;
    if (depth < 0) return true;
  }
  return false;
}

// Entries that name only the top-level folder are passed over.
bool lands_inside(std::string_view path) {
  const auto parts = components(path);
  return std::any_of(parts.begin() + std::min<std::ptrdiff_t>(1, std::ssize(parts)), parts.end(),
                     [](std::string_view part) { return part != "."; });
}

std::size_t climbing_steps(std::string_view path) {
  std::size_t steps = 0;
  for (auto part : components(path)) steps += part == "..";
  return steps;
}

// Links may lead into the decoy folder or downwards, never further: a fault
// in the guards then shows up in the decoy rather than in the system.
std::string contained_link_target(std::string_view target, const fs::path& decoy) {
  std::string contained = target.starts_with('/') ? decoy.string() : "";
  for (auto part : components(target)) {
    if (part == "." || part == "..") continue;
    if (!contained.empty()) contained += '/';
    contained += part;
  }
  return contained.empty() ? "x" : contained;
}

struct Package {
  std::string bytes;
  bool climbs_out = false;
};

la_ssize_t append_block(archive*, void* sink, const void* block, size_t length) {
  static_cast<std::string*>(sink)->append(static_cast<const char*>(block), length);
  return static_cast<la_ssize_t>(length);
}

// No package when the description would step too far up for the scratch
// folder to hold what a faulty guard lets through.
std::optional<Package> write_package(std::string_view description, const fs::path& decoy) {
  if (description.empty()) return std::nullopt;
  const unsigned options = static_cast<unsigned char>(description.front());
  description.remove_prefix(1);

  Package package;
  ArchiveWriter writer(archive_write_new(), archive_write_free);
  if (options & gzip_option) archive_write_add_filter_gzip(writer.get());
  if (options & ustar_option) archive_write_set_format_ustar(writer.get());
  else archive_write_set_format_pax_restricted(writer.get());
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open2(writer.get(), &package.bytes, nullptr, append_block, nullptr, nullptr) != ARCHIVE_OK)
    std::abort();

  for (std::string_view line : fuzz::split(description, '\n')) {
    if (line.empty()) continue;
    const unsigned flags = static_cast<unsigned char>(line.front());
    line.remove_prefix(1);
    const auto tab = line.find('\t');
    const std::string path(line.substr(0, std::min(tab, line.find('\0'))));
    const std::string_view content = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (climbing_steps(path) > 2) return std::nullopt;

    ArchiveEntry entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_perm(entry.get(), (flags & executable_flag) ? 0755 : 0644);
    bool carries_data = false;
    switch (static_cast<EntryType>(flags & 3)) {
      case EntryType::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        carries_data = true;
        break;
      case EntryType::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case EntryType::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), contained_link_target(content, decoy).c_str());
        break;
      case EntryType::hardlink: {
        const std::string target(content.substr(0, content.find('\0')));
        if (climbing_steps(target) > 2) return std::nullopt;
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), target.c_str());
        package.climbs_out |= lands_inside(path) && climbs_out(target);
        break;
      }
    }
    // A header the format cannot hold (a long name in plain ustar) is left out.
    if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) continue;
    package.climbs_out |= climbs_out(path);
    if (carries_data) archive_write_data(writer.get(), content.data(), content.size());
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) std::abort();
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = fuzz::scratch_folder();
  const fs::path outer = scratch / "outer";
  const fs::path decoy = outer / "decoy";
  const fs::path work = outer / "work";
  const fs::path new_bundle = work / "new";

  const auto package = write_package(fuzz::as_text(data, size), decoy);
  if (!package) return 0;
  fs::create_directories(new_bundle);
  fs::create_directories(decoy);

  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(package->bytes.data()), package->bytes.size());
  const Status unpacked = shell::unpack_update_package(bytes, new_bundle);
  if (!unpacked) static_cast<void>(unpacked.error().to_string());

  require(fuzz::names_in(scratch) == std::set<std::string>{"outer"} &&
              fuzz::names_in(outer) == std::set<std::string>{"decoy", "work"} &&
              fuzz::names_in(work) == std::set<std::string>{"new"},
          "an update writes nowhere outside the new bundle's folder");
  require(fuzz::names_in(decoy).empty(), "an update writes nothing through a link");
  require(!(unpacked && package->climbs_out), "an entry climbing out of the bundle fails the unpacking");
  fuzz::remove_tree(outer);
  return 0;
}

// libFuzzer target over the game archive guards, through publish() as an
// install calls it. An input starting with "PK" is the archive itself; any
// other input describes members, one a line: a flags byte, the stored name,
// a tab and the content; libzip writes them. Whatever the archive holds, the
// install must write nowhere but its game folder, leave no staging folder,
// and commit either the whole game with a readable record or nothing.

#include <zip.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/scratch.hpp"
#include "install/install.hpp"
#include "install/install_record.hpp"

using namespace corvane;
using fuzz::require;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view game_id = "fuzz-game";
const std::string archive_sha256(64, 'a');

// Bits of a member's flags byte.
constexpr unsigned deflated = 1;
constexpr unsigned unix_type_shift = 1;  // two bits: none, file, folder, link
constexpr unsigned mach_o_header = 16;

struct Member {
  std::string name;
  std::string data;
};

std::string mach_o_executable_header() {
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "\xCF\xFA\xED\xFE", 4);
  bytes[12] = 2;
  return bytes;
}

std::optional<std::uint32_t> unix_mode(unsigned flags) {
  switch ((flags >> unix_type_shift) & 3) {
    case 1: return 0100644;
    case 2: return 040755;
    case 3: return 0120777;
    default: return std::nullopt;
  }
}

// The members libzip took; a name it refuses (empty, or given twice) is left out.
std::vector<Member> write_members(const fs::path& path, std::string_view description) {
  std::vector<Member> written;
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) std::abort();
  std::vector<std::string> contents;
  contents.reserve(description.size());  // libzip reads the buffers at zip_close
  for (std::string_view line : fuzz::split(description, '\n')) {
    if (line.empty()) continue;
    const unsigned flags = static_cast<unsigned char>(line.front());
    line.remove_prefix(1);
    const auto tab = line.find('\t');
    // libzip takes the name as a C string.
    const std::string_view name = line.substr(0, std::min(tab, line.find('\0')));
    Member member{std::string(name),
                  tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))};
    if (flags & mach_o_header) member.data.insert(0, mach_o_executable_header());
    const std::string& data = contents.emplace_back(member.data);
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr) std::abort();
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(source);
      continue;
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, entry, (flags & deflated) ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (auto mode = unix_mode(flags)) zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, *mode << 16);
    written.push_back(std::move(member));
  }
  if (zip_close(archive) != 0) std::abort();
  return written;
}

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// An installed game holds exactly the files the archive named, byte for byte.
void check_installed_members(const fs::path& files, const std::vector<Member>& members) {
  std::size_t file_members = 0;
  for (const Member& member : members) {
    if (member.name.ends_with('/')) {
      require(fs::is_directory(fs::symlink_status(files / member.name)), "a folder member is installed as a folder");
      continue;
    }
    ++file_members;
    require(read_file(files / member.name) == member.data, "a file member is installed with its bytes");
  }
  std::size_t installed_files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(files)) {
    require(!entry.is_symlink(), "an install creates no links");
    if (entry.is_regular_file()) ++installed_files;
  }
  require(installed_files == file_members, "an install adds no file the archive did not name");
}

// Names beyond ASCII may be read as code page 437 and land under another spelling.
bool all_names_ascii(const std::vector<Member>& members) {
  for (const Member& member : members) {
    for (unsigned char byte : member.name) {
      if (byte >= 0x80) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const fs::path& scratch = fuzz::scratch_folder();
  const fs::path outer = scratch / "outer";
  const fs::path installs = outer / "installs";
  const fs::path staging = installs / ".install-fuzz";
  fs::create_directories(staging);

  std::optional<std::vector<Member>> members;
  if (input.starts_with("PK")) {
    std::ofstream(staging / "archive.zip", std::ios::binary) << input;
  } else {
    members = write_members(staging / "archive.zip", input);
  }

  const Status published = publish(installs, game_id, staging, archive_sha256);

  require(fuzz::names_in(scratch) == std::set<std::string>{"outer"} &&
              fuzz::names_in(outer) == std::set<std::string>{"installs"},
          "an install writes nowhere outside the installs folder");
  const fs::path game = installs / ("game-" + std::string(game_id));
  const auto left = fuzz::names_in(installs);
  if (published) {
    require(left == std::set<std::string>{game.filename().string()}, "a finished install leaves only its game folder");
    const auto record = parse_record(read_file(game / "install.json"));
    require(record && record->slug == game_id && record->archive_sha256 == archive_sha256,
            "a finished install has its record");
    if (members && all_names_ascii(*members)) check_installed_members(game / "files", *members);
  } else {
    static_cast<void>(published.error().to_string());
    require(left.empty(), "a failed install leaves nothing behind");
  }
  fuzz::remove_tree(outer);
  return 0;
}

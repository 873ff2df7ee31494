#pragma once

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

// Shared by the self-update tests: scratch folders, real minisign keys and
// signatures, tar.gz packages and a feed server on 127.0.0.1.

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/channel.hpp"

extern char** environ;

namespace corvane::test {

using testing::ScratchFolder;
using testing::read_file;
using testing::run_program;

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

enum class SignatureKind { prehashed, legacy };

// A key pair made by the minisign tool, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    if (run_program({"minisign", "-G", "-W", "-f", "-p", public_path().string(), "-s", secret_path().string()}) != 0)
      throw std::runtime_error("minisign -G failed");
  }

  fs::path public_path() const { return folder_ / "update.pub"; }
  fs::path secret_path() const { return folder_ / "update.key"; }
  // The configuration's form: Base64 of the whole public-key file.
  std::string pubkey() const { return base64(read_file(public_path())); }

  // Base64 of the signature file the tool writes for `content`.
  std::string sign(std::string_view content, std::string_view trusted_comment,
                   SignatureKind kind = SignatureKind::prehashed) const {
    const fs::path message = folder_ / "package.tar.gz";
    const fs::path signature = folder_ / "package.tar.gz.minisig";
    write_file(message, content);
    std::vector<std::string> arguments{"minisign", "-S", "-s", secret_path().string(), "-m", message.string(),
                                       "-x", signature.string(), "-t", std::string(trusted_comment)};
    if (kind == SignatureKind::legacy) arguments.push_back("-l");
    if (run_program(arguments) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_file(signature));
  }

 private:
  fs::path folder_;
};

struct PackageEntry {
  std::string path;
  // Ignored for folders; a link's target when `mode` holds the link type (0120777).
  // A hard link with content carries it as its data, as a pax archive may.
  std::string content;
  // Permission bits, and the type when it is not a regular file: a link,
  // a pipe (010644) or a device node (020644, standing for /dev/null).
  unsigned mode = 0644;
  bool folder = false;
  // The archive path of an earlier entry this one is a hard link to.
  std::string hard_link;
};

inline bool is_hard_link_with_data(const PackageEntry& item) { return !item.hard_link.empty() && !item.content.empty(); }

// libarchive writes every hard link without data: one that carries data is
// written as a file and its header turned into a link's afterwards, with a
// pax extended header before it (a sub-second time), as only pax allows
// such a link.
inline void turn_into_hard_link_with_data(std::string& tar, const PackageEntry& item) {
  constexpr std::size_t block = 512, name_field = 100, checksum_at = 148, checksum_field = 8, type_at = 156,
                        link_at = 157;
  for (std::size_t at = 0; at + block <= tar.size(); at += block) {
    char* header = tar.data() + at;
    if (std::string_view(header, name_field).substr(0, item.path.size() + 1) != item.path + '\0' ||
        header[type_at] != '0')
      continue;
    header[type_at] = '1';
    std::fill_n(header + link_at, name_field, '\0');
    item.hard_link.copy(header + link_at, name_field);
    std::fill_n(header + checksum_at, checksum_field, ' ');
    unsigned sum = 0;
    for (std::size_t i = 0; i < block; ++i) sum += static_cast<unsigned char>(header[i]);
    std::snprintf(header + checksum_at, checksum_field, "%06o", sum);
    return;
  }
  throw std::runtime_error("no header for " + item.path);
}

// A tar archive of the entries, uncompressed, with or without its closing
// zero blocks.
inline std::string make_tar(const std::vector<PackageEntry>& entries, bool closed = true) {
  std::size_t room = 1 << 16;
  for (const auto& item : entries) room += item.content.size() + 4 * 512;
  std::vector<char> buffer(room);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax(writer);
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& item : entries) {
    const unsigned type = item.folder ? AE_IFDIR : (item.mode & AE_IFMT) != 0 ? item.mode & AE_IFMT : AE_IFREG;
    const bool link = type == AE_IFLNK;
    const bool linked_with_data = is_hard_link_with_data(item);
    const bool has_data = type == AE_IFREG && (item.hard_link.empty() || linked_with_data);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, type);
    if (type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    if (link) archive_entry_set_symlink(entry, item.content.c_str());
    if (linked_with_data)
      archive_entry_set_mtime(entry, 0, 1);
    else if (!item.hard_link.empty())
      archive_entry_set_hardlink(entry, item.hard_link.c_str());
    archive_entry_set_perm(entry, item.folder ? 0755 : item.mode & 07777);
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(item.content.size()) : 0);
    archive_write_header(writer, entry);
    if (has_data) archive_write_data(writer, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  std::string tar(buffer.data(), used);
  for (const auto& item : entries)
    if (is_hard_link_with_data(item)) turn_into_hard_link_with_data(tar, item);
  if (!closed) tar.resize(tar.size() - 2 * 512);
  return tar;
}

inline std::string gzip(std::string_view bytes) {
  std::vector<char> buffer(bytes.size() + (1 << 16));
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_raw(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(writer, entry);
  archive_write_data(writer, bytes.data(), bytes.size());
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// A gzip-compressed tar archive of the entries, as release tooling would make it.
inline std::string make_package(const std::vector<PackageEntry>& entries) { return gzip(make_tar(entries)); }

// Whether only root may change `folder` and every folder above it: owned by
// root, no group or other write bits all the way up.
inline bool only_root_may_change(const fs::path& folder) {
  for (fs::path step = folder;; step = step.parent_path()) {
    struct stat status {};
    if (::lstat(step.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 022) != 0) return false;
    if (step == step.root_path()) return true;
  }
}

// A folder to make scratch folders in where the administrator road may act:
// the system's temporary folder is open to everyone, so it never qualifies.
inline fs::path root_only_base() {
  for (const char* candidate : {"/run", "/var/lib", "/var/cache"}) {
    std::error_code error;
    const fs::path folder = fs::canonical(candidate, error);
    if (!error && only_root_may_change(folder)) return folder;
  }
  return fs::temp_directory_path();
}

inline constexpr uid_t nobody = 65534;

// A process of another user (nobody) running `script` with /bin/sh from
// construction until destruction; the script ends its loop once `stop` exists.
class OtherUser {
 public:
  OtherUser(fs::path stop, const std::string& script) : stop_(std::move(stop)) {
    const std::string id = std::to_string(nobody);
    std::vector<std::string> arguments{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                       "/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start another user's process");
  }
  ~OtherUser() {
    write_file(stop_, "");
    ::waitpid(pid_, nullptr, 0);
    fs::remove(stop_);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

 private:
  fs::path stop_;
  pid_t pid_ = 0;
};

// Keeps what a command sends to the page.
class RecordingSink : public shell::PageSink {
 public:
  void deliver(std::uint32_t, nlohmann::ordered_json payload) override {
    std::scoped_lock lock(mutex_);
    if (payload.contains("message")) messages_.push_back(nlohmann::json(payload["message"]));
  }
  std::vector<nlohmann::json> messages() {
    std::scoped_lock lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

// An HTTP server on 127.0.0.1 for the duration of a test; handlers are
// registered on `server` before start().
class FeedServer {
 public:
  FeedServer() {
    server.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
  }
  ~FeedServer() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  int requests() const { return requests_.load(); }

  httplib::Server server;

 private:
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace corvane::test

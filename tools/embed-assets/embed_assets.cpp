// corvane-embed-assets assets <input-dir> <output.cpp> <symbol> [--depfile <file>]
// corvane-embed-assets raw <input-file> <output.cpp> <symbol> [--depfile <file>]
//
// Asset mode compresses every regular file of <input-dir> into one Brotli
// stream and writes a source file defining `const corvane::shell::AssetTable
// <symbol>`. Raw mode writes the file's bytes as they are, as
// `const std::span<const unsigned char> <symbol>`.
#include "core/error.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using corvane::Result;
using corvane::Status;
using corvane::fail;

namespace {

constexpr int brotli_quality = 11;
constexpr int brotli_window_bits = 22;
constexpr std::size_t literal_line_width = 100;

enum class Mode { assets, raw };

struct Arguments {
  Mode mode;
  fs::path input;
  fs::path output;
  std::string symbol;
  std::optional<fs::path> depfile;
};

enum class HashKind { script, style };

struct InlineHash {
  HashKind kind;
  std::string source;
  bool operator==(const InlineHash&) const = default;
};

struct Asset {
  std::string key;
  std::string compressed;
  std::vector<InlineHash> hashes;  // pages only
  bool is_page;
};

Result<Arguments> parse_arguments(int count, char** values) {
  std::vector<std::string_view> words(values + 1, values + count);
  Arguments arguments;
  if (words.size() == 6 && words[4] == "--depfile") {
    arguments.depfile = fs::path(words[5]);
    words.resize(4);
  }
  if (words.size() != 4 || (words[0] != "assets" && words[0] != "raw")) {
    return fail("usage: corvane-embed-assets assets|raw <input> <output.cpp> <symbol> [--depfile <file>]");
  }
  arguments.mode = words[0] == "assets" ? Mode::assets : Mode::raw;
  arguments.input = words[1];
  arguments.output = words[2];
  arguments.symbol = words[3];
  bool valid_symbol = !arguments.symbol.empty() && !arguments.symbol.ends_with(':') &&
                      std::all_of(arguments.symbol.begin(), arguments.symbol.end(), [](char character) {
                        return std::isalnum(static_cast<unsigned char>(character)) || character == '_' ||
                               character == ':';
                      });
  if (!valid_symbol) return fail("invalid symbol name: " + arguments.symbol);
  return arguments;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return fail(corvane::Error::from_errno().context("Cannot read " + path.string()));
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) return fail(corvane::Error::from_errno().context("Cannot read " + path.string()));
  return std::move(contents).str();
}

Result<std::string> compress(std::string_view bytes) {
  std::size_t capacity = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::string compressed(capacity, '\0');
  std::size_t size = compressed.size();
  if (!BrotliEncoderCompress(brotli_quality, brotli_window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    return fail("Brotli compression failed");
  }
  compressed.resize(size);
  return compressed;
}

std::string sha256_source(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded;
  int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), length) + "'";
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& character : lower) {
    if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
  }
  return lower;
}

bool is_tag_name_end(char character) {
  return character == '>' || character == '/' || character == ' ' || character == '\t' || character == '\n' ||
         character == '\r' || character == '\f';
}

// A plain scan for <tag ...>body</tag>; the policy needs the hash of every
// inline body the browser would run or apply. Scripts with a src attribute
// are governed by their origin instead.
void collect_inline_hashes(std::string_view page, std::string_view tag, HashKind kind,
                           std::vector<InlineHash>& hashes) {
  std::string lower = lower_case(page);
  std::string open = "<" + std::string(tag);
  std::string close = "</" + std::string(tag);
  std::size_t position = 0;
  while ((position = lower.find(open, position)) != std::string::npos) {
    std::size_t name_end = position + open.size();
    if (name_end >= lower.size() || !is_tag_name_end(lower[name_end])) {
      position = name_end;
      continue;
    }
    std::size_t open_end = lower.find('>', name_end);
    if (open_end == std::string::npos) return;
    std::size_t body_end = lower.find(close, open_end + 1);
    if (body_end == std::string::npos) return;
    std::string_view attributes = std::string_view(lower).substr(name_end, open_end - name_end);
    bool external = kind == HashKind::script && (attributes.find(" src=") != std::string_view::npos ||
                                                 attributes.find(" src ") != std::string_view::npos ||
                                                 attributes.find("\nsrc=") != std::string_view::npos);
    if (!external) {
      InlineHash hash{kind, sha256_source(page.substr(open_end + 1, body_end - open_end - 1))};
      if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) hashes.push_back(std::move(hash));
    }
    position = body_end + close.size();
  }
}

Result<std::vector<Asset>> collect_assets(const fs::path& folder, std::vector<fs::path>& inputs) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return fail("Cannot read " + folder.string() + ": " + error.message());
  std::vector<fs::path> files;
  inputs.push_back(folder);
  for (const fs::directory_entry& entry : walk) {
    // Folders are dependencies too: a file added to or removed from one changes its time stamp.
    if (entry.is_directory()) inputs.push_back(entry.path());
    if (entry.is_regular_file()) files.push_back(entry.path());
  }

  std::vector<Asset> assets;
  for (const fs::path& file : files) {
    inputs.push_back(file);
    std::string key = "/" + file.lexically_relative(folder).generic_string();
    std::string bytes = CORVANE_TRY(read_file(file));
    Asset asset{key, CORVANE_TRY(with_context(compress(bytes), "Cannot compress " + file.string())), {},
                key.ends_with(".html")};
    if (asset.is_page) {
      collect_inline_hashes(bytes, "script", HashKind::script, asset.hashes);
      collect_inline_hashes(bytes, "style", HashKind::style, asset.hashes);
    }
    assets.push_back(std::move(asset));
  }
  // Sorted by key bytes: the run-time lookup is a binary search, and the output stays reproducible.
  std::sort(assets.begin(), assets.end(), [](const Asset& left, const Asset& right) { return left.key < right.key; });
  return assets;
}

// Octal escapes have at most three digits, so a following character never
// joins them; a string literal compiles far faster than a list of numbers.
void write_literal(std::ostream& out, std::string_view bytes, std::string_view indent) {
  if (bytes.empty()) {
    out << indent << "\"\"";
    return;
  }
  std::string line;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    auto byte = static_cast<unsigned char>(bytes[index]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '?') {
      line.push_back(static_cast<char>(byte));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      line += escape;
    }
    if (line.size() >= literal_line_width || index + 1 == bytes.size()) {
      out << indent << '"' << line << '"';
      if (index + 1 != bytes.size()) out << '\n';
      line.clear();
    }
  }
}

std::string cpp_literal(std::string_view text) {
  std::ostringstream out;
  write_literal(out, text, "");
  return out.str();
}

// Splits "a::b::name" into the namespace "a::b" and "name".
std::pair<std::string, std::string> split_symbol(const std::string& symbol) {
  std::size_t separator = symbol.rfind("::");
  if (separator == std::string::npos) return {"", symbol};
  return {symbol.substr(0, separator), symbol.substr(separator + 2)};
}

void write_definition(std::ostream& out, const std::string& symbol, std::string_view type,
                      std::string_view initializer) {
  auto [space, name] = split_symbol(symbol);
  if (!space.empty()) out << "namespace " << space << " {\n";
  out << "extern const " << type << ' ' << name << ";\n";
  // constexpr, not just const: GCC otherwise fills the entry arrays at start-up,
  // and a table read during static initialization would still be empty.
  out << "constexpr " << type << ' ' << name << ' ' << initializer << ";\n";
  if (!space.empty()) out << "}  // namespace " << space << '\n';
}

std::string span_of(std::string_view array, std::size_t size) {
  if (size == 0) return "{}";
  return "{" + std::string(array) + ", " + std::to_string(size) + "}";
}

std::string generate_table(const std::vector<Asset>& assets, const Arguments& arguments) {
  std::ostringstream out;
  out << "// Generated by corvane-embed-assets from " << arguments.input.generic_string() << "; do not edit.\n"
      << "#include \"shell/asset_table.hpp\"\n\nnamespace {\n\n";
  for (std::size_t index = 0; index < assets.size(); ++index) {
    out << "constexpr unsigned char corvane_asset_" << index << "[] =\n";
    write_literal(out, assets[index].compressed, "    ");
    out << ";\n\n";
  }
  std::size_t page_count = 0;
  for (std::size_t index = 0; index < assets.size(); ++index) {
    if (!assets[index].is_page) continue;
    ++page_count;
    if (assets[index].hashes.empty()) continue;
    out << "constexpr corvane::shell::PolicyHash corvane_page_hashes_" << index << "[] = {\n";
    for (const InlineHash& hash : assets[index].hashes) {
      out << "    {corvane::shell::HashKind::" << (hash.kind == HashKind::script ? "script" : "style") << ", "
          << cpp_literal(hash.source) << "},\n";
    }
    out << "};\n\n";
  }
  if (!assets.empty()) {
    out << "constexpr corvane::shell::EmbeddedAsset corvane_entries[] = {\n";
    for (std::size_t index = 0; index < assets.size(); ++index) {
      out << "    {" << cpp_literal(assets[index].key) << ", "
          << span_of("corvane_asset_" + std::to_string(index), assets[index].compressed.size()) << "},\n";
    }
    out << "};\n\n";
  }
  if (page_count != 0) {
    out << "constexpr corvane::shell::PageHashes corvane_pages[] = {\n";
    for (std::size_t index = 0; index < assets.size(); ++index) {
      if (!assets[index].is_page) continue;
      out << "    {" << cpp_literal(assets[index].key) << ", "
          << span_of("corvane_page_hashes_" + std::to_string(index), assets[index].hashes.size()) << "},\n";
    }
    out << "};\n\n";
  }
  out << "}  // namespace\n\n";
  // The shell injects its bridge as a user script, which the page's policy
  // does not govern, so no hash belongs to every page.
  std::string initializer = "{" + span_of("corvane_entries", assets.size()) + ", {}, " +
                            span_of("corvane_pages", page_count) + "}";
  write_definition(out, arguments.symbol, "::corvane::shell::AssetTable", initializer);
  return out.str();
}

std::string generate_raw(std::string_view bytes, const Arguments& arguments) {
  std::ostringstream out;
  out << "// Generated by corvane-embed-assets from " << arguments.input.generic_string() << "; do not edit.\n"
      << "#include <span>\n\nnamespace {\n\nconstexpr unsigned char corvane_raw_bytes[] =\n";
  write_literal(out, bytes, "    ");
  out << ";\n\n}  // namespace\n\n";
  write_definition(out, arguments.symbol, "::std::span<const unsigned char>",
                   span_of("corvane_raw_bytes", bytes.size()));
  return out.str();
}

// Written beside the target and renamed, so a failed run leaves no half file
// that the build would take as up to date.
Status write_file(const fs::path& path, std::string_view contents) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    if (!stream) return fail(corvane::Error::from_errno().context("Cannot write " + temporary.string()));
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    stream.close();
    if (!stream) return fail(corvane::Error::from_errno().context("Cannot write " + temporary.string()));
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) return fail("Cannot write " + path.string() + ": " + error.message());
  return {};
}

std::string depfile_path(const fs::path& path) {
  std::string escaped;
  for (char character : fs::absolute(path).generic_string()) {
    if (character == ' ' || character == '#' || character == '\\') escaped.push_back('\\');
    if (character == '$') escaped.push_back('$');
    escaped.push_back(character);
  }
  return escaped;
}

std::string generate_depfile(const fs::path& output, const std::vector<fs::path>& inputs) {
  std::string text = depfile_path(output) + ":";
  for (const fs::path& input : inputs) text += " \\\n  " + depfile_path(input);
  return text + "\n";
}

Status run(const Arguments& arguments) {
  std::vector<fs::path> inputs;
  std::string source;
  if (arguments.mode == Mode::assets) {
    std::vector<Asset> assets = CORVANE_TRY(collect_assets(arguments.input, inputs));
    source = generate_table(assets, arguments);
  } else {
    inputs.push_back(arguments.input);
    source = generate_raw(CORVANE_TRY(read_file(arguments.input)), arguments);
  }
  CORVANE_TRY_STATUS(write_file(arguments.output, source));
  if (arguments.depfile) {
    CORVANE_TRY_STATUS(write_file(*arguments.depfile, generate_depfile(arguments.output, inputs)));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Result<Arguments> arguments = parse_arguments(argc, argv);
  Status status = arguments ? run(*arguments) : Status(std::unexpected(arguments.error()));
  if (!status) {
    std::cerr << "corvane-embed-assets: " << status.error().to_string() << '\n';
    return 1;
  }
  return 0;
}

// libFuzzer target over the update signature check: a minisign public key
// file, a signature file, the package and the version the feed announced,
// separated by NUL bytes. The key and signature reach the check as Base64 of
// the files, as the configuration and the feed carry them, and once more
// as they stand, as if they were that Base64. Whatever passes must vouch for
// these package bytes only.

#include <sodium.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "updater/update_signature.hpp"

using namespace corvane;
using namespace corvane::shell;
using fuzz::require;

namespace {

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

void check(std::string_view public_key, std::string_view signature, std::string_view package,
           std::string_view version) {
  for (const auto rule : {SignedVersionRule::optional, SignedVersionRule::required}) {
    const auto verdict = verify_update_signature(bytes_of(package), signature, public_key, version, rule);
    if (!verdict) {
      static_cast<void>(verdict.error().to_string());
      continue;
    }
    const std::string altered = std::string(package) + '\n';
    require(!verify_update_signature(bytes_of(altered), signature, public_key, version, rule),
            "a signature vouches for its own package only");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fields = fuzz::split(fuzz::as_text(data, size), '\0');
  fields.resize(4);
  const std::string_view public_key = fields[0], signature = fields[1], package = fields[2], version = fields[3];
  check(base64(public_key), base64(signature), package, version);
  check(public_key, signature, package, version);

  // Forged signatures never reach the trusted comment, so it is read on its own too.
  const std::string_view comment = signature;
  const auto signed_version = check_signed_version(comment, version, SignedVersionRule::required);
  require(!signed_version || comment.find("version:") != std::string_view::npos,
          "a required signed version is there");
  static_cast<void>(check_signed_version(comment, version, SignedVersionRule::optional));
  return 0;
}

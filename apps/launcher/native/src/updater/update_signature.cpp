/*
 * Verifies a downloaded update against a minisign signature and public key, each given as Base64
 * of its file's text. verify_update_signature decodes both files, parses their Base64 lines into
 * PublicKey and Signature, and checks that the key ids match. It then verifies the package
 * signature, over the raw bytes or over a BLAKE2b digest for prehashed signatures, and the global
 * signature that binds the trusted comment. Only after that is the comment trusted, so
 * check_signed_version, which compares its version field with the announced version, runs last.
 */
#include "updater/update_signature.hpp"

#include <glib.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "updater/update_version.hpp"

namespace corvane::shell {

namespace {

constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

// Decoded second line of a public-key file: 2 algorithm bytes, 8 key-id bytes and a 32-byte
// Ed25519 key.
struct PublicKey {
  std::array<unsigned char, key_id_size> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// Decoded signature file: one line gives the algorithm, key id and 64-byte signature, the next the
// trusted comment, and the last the global signature over the signature plus the comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, key_id_size> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

std::unexpected<Error> invalid_encoding() { return fail("Invalid encoding in minisign data"); }
std::unexpected<Error> unsupported_algorithm() {
  return fail("This signature algorithm is not supported by this implementation");
}
std::unexpected<Error> verification_failed() { return fail("The signature verification failed"); }

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Base64 yields at most 3 bytes per 4 characters, and the 3 extra bytes cover unpadded input.
  // The ignore set is null, so any white space or newline inside the text fails.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding must consume the whole text, so characters left after valid Base64 fail.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The configured key and the feed's signature are Base64 of the files' text.
Result<std::string> decode_file_text(std::string_view base64, std::string_view what) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail("Invalid Base64 in the update " + std::string(what));
  std::string text(bytes->begin(), bytes->end());
  // The decoded file must be UTF-8 text before its lines are read.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return fail("The update " + std::string(what) +
                " could not be decoded: it must be valid Base64 of the contents of the minisign " +
                std::string(what) + " file, as a string; got `" + std::string(base64) + "`");
  }
  return text;
}

// Splits on LF and drops one trailing CR per line. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<PublicKey> read_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2) return invalid_encoding();
  const auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES) return invalid_encoding();
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return unsupported_algorithm();
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + algorithm_size, key_id_size);
  std::memcpy(key.key.data(), bytes->data() + algorithm_size + key_id_size, key.key.size());
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[2].starts_with(trusted_comment_prefix)) return invalid_encoding();
  const auto bytes = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!bytes || bytes->size() != algorithm_size + key_id_size + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return invalid_encoding();
  Signature signature;
  // "Ed" signs the file itself and "ED" signs its digest; anything else is refused.
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return unsupported_algorithm();
  signature.prehashed = (*bytes)[1] == 'D';
  std::memcpy(signature.key_id.data(), bytes->data() + algorithm_size, key_id_size);
  std::memcpy(signature.signature.data(), bytes->data() + algorithm_size + key_id_size, crypto_sign_BYTES);
  signature.trusted_comment = std::string(lines[2].substr(trusted_comment_prefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

bool verify(std::span<const unsigned char> signature, std::span<const unsigned char> message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

Status verify_package(std::span<const unsigned char> package, const Signature& signature, const PublicKey& key) {
  if (!signature.prehashed) {
    if (!verify(signature.signature, package, key)) return verification_failed();
    return {};
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  // A keyless generic-hash digest of crypto_generichash_BYTES_MAX (64) bytes, which is what a
  // prehashed signature signs.
  crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
  if (!verify(signature.signature, digest, key)) return verification_failed();
  return {};
}

Status verify_global_signature(const Signature& signature, const PublicKey& key) {
  // The global signature covers the 64 signature bytes followed by the trusted comment text
  // without its prefix.
  std::vector<unsigned char> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify(signature.global_signature, signed_text, key)) return verification_failed();
  return {};
}

bool same_version(std::string_view signed_version, std::string_view announced_version) {
  const auto signed_semantic = parse_semantic_version(without_leading_v(signed_version));
  const auto announced_semantic = parse_semantic_version(without_leading_v(announced_version));
  // Versions compare as semantic versions when both parse, so "v1.2.0" matches "1.2.0"; otherwise
  // the two texts must match exactly.
  if (signed_semantic && announced_semantic) return *signed_semantic == *announced_semantic;
  return signed_version == announced_version;
}

}  // namespace

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version,
                            SignedVersionRule rule) {
  constexpr std::string_view version_field = "version:";
  // Walks the tab-separated fields. The <= bound lets the last field be examined, even an empty
  // one after a trailing tab, and start then passes size, which ends the loop. Only the first
  // field beginning with version: decides. Example: "timestamp:17\tfile:app.tar.gz\tversion:1.4.0"
  // yields "1.4.0".
  for (std::size_t start = 0; start <= trusted_comment.size();) {
    const auto end = std::min(trusted_comment.find('\t', start), trusted_comment.size());
    const auto field = trusted_comment.substr(start, end - start);
    if (field.starts_with(version_field)) {
      const auto signed_version = field.substr(version_field.size());
      if (same_version(signed_version, announced_version)) return {};
      return fail("The update was signed for version " + std::string(signed_version) +
                  " but the update endpoint announced version " + std::string(announced_version) +
                  ". The endpoint response may have been tampered with to force installing a different release.");
    }
    start = end + 1;
  }
  // With no version field, the optional rule accepts and the required rule fails.
  if (rule == SignedVersionRule::optional) return {};
  return fail(
      "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
      "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

Status verify_update_signature(std::span<const unsigned char> package, std::string_view signature_base64,
                               std::string_view public_key_base64, std::string_view announced_version,
                               SignedVersionRule rule) {
  // sodium_init must succeed before any other libsodium call; calling it again is allowed.
  if (sodium_init() < 0) return fail("libsodium cannot be initialised");
  const std::string key_text = CORVANE_TRY(decode_file_text(public_key_base64, "public key"));
  const std::string signature_text = CORVANE_TRY(decode_file_text(signature_base64, "signature"));
  const PublicKey key = CORVANE_TRY(read_public_key(key_text));
  const Signature signature = CORVANE_TRY(read_signature(signature_text));
  // Key ids are compared before any cryptographic check, so a wrong key gets its own message.
  if (signature.key_id != key.key_id) return fail("The signature was created with a different key than the one provided");
  // A failed package check returns here, before the global signature is checked.
  CORVANE_TRY_STATUS(verify_package(package, signature, key));
  CORVANE_TRY_STATUS(verify_global_signature(signature, key));
  return check_signed_version(signature.trusted_comment, announced_version, rule);
}

}  // namespace corvane::shell

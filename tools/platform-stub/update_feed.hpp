#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::stub {

// A launcher release for the update feed to offer.
struct UpdateRelease {
  std::string version;
  // A tar.gz whose one top-level folder holds the new bundle: the launcher's
  // executable under Contents/MacOS/, or beside a ".corvane-bundle" marker for
  // a launcher installed in a folder of its own. The launcher refuses a package
  // without the executable it runs as.
  std::filesystem::path package;
  // A minisign secret key without a password, made outside the repository.
  std::filesystem::path secret_key;
};

// A release ready to serve.
struct SignedRelease {
  std::string version;
  std::string package;
  // Base64 of the whole minisign signature file: the form the launcher decodes.
  std::string signature;
};

// Reads the package and signs those very bytes with the minisign tool, the
// version in the trusted comment so the launcher can tell what it was signed for.
std::expected<SignedRelease, std::string> sign_release(const UpdateRelease& release);

// The feed's release description (JSON text), with the package at `package_url`.
std::string release_description(const SignedRelease& release, std::string_view package_url,
                                   std::string_view published_at);

}  // namespace corvane::stub

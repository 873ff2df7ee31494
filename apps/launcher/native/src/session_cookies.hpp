/*
 * Collects the name=value part of each Set-Cookie value and joins them all into one Cookie header.
 * The URL arguments are ignored, so every request gets every stored pair. Entries live only in
 * memory, under one mutex. session_blob always returns "[]", and load ignores its bytes and
 * returns an empty store.
 */
#pragma once
// Keeps name=value pairs for the run only; the RFC 6265 jar replaces it.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <mutex>
#include "core/error.hpp"
#include "core/url.hpp"
namespace corvane {
class SessionCookies {
 public:
  // Everything from the first ';' onward is cut off, so "a=1; Path=/" stores "a=1". A repeated
  // name is appended as a separate entry.
  void set_cookies(std::span<const std::string> values, const Url&) { std::scoped_lock l(m_); for (auto& v : values) { auto eq = v.find(';'); jar_.push_back(v.substr(0, eq)); } }
  // For example, "a=1" and "b=2" are joined as "a=1; b=2". With nothing stored, the result is
  // nullopt rather than an empty string.
  std::optional<std::string> cookies(const Url&) { std::scoped_lock l(m_); if (jar_.empty()) return std::nullopt; std::string s; for (auto& c : jar_) { if (!s.empty()) s += "; "; s += c; } return s; }
  Result<std::string> session_blob() { return std::string("[]"); }
  static std::shared_ptr<SessionCookies> load(std::span<const std::uint8_t>) { return std::make_shared<SessionCookies>(); }
 private:
  std::mutex m_;
  std::vector<std::string> jar_;
};
}

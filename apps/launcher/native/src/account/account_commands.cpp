/*
 * Entry points for account and catalogue requests. Each command checks its own arguments first,
 * then holds the launcher's API lock in shared mode for the whole request, so a sign-in that swaps
 * in a new client under the exclusive lock waits until these requests finish. Catalogue and game
 * lookups ask the API for the current user before fetching and fail when nobody is signed in.
 * Replies come back as JSON.
 */
#include "account/account_commands.hpp"

#include <shared_mutex>

#include "install/game_id.hpp"

namespace corvane {

namespace {

using nlohmann::json;

// Counted in Unicode scalar values: the text came from JSON, so it is UTF-8.
std::size_t character_count(const std::string& text) {
  std::size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes) counts
  // once and 80 Cyrillic letters (160 bytes) still pass.
  for (unsigned char byte : text)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

Status check_catalog_query(std::uint16_t page, const std::string& query, const std::string& sort) {
  bool known_sort = sort == "popular" || sort == "top" || sort == "new";
  // Page 0 or 501 fails, as does any sort outside the three names; the check runs before any lock
  // or request.
  if (page < 1 || page > 500 || character_count(query) > 80 || !known_sort) return fail("Invalid catalog query");
  return {};
}

Result<nlohmann::ordered_json> session_command(Launcher& launcher) {
  std::shared_lock lock(launcher.api_lock);
  auto user = CORVANE_TRY(launcher.api.me());
  return user ? to_json(*user) : nlohmann::ordered_json(nullptr);
}

Result<json> catalog_command(Launcher& launcher, std::uint16_t page, const std::string& query,
                             const std::string& sort, const std::string& locale) {
  CORVANE_TRY_STATUS(check_catalog_query(page, query, sort));
  std::shared_lock lock(launcher.api_lock);
  CORVANE_TRY(launcher.api.require_session());
  // The values pass through form_urlencoded, so a query such as "a&b" cannot add parameters of its
  // own.
  std::string address =
      "/api/catalog?" + form_urlencoded({{"page", std::to_string(page)}, {"sort", sort}, {"q", query}});
  return launcher.api.localized_get(address, locale);
}

Result<json> game_command(Launcher& launcher, const std::string& id, const std::string& locale) {
  CORVANE_TRY_STATUS(check_game_id(id));
  std::shared_lock lock(launcher.api_lock);
  CORVANE_TRY(launcher.api.require_session());
  return launcher.api.localized_get("/api/games/" + id, locale);
}

Result<json> library_command(Launcher& launcher, const std::string& locale) {
  std::shared_lock lock(launcher.api_lock);
  return launcher.api.localized_get("/api/library", locale);
}

Result<json> claim_command(Launcher& launcher, const std::string& id) {
  CORVANE_TRY_STATUS(check_game_id(id));
  std::shared_lock lock(launcher.api_lock);
  CORVANE_TRY(launcher.api.post("/api/games/" + id + "/claim", json::object()));
  // The reply body is dropped: a successful claim yields null.
  return json(nullptr);
}

}  // namespace corvane

#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::stub {

struct Studio {
  std::string name;
  std::string slug;
};

struct Game {
  std::string slug;
  std::string title;
  Studio studio;
  std::vector<std::string> tags;
  int age_rating = 0;
  std::string release_state;
  bool free = false;
  int review_count = 0;
  int positive_count = 0;
  std::optional<std::string> published_at;
  std::vector<std::string> platforms;
  int downloads = 0;
  // Games without artwork show the interface's placeholder.
  bool has_art = true;
  int hue = 0;
};

// "2025-01-31T12:00:00Z"
std::string utc_timestamp(std::chrono::sys_seconds time);

enum class Sort { popular, top, newest };

std::optional<Sort> parse_sort(std::string_view text);

// The demo catalogue: the same games, in the same order, on every start.
const std::vector<Game>& seeded_games();
const Game* find_game(std::string_view slug);

inline constexpr std::size_t catalog_page_size = 12;

// `locale` is "en", "ru" or "uk"; anything else reads as "en".
nlohmann::json catalog_page(int page, Sort sort, std::string_view query, std::string_view locale);
nlohmann::json game_page(const Game& game, std::string_view locale, bool owned);
nlohmann::json library_entry(const Game& game, std::string_view source, std::string_view granted_at);
nlohmann::json demo_user();

}  // namespace corvane::stub

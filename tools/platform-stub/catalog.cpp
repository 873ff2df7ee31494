/*
 * Generates a fixed, repeatable catalogue of fictional games and shapes it into the JSON the stub
 * serves. seed_games draws every random field from one seeded mt19937 in a fixed order, and
 * seeded_games builds that list once and hands out references to it for the rest of the run.
 * catalog_page, game_page and library_entry all read from that list, share game_facts for the
 * common fields and word descriptions in Russian or Ukrainian for "ru" or "uk" and in English for
 * any other locale. Artwork is generated as SVG data URLs tinted by each game's hue rather than
 * loaded from files.
 */
#include "catalog.hpp"

#include "tokens.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>

namespace corvane::stub {
namespace {

using nlohmann::json;

// Thirty-six titles; each index becomes one game, and the index alone decides its release state,
// platforms, hue and whether it has art.
constexpr std::array titles = {
    "Ember Tide",        "Glass Orchard",     "Night Ferry",       "Copper Lanterns",
    "Hollow Signal",     "Paper Comets",      "Static Garden",     "Tin Soldiers of Vey",
    "Moss and Marrow",   "Lantern Keeper",    "The Quiet Vault",   "Driftwood Kings",
    "Saltwater Ghosts",  "Orbit Bakery",      "Velvet Engine",     "Frostline",
    "Harbor Lights",     "Clockwork Meadow",  "Signal to Noise",   "Second Sunrise",
    "Rust Belt Racers",  "Cinder Choir",      "Little Lighthouse", "Starfall Rangers",
    "Bramble Deep",      "Pocket Kingdom",    "Skyward Kiln",      "Hushfire",
    "Ironroot",          "Lumen Drift",       "Nomad Tiles",       "Overgrown Arcade",
    "Polar Post Office", "Quarry of Echoes",  "Red Kite Rally",    "Umbra Heights",
};

const std::array<Studio, 8> studios = {{
    {"Quiet Anvil", "quiet-anvil"},
    {"Brasswing Games", "brasswing-games"},
    {"Low Tide Collective", "low-tide-collective"},
    {"Pinecone Forge", "pinecone-forge"},
    {"Marrow Lane", "marrow-lane"},
    {"Second Moon Studio", "second-moon-studio"},
    {"Harbor Nine", "harbor-nine"},
    {"Velvet Circuit", "velvet-circuit"},
}};

// A tag and how the short description names that kind of game.
struct Genre {
  const char* tag;
  // The English phrase carries its article because short_description inserts it straight after
  // "is".
  const char* en;
  const char* ru;
  const char* uk;
};

constexpr std::array<Genre, 14> genres = {{
    {"Adventure", "an adventure", "приключенческая игра", "пригодницька гра"},
    {"Puzzle", "a puzzle game", "головоломка", "головоломка"},
    {"Strategy", "a strategy game", "стратегия", "стратегія"},
    {"Platformer", "a platformer", "платформер", "платформер"},
    {"RPG", "a role-playing game", "ролевая игра", "рольова гра"},
    {"Simulation", "a simulation", "симулятор", "симулятор"},
    {"Racing", "a racing game", "гонка", "перегони"},
    {"Roguelike", "a roguelike", "рогалик", "рогалик"},
    {"Co-op", "a co-op game", "кооперативная игра", "кооперативна гра"},
    {"Story Rich", "a story-driven game", "сюжетная игра", "сюжетна гра"},
    {"Pixel Art", "a pixel-art game", "пиксельная игра", "піксельна гра"},
    {"Horror", "a horror game", "хоррор", "горор"},
    {"Casual", "a casual game", "казуальная игра", "казуальна гра"},
    {"Survival", "a survival game", "игра на выживание", "гра на виживання"},
}};

// descriptors_for gives content descriptors for each nonzero value here; 0 falls to its default
// and gets none.
constexpr std::array<int, 5> age_ratings = {0, 6, 12, 16, 18};

// Only spaces and letter case change: "Tin Soldiers of Vey" becomes "tin-soldiers-of-vey", and any
// other punctuation would stay in the slug.
std::string slug_of(std::string_view title) {
  std::string slug;
  for (const char c : title) slug.push_back(c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return slug;
}

std::vector<Game> seed_games() {
  // Only the engine's raw output is fixed by the standard; distributions are not.
  std::mt19937 engine(20251216);
  const std::chrono::sys_days first_day = std::chrono::year(2022) / 1 / 10;
  std::vector<Game> games;
  for (std::size_t index = 0; index < titles.size(); ++index) {
    Game game;
    game.title = titles[index];
    game.slug = slug_of(game.title);
    game.studio = studios[engine() % studios.size()];
    // Two or three tags; the loop redraws on a duplicate, so the number of draws per game varies.
    const std::size_t tag_count = 2 + engine() % 2;
    while (game.tags.size() < tag_count) {
      const std::string tag = genres[engine() % genres.size()].tag;
      if (std::ranges::find(game.tags, tag) == game.tags.end()) game.tags.push_back(tag);
    }
    game.age_rating = age_ratings[engine() % age_ratings.size()];
    // Coming soon takes precedence: index 31 is both 4 mod 9 and 3 mod 7 and becomes coming_soon,
    // leaving early access at indices 3, 10, 17 and 24.
    const bool coming_soon = index % 9 == 4;
    game.release_state = coming_soon ? "coming_soon" : index % 7 == 3 ? "early_access" : "released";
    game.free = engine() % 3 == 0;
    // Coming-soon games skip the review, date and download draws but still take the positive-share
    // draw below, which yields 0 for them.
    game.review_count = coming_soon ? 0 : static_cast<int>(engine() % 5000);
    // The positive share is 55 to 98 percent, truncated: 1000 reviews and a draw of 20 give 1000 *
    // 75 / 100 = 750.
    game.positive_count = game.review_count * static_cast<int>(55 + engine() % 44) / 100;
    if (!coming_soon)
      game.published_at = utc_timestamp(first_day + std::chrono::days(index * 23 + engine() % 20) + std::chrono::hours(12));
    static const std::array<std::vector<std::string>, 3> platform_sets = {{
        {"windows", "macos"}, {"macos"}, {"windows", "macos", "linux"}}};
    // Cycles by index: 0 gets Windows and macOS, 1 macOS only, 2 all three, then 3 starts again.
    game.platforms = platform_sets[index % platform_sets.size()];
    game.downloads = coming_soon ? 0 : static_cast<int>(engine() % 200000);
    game.has_art = index != 7;
    // Index 10 gives 370 % 360 = 10.
    game.hue = static_cast<int>(index * 37 % 360);
    games.push_back(std::move(game));
  }
  return games;
}

// The first tag names the genre; a tag with no match falls back to the first genre.
const Genre& genre_of(const Game& game) {
  for (const Genre& genre : genres)
    if (game.tags.front() == genre.tag) return genre;
  return genres.front();
}

std::string short_description(const Game& game, std::string_view locale) {
  const Genre& genre = genre_of(game);
  if (locale == "ru") return game.title + " — " + genre.ru + " от студии " + game.studio.name + ".";
  if (locale == "uk") return game.title + " — " + genre.uk + " від студії " + game.studio.name + ".";
  return game.title + " is " + genre.en + " from " + game.studio.name + ".";
}

std::string long_description(const Game& game, std::string_view locale) {
  const bool ru = locale == "ru";
  const bool uk = locale == "uk";
  std::string text = std::string("[h2]") + (ru || uk ? "Сюжет" : "Story") + "[/h2]" +
                     short_description(game, locale) + "\n\n[h2]" +
                     (ru ? "Особенности" : uk ? "Особливості" : "Features") + "[/h2][list]";
  for (const std::string& tag : game.tags) text += "[*]" + tag;
  return text + "[/list]";
}

std::string svg_data_url(const Game& game, int width, int height, int hue_shift, std::string_view label) {
  // A hue of 300 with a shift of 90 gives 390 % 360 = 30; the gradient's second stop sits 50
  // degrees further round, and the label's font size is height / 14, so a 400-pixel cover gets 28.
  const int hue = (game.hue + hue_shift) % 360;
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
      std::to_string(height) + "' viewBox='0 0 " + std::to_string(width) + " " + std::to_string(height) +
      "'><defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='hsl(" +
      std::to_string(hue) + ",60%,46%)'/><stop offset='1' stop-color='hsl(" + std::to_string((hue + 50) % 360) +
      ",55%,16%)'/></linearGradient></defs><rect width='100%' height='100%' fill='url(#g)'/>"
      "<text x='6%' y='90%' font-family='sans-serif' font-weight='700' font-size='" +
      std::to_string(height / 14) + "' fill='white'>" + std::string(label) + "</text></svg>";
  return "data:image/svg+xml;base64," + base64(svg);
}

std::string cover_url(const Game& game) { return svg_data_url(game, 300, 400, 0, game.title); }
std::string cover_large_url(const Game& game) { return svg_data_url(game, 1280, 720, 0, game.title); }

// Each variant reuses one URL for both webp and avif, and the reported size is always 1280 by 720
// whatever the images' real sizes.
json media(std::string id, std::string kind, const std::string& small, const std::string& large) {
  return {{"id", std::move(id)}, {"kind", std::move(kind)}, {"status", "ready"}, {"width", 1280},
          {"height", 720},
          {"variants", json::array({{{"width", 320}, {"webp", small}, {"avif", small}},
                                    {{"width", 1280}, {"webp", large}, {"avif", large}}})}};
}

json studio_json(const Studio& studio) { return {{"name", studio.name}, {"slug", studio.slug}}; }

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The facts a catalogue item and a game page both carry.
json game_facts(const Game& game, std::string_view locale) {
  return {{"slug", game.slug},
          {"title", game.title},
          {"shortDescription", short_description(game, locale)},
          {"studio", studio_json(game.studio)},
          {"ageRating", game.age_rating},
          {"releaseState", game.release_state},
          {"tags", game.tags},
          {"isFree", game.free},
          {"reviewCount", game.review_count},
          {"positiveCount", game.positive_count},
          {"publishedAt", nullable(game.published_at)}};
}

json catalog_item(const Game& game, std::string_view locale) {
  json item = game_facts(game, locale);
  item["coverUrl"] = game.has_art ? json(cover_url(game)) : json(nullptr);
  item["coverLargeUrl"] = game.has_art ? json(cover_large_url(game)) : json(nullptr);
  return item;
}

std::vector<std::string> descriptors_for(int age_rating) {
  switch (age_rating) {
    case 6: return {"Mild Fantasy Violence"};
    case 12: return {"Fantasy Violence"};
    case 16: return {"Violence", "Blood"};
    case 18: return {"Strong Violence", "Blood", "Strong Language"};
    default: return {};
  }
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  // The empty-part test makes an empty query match every title, including an empty one whose
  // search range is empty.
  return std::ranges::search(text, part, {}, lower, lower).begin() != text.end() || part.empty();
}

// Strict weak orders, ties broken by slug so every page is stable.
bool comes_first(const Game& a, const Game& b, Sort sort) {
  switch (sort) {
    case Sort::popular:
      if (a.downloads != b.downloads) return a.downloads > b.downloads;
      break;
    case Sort::top: {
      // Compares positive/review ratios by cross-multiplying, avoiding division by zero: 30 of 40
      // against 70 of 100 gives 3000 against 2800, so the first ranks higher. A game with no
      // reviews makes both products 0, and then more reviews wins.
      const long long left = static_cast<long long>(a.positive_count) * b.review_count;
      const long long right = static_cast<long long>(b.positive_count) * a.review_count;
      if (left != right) return left > right;
      if (a.review_count != b.review_count) return a.review_count > b.review_count;
      break;
    }
    case Sort::newest:
      if (a.published_at != b.published_at) {
        // Here exactly one side has a date, and the dated game comes first; utc_timestamp's
        // fixed-width form makes string order match time order for the dated ones.
        if (!a.published_at || !b.published_at) return a.published_at.has_value();
        return *a.published_at > *b.published_at;
      }
      break;
  }
  return a.slug < b.slug;
}

}  // namespace

std::string utc_timestamp(std::chrono::sys_seconds time) {
  // Flooring to days keeps the date and the time of day consistent for any instant, and the
  // fixed-width fields keep every four-digit-year result the same length.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<Sort> parse_sort(std::string_view text) {
  if (text == "popular") return Sort::popular;
  if (text == "top") return Sort::top;
  if (text == "new") return Sort::newest;
  return std::nullopt;
}

const std::vector<Game>& seeded_games() {
  // Built on the first call, with initialization the language makes thread-safe; pointers from
  // find_game and catalog_page into it stay valid for the whole run.
  static const std::vector<Game> games = seed_games();
  return games;
}

const Game* find_game(std::string_view slug) {
  for (const Game& game : seeded_games())
    if (game.slug == slug) return &game;
  return nullptr;
}

json catalog_page(int page, Sort sort, std::string_view query, std::string_view locale) {
  std::vector<const Game*> matches;
  for (const Game& game : seeded_games())
    if (contains_ignoring_case(game.title, query)) matches.push_back(&game);
  std::ranges::sort(matches, [sort](const Game* a, const Game* b) { return comes_first(*a, *b, sort); });

  // Pages count from 1: with page size n, page 2 covers matches n to 2n - 1, and hasMore is true
  // only when a match lies beyond this page.
  const std::size_t start = static_cast<std::size_t>(page - 1) * catalog_page_size;
  json items = json::array();
  for (std::size_t index = start; index < matches.size() && index < start + catalog_page_size; ++index)
    items.push_back(catalog_item(*matches[index], locale));
  return {{"items", std::move(items)}, {"page", page}, {"hasMore", start + catalog_page_size < matches.size()}};
}

json game_page(const Game& game, std::string_view locale, bool owned) {
  json screenshots = json::array();
  if (game.has_art) {
    // Three screenshots, hue shifted by 90, 180 and 270 degrees so each differs from the cover.
    for (int shot = 1; shot <= 3; ++shot) {
      const std::string label = game.title + " " + std::to_string(shot);
      screenshots.push_back(media(game.slug + "-shot-" + std::to_string(shot), "screenshot",
                                  svg_data_url(game, 320, 180, shot * 90, label),
                                  svg_data_url(game, 1280, 720, shot * 90, label)));
    }
  }
  json page = game_facts(game, locale);
  page["description"] = long_description(game, locale);
  page["descriptors"] = descriptors_for(game.age_rating);
  page["platforms"] = game.platforms;
  page["cover"] = game.has_art ? media(game.slug + "-cover", "cover", cover_url(game), cover_large_url(game))
                               : json(nullptr);
  page["screenshots"] = std::move(screenshots);
  page["downloads"] = game.downloads;
  // Only ownership comes from the caller; the other viewer flags are always false.
  page["viewer"] = {{"owned", owned}, {"wishlisted", false}, {"reviewed", false}, {"fromStudio", false}};
  return page;
}

json library_entry(const Game& game, std::string_view source, std::string_view granted_at) {
  return {{"slug", game.slug},
          {"title", game.title},
          {"studio", studio_json(game.studio)},
          {"source", source},
          {"coverUrl", game.has_art ? json(cover_url(game)) : json(nullptr)},
          {"grantedAt", granted_at}};
}

json demo_user() {
  const std::string avatar =
      "<svg xmlns='http://www.w3.org/2000/svg' width='96' height='96'><circle cx='48' cy='48' r='48' "
      "fill='hsl(200,55%,45%)'/><text x='50%' y='62%' text-anchor='middle' font-family='sans-serif' "
      "font-size='40' font-weight='700' fill='white'>DP</text></svg>";
  return {{"id", "user-demo"},
          {"name", "Demo Player"},
          {"email", "player@example.com"},
          {"image", "data:image/svg+xml;base64," + base64(avatar)}};
}

}  // namespace corvane::stub

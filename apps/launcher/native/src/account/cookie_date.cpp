/*
 * Reads and writes the dates used in cookies. parse_cookie_date follows the cookie-date algorithm
 * of RFC 6265: it splits the text at delimiter bytes and gives each token to the first still-empty
 * slot it fits, in the order time, day, month, year. It then widens two-digit years and checks the
 * ranges. format_http_date and format_rfc3339 write only times from year 1 to 9999. parse_rfc3339
 * reads a full timestamp with a fraction and an offset and converts it to UTC.
 */
#include "account/cookie_date.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> month_names = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> weekday_names = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};

bool is_digit(char character) { return character >= '0' && character <= '9'; }

char to_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

bool is_cookie_date_delimiter(unsigned char byte) {
  // Tab, space to '/', ';' to '@', '[' to '`', '{' to '~'. Digits, letters and ':' are not
  // delimiters, so "10:18:14" stays one token.
  return byte == 0x09 || (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3B && byte <= 0x40) ||
         (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
}

// "Wed, 09 Jun 2021 10:18:14 GMT" gives Wed, 09, Jun, 2021, 10:18:14, GMT.
std::vector<std::string_view> date_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t index = 0;
  while (index < text.size()) {
    while (index < text.size() && is_cookie_date_delimiter(text[index])) ++index;
    const std::size_t start = index;
    while (index < text.size() && !is_cookie_date_delimiter(text[index])) ++index;
    if (index > start) tokens.push_back(text.substr(start, index - start));
  }
  return tokens;
}

// Reads min_digits to max_digits digits at `position`; the digits must not
// run on past max_digits (the grammar wants a non-digit after them).
std::optional<int> read_digits(std::string_view token, std::size_t& position,
                               std::size_t min_digits, std::size_t max_digits) {
  std::size_t count = 0;
  int value = 0;
  while (position < token.size() && is_digit(token[position])) {
    // The read stops at the first non-digit, so with at most 2 digits "09abc" gives 9 but "123"
    // fails.
    if (++count > max_digits) return std::nullopt;
    value = value * 10 + (token[position] - '0');
    ++position;
  }
  if (count < min_digits) return std::nullopt;
  return value;
}

// A token that starts with 1*2DIGIT and, if anything follows, a non-digit.
std::optional<int> leading_number(std::string_view token, std::size_t min_digits,
                                  std::size_t max_digits) {
  std::size_t position = 0;
  return read_digits(token, position, min_digits, max_digits);
}

struct TimeOfDay {
  int hour;
  int minute;
  int second;
};

std::optional<TimeOfDay> time_token(std::string_view token) {
  std::size_t position = 0;
  // Each part takes 1 or 2 digits, so "1:2:3" is accepted. Text after the seconds is not examined.
  int parts[3];
  for (int index = 0; index < 3; ++index) {
    if (index > 0) {
      if (position >= token.size() || token[position] != ':') return std::nullopt;
      ++position;
    }
    const auto part = read_digits(token, position, 1, 2);
    if (!part) return std::nullopt;
    parts[index] = *part;
  }
  return TimeOfDay{parts[0], parts[1], parts[2]};
}

std::optional<int> month_token(std::string_view token) {
  if (token.size() < 3) return std::nullopt;
  for (std::size_t index = 0; index < month_names.size(); ++index) {
    const auto name = month_names[index];
    // Only the first three letters are compared, and without regard to case, so "june" and "JUNE"
    // both give 6.
    if (to_lower(token[0]) == to_lower(name[0]) && to_lower(token[1]) == name[1] &&
        to_lower(token[2]) == name[2]) {
      return static_cast<int>(index) + 1;
    }
  }
  return std::nullopt;
}

std::optional<Seconds> to_time(int year, int month, int day, int hour, int minute, int second) {
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  // date.ok() rejects days such as 30 February. Hours, minutes and seconds are added unchecked, so
  // callers must bound them first.
  return Seconds{sys_days{date}} + hours{hour} + minutes{minute} + seconds{second};
}

bool writable(Seconds time) {
  return time >= earliest_writable_time() && time <= latest_writable_time();
}

struct Broken {
  year_month_day date;
  hh_mm_ss<seconds> clock;
  weekday day_of_week;
};

Broken broken_down(Seconds time) {
  // floor (not truncation toward zero) keeps times before 1970 on the right day with a
  // non-negative time of day.
  const auto day = floor<days>(time);
  return {year_month_day{day}, hh_mm_ss<seconds>{time - day}, weekday{day}};
}

// Reads exactly `digits` digits.
std::optional<int> fixed_number(std::string_view text, std::size_t& position, std::size_t digits) {
  // The caller must keep position at or below text.size(), or the unsigned subtraction wraps.
  if (text.size() - position < digits) return std::nullopt;
  int value = 0;
  for (std::size_t index = 0; index < digits; ++index, ++position) {
    if (!is_digit(text[position])) return std::nullopt;
    value = value * 10 + (text[position] - '0');
  }
  return value;
}

bool take(std::string_view text, std::size_t& position, char lower_case) {
  if (position >= text.size() || to_lower(text[position]) != lower_case) return false;
  ++position;
  return true;
}

}  // namespace

Seconds earliest_writable_time() {
  return Seconds{sys_days{std::chrono::year{1} / January / 1}};
}

Seconds latest_writable_time() {
  return Seconds{sys_days{std::chrono::year{9999} / December / 31}} + hours{23} + minutes{59} +
         seconds{59};
}

std::optional<Seconds> parse_cookie_date(std::string_view text) {
  std::optional<TimeOfDay> time;
  std::optional<int> day;
  std::optional<int> month;
  std::optional<int> year;
  for (const auto token : date_tokens(text)) {
    // The order of tests matters: "09" fills the day before it could be read as a year, and "2021"
    // has too many digits for a day, so it falls through to the year. "Wed" and "GMT" fit no slot,
    // and a token that fits only filled slots is skipped.
    if (!time && (time = time_token(token))) continue;
    if (!day && (day = leading_number(token, 1, 2))) continue;
    if (!month && (month = month_token(token))) continue;
    if (!year && (year = leading_number(token, 2, 4))) continue;
  }
  if (!time || !day || !month || !year) return std::nullopt;
  int full_year = *year;
  // "85" becomes 1985 and "05" becomes 2005. A one-digit year never gets here, because the year
  // needs at least 2 digits.
  if (full_year >= 70 && full_year <= 99) full_year += 1900;
  if (full_year >= 0 && full_year <= 69) full_year += 2000;
  // Day 31 passes here even for a 30-day month, and to_time rejects it afterwards.
  if (*day < 1 || *day > 31 || full_year < 1601 || time->hour > 23 || time->minute > 59 ||
      time->second > 59) {
    return std::nullopt;
  }
  return to_time(full_year, *month, *day, time->hour, time->minute, time->second);
}

std::optional<std::string> format_http_date(Seconds time) {
  // Times outside year 1 to 9999 give none, so %04d always writes exactly four digits.
  if (!writable(time)) return std::nullopt;
  const auto parts = broken_down(time);
  char text[40];
  // The Unix epoch is written as "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                weekday_names[parts.day_of_week.c_encoding()].data(),
                static_cast<unsigned>(parts.date.day()),
                month_names[static_cast<unsigned>(parts.date.month()) - 1].data(),
                static_cast<int>(parts.date.year()), static_cast<int>(parts.clock.hours().count()),
                static_cast<int>(parts.clock.minutes().count()),
                static_cast<int>(parts.clock.seconds().count()));
  return std::string(text);
}

std::optional<std::string> format_rfc3339(Seconds time) {
  if (!writable(time)) return std::nullopt;
  const auto parts = broken_down(time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(parts.date.year()), static_cast<unsigned>(parts.date.month()),
                static_cast<unsigned>(parts.date.day()),
                static_cast<int>(parts.clock.hours().count()),
                static_cast<int>(parts.clock.minutes().count()),
                static_cast<int>(parts.clock.seconds().count()));
  return std::string(text);
}

std::optional<Seconds> parse_rfc3339(std::string_view text) {
  std::size_t position = 0;
  const auto year = fixed_number(text, position, 4);
  if (!year || !take(text, position, '-')) return std::nullopt;
  const auto month = fixed_number(text, position, 2);
  if (!month || !take(text, position, '-')) return std::nullopt;
  const auto day = fixed_number(text, position, 2);
  // take compares in lower case, so 'T' and 't' (and later 'Z' and 'z') are both accepted.
  if (!day || !take(text, position, 't')) return std::nullopt;
  const auto hour = fixed_number(text, position, 2);
  if (!hour || !take(text, position, ':')) return std::nullopt;
  const auto minute = fixed_number(text, position, 2);
  if (!minute || !take(text, position, ':')) return std::nullopt;
  const auto second = fixed_number(text, position, 2);
  if (!second) return std::nullopt;
  if (take(text, position, '.')) {
    const std::size_t fraction_start = position;
    while (position < text.size() && is_digit(text[position])) ++position;
    if (position == fraction_start) return std::nullopt;
  }
  int offset_minutes = 0;
  if (!take(text, position, 'z')) {
    if (position >= text.size() || (text[position] != '+' && text[position] != '-')) {
      return std::nullopt;
    }
    const int sign = text[position] == '-' ? -1 : 1;
    ++position;
    const auto offset_hour = fixed_number(text, position, 2);
    if (!offset_hour || !take(text, position, ':')) return std::nullopt;
    const auto offset_minute = fixed_number(text, position, 2);
    if (!offset_minute || *offset_hour > 23 || *offset_minute > 59) return std::nullopt;
    // "+02:00" gives 120, so a local time of 12:00 becomes 10:00 UTC.
    offset_minutes = sign * (*offset_hour * 60 + *offset_minute);
  }
  // A leap second (":60") is allowed by the grammar and lands on the next second.
  if (position != text.size() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The second is added afterwards, so "2021-12-31T23:59:60Z" becomes 2022-01-01 00:00:00 instead
  // of failing the date check.
  const auto local = to_time(*year, *month, *day, *hour, *minute, 0);
  if (!local) return std::nullopt;
  return *local + seconds{*second} - minutes{offset_minutes};
}

}  // namespace corvane

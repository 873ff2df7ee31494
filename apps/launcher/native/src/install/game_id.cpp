/*
 * Vets a game ID before it becomes part of a folder name: "ab", "-abc" and "Abc" each fail with
 * "Invalid game ID".
 */
#include "install/game_id.hpp"

#include <algorithm>

namespace corvane {

Status check_game_id(std::string_view id) {
  auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (id.size() < 3 || id.size() > 40 || id.front() == '-' || id.back() == '-' ||
      !std::ranges::all_of(id, allowed))
    return fail("Invalid game ID");
  return {};
}

}  // namespace corvane

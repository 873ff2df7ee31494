#pragma once

#include <string_view>

#include "core/error.hpp"

namespace corvane {

// A platform slug: 3 to 40 bytes of a-z, 0-9 and '-', not starting or ending with '-'.
Status check_game_id(std::string_view id);

}  // namespace corvane

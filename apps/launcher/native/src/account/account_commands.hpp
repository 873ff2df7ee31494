#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "launcher.hpp"

namespace corvane {

// The signed-in user, or null. Every command here holds the API read lock
// for its whole request, and checks its own arguments before taking it.
Result<nlohmann::ordered_json> session_command(Launcher& launcher);
Result<nlohmann::json> catalog_command(Launcher& launcher, std::uint16_t page, const std::string& query,
                                       const std::string& sort, const std::string& locale);
Result<nlohmann::json> game_command(Launcher& launcher, const std::string& id, const std::string& locale);
Result<nlohmann::json> library_command(Launcher& launcher, const std::string& locale);
Result<nlohmann::json> claim_command(Launcher& launcher, const std::string& id);

// page 1 to 500, a query of at most 80 characters, a known sort order.
Status check_catalog_query(std::uint16_t page, const std::string& query, const std::string& sort);

}  // namespace corvane

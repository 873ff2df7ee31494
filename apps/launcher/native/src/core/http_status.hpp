#pragma once

#include <string>

namespace corvane {

// "Not Found"; a code without a standard phrase reads "<unknown status code>".
std::string_view reason_phrase(long status);
// "404 Not Found".
std::string status_with_reason(long status);

}  // namespace corvane

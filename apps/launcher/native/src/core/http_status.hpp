#pragma once

#include <string>

namespace corvane {

// "404 Not Found"; a code without a standard phrase reads "<unknown status code>".
std::string status_with_reason(long status);

}  // namespace corvane

// libFuzzer target over the loopback sign-in callback: whatever a local
// program sends to the listener, only a request naming this attempt's state
// may hand over a code, and only a code of the platform's form.

#include <algorithm>
#include <string>

#include "account/sign_in_callback.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace corvane;
using fuzz::require;

namespace {

const std::string_view state = "S0me-State_of-exactly-43-characters-0123456";
const std::string_view port = "48213";

bool is_code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listener never holds more than this.
  if (size > callback_size_limit) return 0;
  const std::string_view request = fuzz::as_text(data, size);
  static_cast<void>(holds_blank_line(request));
  auto code = callback_code(request, state, port);
  if (!code) {
    static_cast<void>(code.error().to_string());
    return 0;
  }
  require(code->size() == 43 && std::ranges::all_of(*code, is_code_character),
          "a handed-over code has the platform's form");
  // The URL parser drops tabs and line breaks anywhere, as browsers do.
  std::string cleaned(request);
  std::erase_if(cleaned, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
  require(cleaned.find(state) != std::string::npos || cleaned.find('%') != std::string::npos,
          "a handed-over code comes with this attempt's state");
  return 0;
}

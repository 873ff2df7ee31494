#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace corvane::shell {

// A call the page posted: the page matches the answer to it by `id`.
struct PageCall {
  nlohmann::json id;
  std::string command;
  nlohmann::json args;
};

// A message that names its call but cannot be read as one: it is answered
// "invalid command call".
struct UnreadableCall {
  nlohmann::json id;
};

// A message without a call id: nobody waits for an answer to it.
struct NotACall {};

using PageMessage = std::variant<PageCall, UnreadableCall, NotACall>;

// Reads the text of a message the page posted to the bridge.
PageMessage read_page_message(std::string_view text);

}  // namespace corvane::shell

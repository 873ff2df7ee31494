/*
 * Sorts a posted text into a call to answer, an unreadable call to refuse by its id, or a message
 * to ignore.
 */
#include "shell/page_call.hpp"

namespace corvane::shell {

namespace {

using nlohmann::json;

bool is_call_id(const json& id) {
  return (id.is_string() && !id.get_ref<const std::string&>().empty()) || id.is_number_integer();
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
  // Bad JSON parses to a discarded value, which is not an object.
  json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return NotACall{};
  json id = message.value("id", json());
  if (!is_call_id(id)) return NotACall{};
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return UnreadableCall{std::move(id)};
  // Absent args become an empty object.
  return PageCall{std::move(id), command->get<std::string>(), message.value("args", json::object())};
}

}  // namespace corvane::shell

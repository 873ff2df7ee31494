/*
 * Each typed reader goes through value(), which finds the key in the call's args, then checks the
 * JSON type and builds any error text with invalid(), so every refusal names both the key and the
 * command. Channel arguments are strings in the form the page's Channel serialises to, turned back
 * into their numeric id by parse_channel_text.
 */
#include "shell/command_args.hpp"

#include <charconv>

#include "core/json_reader.hpp"

namespace corvane::shell {

namespace {

constexpr std::string_view channel_prefix = "__CHANNEL__:";

std::string type_reason(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<const nlohmann::json*, std::string> CommandArgs::value(std::string_view key) const {
  // Args that are not an object, such as null or an array, report every key as missing.
  if (args_.is_object()) {
    auto found = args_.find(key);
    if (found != args_.end()) return &*found;
  }
  // For command foo and key bar this reads: invalid args `bar` for command `foo`: command foo
  // missing required key bar.
  return std::unexpected(invalid(key, "command " + std::string(command_) + " missing required key " +
                                          std::string(key)));
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(reason);
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(invalid(key, type_reason(**found, "a string")));
  return (*found)->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::flag(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_boolean()) return std::unexpected(invalid(key, type_reason(**found, "a boolean")));
  return (*found)->get<bool>();
}

std::expected<std::uint16_t, std::string> CommandArgs::page_number(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json& number = **found;
  // A fraction or an exponent makes a float in the reader, which is refused like any non-integer.
  if (!number.is_number_integer()) return std::unexpected(invalid(key, type_reason(number, "u16")));
  // Non-negative integers may be held as unsigned and negative ones as signed, so each kind is
  // bounded its own way: 65535 passes, while 65536 and -1 are refused.
  bool in_range = number.is_number_unsigned() ? number.get<std::uint64_t>() <= 65535
                                              : number.get<std::int64_t>() >= 0 &&
                                                    number.get<std::int64_t>() <= 65535;
  if (!in_range)
    return std::unexpected(invalid(key, "invalid value: " + describe_json_value(number) + ", expected u16"));
  // Reached only for 0 through 65535, so the narrowing keeps the value.
  return static_cast<std::uint16_t>(number.get<std::uint64_t>());
}

std::expected<std::uint32_t, std::string> CommandArgs::channel(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(invalid(key, type_reason(**found, "a string")));
  return parse_channel_text((*found)->get_ref<const std::string&>());
}

std::expected<std::uint32_t, std::string> parse_channel_text(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected("invalid channel value `" + std::string(text) +
                           "`, expected a string in the `__CHANNEL__:ID` format");
  };
  if (!text.starts_with(channel_prefix)) return refuse();
  auto digits = text.substr(channel_prefix.size());
  std::uint32_t id = 0;
  // from_chars takes no sign, space or prefix and reports overflow: __CHANNEL__:12 gives 12, while
  // __CHANNEL__:12x stops early and __CHANNEL__:4294967296 is out of range, so both are refused.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return refuse();
  return id;
}

}  // namespace corvane::shell

#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::shell {


// Reads the arguments of one call, by key, in the order the command asks for them.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::uint16_t, std::string> page_number(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  // The decimal id of a channel the page created ("__CHANNEL__:ID").
  std::expected<std::uint32_t, std::string> channel(std::string_view key) const;
  // The value under `key`, for readers of their own (such as a preferences patch);
  // `invalid` turns their reason into the answer text.
  std::expected<const nlohmann::json*, std::string> value(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& args_;
};

// The decimal id of a channel text, if it has the "__CHANNEL__:ID" form.
std::expected<std::uint32_t, std::string> parse_channel_text(std::string_view text);

}  // namespace corvane::shell

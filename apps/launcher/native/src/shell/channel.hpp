#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

namespace corvane::shell {

// Carries channel messages to the page. Implementations keep the order of
// deliver() calls, whatever thread they come from.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver(std::uint32_t callback_id, nlohmann::ordered_json payload) = 0;
};

// A command's end of a channel the page created. Messages are numbered from 0;
// when the last copy of the channel goes away the page gets an end marker
// carrying the number after the last message, so it knows nothing more comes.
class Channel {
 public:
  // Without a sink (the page went away) messages are dropped.
  Channel(std::shared_ptr<PageSink> sink, std::uint32_t callback_id);

  void send(nlohmann::ordered_json message) const;
  std::uint32_t id() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::shell

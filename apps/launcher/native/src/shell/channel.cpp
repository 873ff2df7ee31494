/*
 * Copies of a Channel share one State: send numbers each message and hands it to the sink under
 * the mutex, and when the last copy drops the State its destructor sends the end marker.
 */
#include "shell/channel.hpp"

#include <mutex>

namespace corvane::shell {

struct Channel::State {
  State(std::shared_ptr<PageSink> page_sink, std::uint32_t id) : sink(std::move(page_sink)), callback_id(id) {}

  std::shared_ptr<PageSink> sink;
  std::uint32_t callback_id;
  std::mutex numbering;  // the number and the hand-over to the sink go together
  std::uint64_t next_index = 0;

  ~State() {
    // No lock is taken here, as no copy is left that could send; after messages 0 and 1 the marker
    // carries index 2.
    if (sink) sink->deliver(callback_id, nlohmann::ordered_json{{"index", next_index}, {"end", true}});
  }
};

Channel::Channel(std::shared_ptr<PageSink> sink, std::uint32_t callback_id)
    : state_(std::make_shared<State>(std::move(sink), callback_id)) {}

void Channel::send(nlohmann::ordered_json message) const {
  std::scoped_lock lock(state_->numbering);
  if (!state_->sink) return;
  state_->sink->deliver(state_->callback_id,
                        nlohmann::ordered_json{{"index", state_->next_index++}, {"message", std::move(message)}});
}

std::uint32_t Channel::id() const { return state_->callback_id; }

}  // namespace corvane::shell

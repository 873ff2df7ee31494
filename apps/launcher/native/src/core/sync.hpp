#pragma once

// Locks served in arrival order, a one-shot channel and detached tasks.
//
// glibc's reader-writer lock lets readers overtake a waiting writer, so a
// stream of account requests could keep sign-out waiting forever. These locks
// hand out tickets instead: whoever asks first is served first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace corvane {

// Mutual exclusion, granted in the order lock() was called. Meets Lockable,
// so std::unique_lock and std::scoped_lock work with it.
class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock();
  // Succeeds only when the mutex is free and nobody is queued for it.
  bool try_lock();
  void unlock();

  // Callers waiting for their turn; lets diagnostics and tests see the queue
  // without guessing from timing.
  std::uint64_t queued();

 private:
  std::mutex state_mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// Reader-writer lock served in arrival order: a waiting writer holds back the
// readers that arrive after it, and readers next to each other in the queue
// share the lock. Meets SharedLockable, so std::unique_lock and
// std::shared_lock work with it.
class FairSharedMutex {
 public:
  FairSharedMutex() = default;
  FairSharedMutex(const FairSharedMutex&) = delete;
  FairSharedMutex& operator=(const FairSharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Callers waiting for their turn, readers and writers alike.
  std::uint64_t queued();

 private:
  std::mutex state_mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  // The ticket whose turn it is. A reader advances it as soon as it is in, so
  // the reader behind it may join; a writer advances it only on unlock.
  std::uint64_t now_serving_ = 0;
  std::uint64_t active_readers_ = 0;
  bool writer_active_ = false;
};

// ---------------------------------------------------------------------------
// One-shot channel: one value (or none, for a channel without payload) from
// one sender to one receiver. Dropping the sender unsent closes the channel,
// which the receiver sees just like a value arriving: a cancel handle whose
// owner went away cancels too.

template <typename T>
using OneShotPayload = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

enum class ReceiveStatus {
  value,      // the payload is in `value`
  closed,     // the sender was dropped unsent, or the value was taken before
  timed_out,  // nothing arrived before the deadline (for poll(): nothing yet)
};

template <typename T>
struct Received {
  ReceiveStatus status;
  std::optional<OneShotPayload<T>> value;  // set only with ReceiveStatus::value
};

namespace detail {

template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<OneShotPayload<T>> value;
  bool sender_gone = false;
};

}  // namespace detail

template <typename T>
class OneShotReceiver;

template <typename T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Consumes the sender: a channel carries one value at most. Sending after
  // the receiver is gone is not an error; the value is dropped.
  void send(OneShotPayload<T> value) &&
    requires(!std::is_void_v<T>)
  {
    deliver(std::move(value));
  }
  void send() &&
    requires std::is_void_v<T>
  {
    deliver(std::monostate{});
  }

  // Identifies the channel, so a holder can tell whether a slot still holds
  // the sender that belongs to its receiver.
  const void* channel_id() const { return state_.get(); }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();

  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  void deliver(OneShotPayload<T> value) {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard guard(state->mutex);
      state->value.emplace(std::move(value));
      state->sender_gone = true;
    }
    state->changed.notify_all();
  }

  void close() {
    auto state = std::move(state_);
    if (!state) return;
    {
      std::lock_guard guard(state->mutex);
      state->sender_gone = true;
    }
    state->changed.notify_all();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;

  // Blocks until the value arrives, the sender is dropped, or `deadline`.
  Received<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(state_->mutex);
    state_->changed.wait_until(guard, deadline, [this] { return state_->sender_gone; });
    return take(guard);
  }

  // Never blocks; ReceiveStatus::timed_out means nothing has arrived yet.
  Received<T> poll() {
    std::unique_lock guard(state_->mutex);
    return take(guard);
  }

  const void* channel_id() const { return state_.get(); }

 private:
  template <typename U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();

  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  Received<T> take(std::unique_lock<std::mutex>&) {
    if (state_->value) {
      return {ReceiveStatus::value, std::exchange(state_->value, std::nullopt)};
    }
    if (state_->sender_gone) return {ReceiveStatus::closed, std::nullopt};
    return {ReceiveStatus::timed_out, std::nullopt};
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

template <typename T>
bool same_channel(const OneShotSender<T>& sender, const OneShotReceiver<T>& receiver) {
  return sender.channel_id() != nullptr && sender.channel_id() == receiver.channel_id();
}

// ---------------------------------------------------------------------------
// Tasks: each runs on a pooled thread that no other task holds meanwhile, so
// a task waiting on a lock or a socket never holds up another. The pool has no
// cap; threads are reused, because starting one per task costs milliseconds
// on a busy machine. Nothing waits for a task, and nothing joins it at exit.

// Move-only, so a task can own what it works with (a channel end, a socket).
using Task = std::move_only_function<void()>;
using TaskErrorHandler = std::move_only_function<void(Error)>;

// Starts `work` on an idle pooled thread, or on a new one when none is idle.
// An exception escaping `work` becomes an Error handed to `on_error` (written
// to standard error without one), so a failing task never takes the process
// down. Fails when no idle thread is left and no new one can be made.
Status spawn_task(Task work, TaskErrorHandler on_error = {});

}  // namespace corvane

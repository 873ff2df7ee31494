#include "core/sync.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <memory>

namespace corvane {

void FairMutex::lock() {
  std::unique_lock guard(state_mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
}

bool FairMutex::try_lock() {
  std::lock_guard guard(state_mutex_);
  if (next_ticket_ != now_serving_) return false;
  ++next_ticket_;
  return true;
}

void FairMutex::unlock() {
  {
    std::lock_guard guard(state_mutex_);
    ++now_serving_;
  }
  // Every waiter checks whether the new turn is its own; waiters are few.
  turn_changed_.notify_all();
}

std::uint64_t FairMutex::queued() {
  std::lock_guard guard(state_mutex_);
  // The holder's ticket is the one being served.
  return next_ticket_ == now_serving_ ? 0 : next_ticket_ - now_serving_ - 1;
}

void FairSharedMutex::lock() {
  std::unique_lock guard(state_mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_changed_.wait(guard, [&] { return now_serving_ == ticket && active_readers_ == 0; });
  writer_active_ = true;
}

bool FairSharedMutex::try_lock() {
  std::lock_guard guard(state_mutex_);
  if (next_ticket_ != now_serving_ || active_readers_ != 0) return false;
  ++next_ticket_;
  writer_active_ = true;
  return true;
}

void FairSharedMutex::unlock() {
  {
    std::lock_guard guard(state_mutex_);
    writer_active_ = false;
    ++now_serving_;
  }
  turn_changed_.notify_all();
}

void FairSharedMutex::lock_shared() {
  {
    std::unique_lock guard(state_mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return now_serving_ == ticket; });
    ++active_readers_;
    ++now_serving_;
  }
  // The next in line may be a reader that can join now.
  turn_changed_.notify_all();
}

bool FairSharedMutex::try_lock_shared() {
  std::lock_guard guard(state_mutex_);
  // Equal counters mean nobody is queued and no writer holds the lock.
  if (next_ticket_ != now_serving_) return false;
  ++next_ticket_;
  ++now_serving_;
  ++active_readers_;
  return true;
}

void FairSharedMutex::unlock_shared() {
  bool last_reader = false;
  {
    std::lock_guard guard(state_mutex_);
    last_reader = --active_readers_ == 0;
  }
  if (last_reader) turn_changed_.notify_all();
}

std::uint64_t FairSharedMutex::queued() {
  std::lock_guard guard(state_mutex_);
  // Admitted readers have moved the counter on; only a writer still holds
  // the ticket being served.
  return next_ticket_ - now_serving_ - (writer_active_ ? 1 : 0);
}

namespace {

Error describe(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& caught) {
    return Error::message(caught.what());
  } catch (...) {
    return Error::message("task ended with an unknown exception");
  }
}

struct PooledTask {
  Task work;
  TaskErrorHandler on_error;
  // Taken once: by the thread that runs the task, or by spawn_task when it
  // reports the task as not started. GLib queues a task even when it cannot
  // make a thread for it, and a thread that comes free later takes it.
  std::atomic<bool> claimed{false};

  bool claim() { return !claimed.exchange(true, std::memory_order_acq_rel); }

  // GLib's thread is a C frame: nothing may escape from here.
  void run() noexcept {
    if (!claim()) return;  // answered as not started
    std::exception_ptr escaped;
    try {
      work();
    } catch (...) {
      escaped = std::current_exception();
    }
    if (!escaped) return;
    try {
      Error error = describe(escaped);
      if (on_error) {
        on_error(std::move(error));
      } else {
        std::cerr << "task failed: " << error.to_string() << '\n';
      }
    } catch (...) {
      std::cerr << "task failed, and so did reporting it\n";
    }
  }
};

// What the pool holds for each task: a share of it, so that spawn_task can
// still claim a task that GLib took although it refused the push.
struct QueuedTask {
  std::shared_ptr<PooledTask> task;
  // GLib hands this to its thread through futexes that ThreadSanitizer
  // cannot see; this release/acquire pair shows it the hand-over.
  std::atomic<bool> handed_over{false};
};

// GLib's shared threads, without a cap: a push finds an idle thread or gets a
// new one, never a queue behind a busy task.
GThreadPool* task_threads() {
  // Never freed: tasks still running at exit keep using it.
  static GThreadPool* const threads = g_thread_pool_new(
      [](gpointer queued, gpointer) {
        std::unique_ptr<QueuedTask> share(static_cast<QueuedTask*>(queued));
        (void)share->handed_over.load(std::memory_order_acquire);
        share->task->run();
      },
      nullptr, -1, FALSE, nullptr);
  return threads;
}

}  // namespace

Status spawn_task(Task work, TaskErrorHandler on_error) {
  auto task = std::make_shared<PooledTask>(std::move(work), std::move(on_error));
  auto* share = new QueuedTask{task};
  share->handed_over.store(true, std::memory_order_release);
  GError* refused = nullptr;
  if (g_thread_pool_push(task_threads(), share, &refused)) return {};
  Error error = Error::message(refused != nullptr ? refused->message : "cannot start a task");
  g_clear_error(&refused);
  // A thread that came free meanwhile may have taken the task: then it runs.
  if (!task->claim()) return {};
  // Never to run: what the work holds goes now, not when a thread drops it.
  task->work = nullptr;
  task->on_error = nullptr;
  return fail(std::move(error));
}

}  // namespace corvane

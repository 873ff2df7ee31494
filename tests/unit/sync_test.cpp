#include "core/sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only ever reached when something hangs; never a measure of speed.
constexpr auto kHangLimit = 30s;

// Events in the order threads recorded them; tests wait on its length to hand
// over between threads instead of sleeping.
class EventLog {
 public:
  void record(std::string event) {
    {
      std::lock_guard guard(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  bool wait_for_count(std::size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, kHangLimit, [&] { return events_.size() >= count; });
  }

  std::vector<std::string> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

template <typename Lock>
bool wait_until_queued(Lock& lock, std::uint64_t count) {
  const auto deadline = Clock::now() + kHangLimit;
  while (lock.queued() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(FairSharedMutex, WaitingWriterHoldsBackLaterReaders) {
  FairSharedMutex lock;
  EventLog log;

  lock.lock_shared();
  log.record("reader 1 in");

  std::jthread writer([&] {
    std::unique_lock hold(lock);
    log.record("writer in");
    log.record("writer out");
  });
  ASSERT_TRUE(wait_until_queued(lock, 1));

  std::jthread late_reader([&] {
    std::shared_lock hold(lock);
    log.record("reader 2 in");
  });
  // On failure go on, so the lock is released and the threads can end.
  EXPECT_TRUE(wait_until_queued(lock, 2));

  // A reader-preferring lock would have let reader 2 in beside reader 1.
  log.record("reader 1 out");
  lock.unlock_shared();

  ASSERT_TRUE(log.wait_for_count(5));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"reader 1 in", "reader 1 out", "writer in",
                                                    "writer out", "reader 2 in"}));
}

TEST(FairSharedMutex, ReadersShare) {
  FairSharedMutex lock;
  EventLog log;

  // Readers queued together behind a writer come in together: each waits
  // inside the lock until the other is in too, which only sharing allows.
  lock.lock();
  std::vector<std::jthread> readers;
  for (int index = 0; index < 2; ++index) {
    readers.emplace_back([&] {
      std::shared_lock hold(lock);
      log.record("reader in");
      log.wait_for_count(2);
    });
  }
  EXPECT_TRUE(wait_until_queued(lock, 2));
  lock.unlock();
  ASSERT_TRUE(log.wait_for_count(2));

  // A reader arriving while readers hold the lock and nobody waits joins them.
  std::shared_lock first(lock);
  std::jthread joining([&] {
    std::shared_lock hold(lock);
    log.record("joined");
  });
  EXPECT_TRUE(log.wait_for_count(3));
}

TEST(FairSharedMutex, TryLockRespectsTheQueue) {
  FairSharedMutex lock;
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_TRUE(lock.try_lock_shared()) << "readers share";
  EXPECT_FALSE(lock.try_lock()) << "readers hold the lock";

  std::jthread writer([&] { std::unique_lock hold(lock); });
  ASSERT_TRUE(wait_until_queued(lock, 1));
  EXPECT_FALSE(lock.try_lock_shared()) << "a waiting writer goes first";

  lock.unlock_shared();
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared()) << "a writer holds the lock";
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

// Writers keep two counters equal only while they hold the lock; a reader
// that ever sees them differ was let in beside a writer. Run under
// ThreadSanitizer, this also shows the lock orders memory.
TEST(FairSharedMutex, ExcludesWritersFromEveryone) {
  FairSharedMutex lock;
  long first = 0;
  long second = 0;
  bool torn = false;
  constexpr int kRounds = 2000;
  {
    std::vector<std::jthread> threads;
    for (int index = 0; index < 3; ++index) {
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          std::unique_lock hold(lock);
          ++first;
          std::this_thread::yield();
          ++second;
        }
      });
      threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          std::shared_lock hold(lock);
          if (first != second) {
            hold.unlock();
            std::unique_lock note(lock);
            torn = true;
          }
        }
      });
    }
  }
  EXPECT_FALSE(torn);
  EXPECT_EQ(first, 3 * kRounds);
  EXPECT_EQ(second, 3 * kRounds);
}

TEST(FairMutex, ServesWaitersInArrivalOrder) {
  FairMutex lock;
  EventLog log;
  const std::vector<std::string> names{"first", "second", "third"};

  lock.lock();
  std::vector<std::jthread> waiters;
  for (std::size_t index = 0; index < names.size(); ++index) {
    waiters.emplace_back([&, index] {
      std::unique_lock hold(lock);
      log.record(names[index]);
    });
    EXPECT_TRUE(wait_until_queued(lock, index + 1));
  }
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();

  ASSERT_TRUE(log.wait_for_count(names.size()));
  EXPECT_EQ(log.events(), names);
  waiters.clear();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(OneShot, DeliversOneValue) {
  auto [sender, receiver] = make_one_shot<std::string>();
  EXPECT_EQ(receiver.poll().status, ReceiveStatus::timed_out) << "nothing sent yet";

  std::jthread sending([sender = std::move(sender)]() mutable { std::move(sender).send("code"); });
  auto received = receiver.wait_until(Clock::now() + kHangLimit);
  ASSERT_EQ(received.status, ReceiveStatus::value);
  EXPECT_EQ(received.value, "code");
  EXPECT_EQ(receiver.poll().status, ReceiveStatus::closed) << "the value is taken once";
}

TEST(OneShot, ChannelWithoutPayload) {
  struct Cancel {};
  auto [void_sender, void_receiver] = make_one_shot<void>();
  std::move(void_sender).send();
  EXPECT_EQ(void_receiver.poll().status, ReceiveStatus::value);

  auto [empty_sender, empty_receiver] = make_one_shot<Cancel>();
  std::move(empty_sender).send(Cancel{});
  EXPECT_EQ(empty_receiver.wait_until(Clock::now()).status, ReceiveStatus::value);
}

TEST(OneShot, DroppedSenderClosesTheChannel) {
  auto [sender, receiver] = make_one_shot<void>();
  std::jthread dropping([sender = std::move(sender)] {});
  EXPECT_EQ(receiver.wait_until(Clock::now() + kHangLimit).status, ReceiveStatus::closed);

  // Overwriting a sender drops it as well.
  auto [replaced, replaced_receiver] = make_one_shot<void>();
  auto [other, other_receiver] = make_one_shot<void>();
  replaced = std::move(other);
  EXPECT_EQ(replaced_receiver.poll().status, ReceiveStatus::closed);
  EXPECT_EQ(other_receiver.poll().status, ReceiveStatus::timed_out);
}

TEST(OneShot, WaitEndsAtTheDeadline) {
  auto [sender, receiver] = make_one_shot<int>();
  EXPECT_EQ(receiver.wait_until(Clock::now() + 10ms).status, ReceiveStatus::timed_out);
  std::move(sender).send(7);
  auto received = receiver.wait_until(Clock::now() - 1s);
  ASSERT_EQ(received.status, ReceiveStatus::value) << "a value already there beats any deadline";
  EXPECT_EQ(received.value, 7);
}

TEST(OneShot, SenderKnowsItsChannel) {
  auto [sender, receiver] = make_one_shot<void>();
  auto [stranger, stranger_receiver] = make_one_shot<void>();
  std::optional<OneShotSender<void>> slot(std::move(sender));
  EXPECT_TRUE(same_channel(*slot, receiver)) << "identity survives a move";
  EXPECT_FALSE(same_channel(stranger, receiver));
  EXPECT_FALSE(same_channel(sender, receiver)) << "a moved-from sender belongs to no channel";
}

TEST(SpawnTask, RunsWorkAndReportsEscapedExceptions) {
  auto [done, done_receiver] = make_one_shot<void>();
  ASSERT_TRUE(spawn_task([done = std::move(done)]() mutable { std::move(done).send(); }));
  EXPECT_EQ(done_receiver.wait_until(Clock::now() + kHangLimit).status, ReceiveStatus::value);

  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[] { throw 42; }, "task ended with an unknown exception"},
  };
  for (const auto& [work, message] : cases) {
    SCOPED_TRACE(message);
    auto [reported, reported_receiver] = make_one_shot<Error>();
    ASSERT_TRUE(spawn_task(work, [reported = std::move(reported)](Error error) mutable {
      std::move(reported).send(std::move(error));
    }));
    auto received = reported_receiver.wait_until(Clock::now() + kHangLimit);
    ASSERT_EQ(received.status, ReceiveStatus::value);
    EXPECT_EQ(received.value->to_string(), message);
  }
}

// Tasks that each wait until all of them run: they finish only if none waits
// for a thread that another holds.
TEST(SpawnTask, BusyTasksNeverHoldUpNewOnes) {
  auto [release, released] = make_one_shot<void>();
  // Shared: a task may still be leaving record() when the test is done.
  auto log = std::make_shared<EventLog>();
  ASSERT_TRUE(spawn_task([log, released = std::move(released)]() mutable {
    log->record("long task waiting");
    (void)released.wait_until(Clock::now() + kHangLimit);
    log->record("long task done");
  }));
  ASSERT_TRUE(log->wait_for_count(1));

  constexpr std::size_t kTogether = 32;
  for (std::size_t index = 0; index < kTogether; ++index) {
    ASSERT_TRUE(spawn_task([log] {
      log->record("in");
      log->wait_for_count(1 + kTogether);
      log->record("out");
    }));
  }
  ASSERT_TRUE(log->wait_for_count(1 + 2 * kTogether)) << "every task ran beside the long one";
  std::move(release).send();
  ASSERT_TRUE(log->wait_for_count(2 + 2 * kTogether));
  EXPECT_EQ(log->events().back(), "long task done");
}

TEST(SpawnTask, ReusesThreads) {
  constexpr int kTasks = 50;
  std::set<pid_t> threads;
  for (int index = 0; index < kTasks; ++index) {
    auto [ran_on, ran_on_receiver] = make_one_shot<pid_t>();
    ASSERT_TRUE(spawn_task([ran_on = std::move(ran_on)]() mutable { std::move(ran_on).send(::gettid()); }));
    auto received = ran_on_receiver.wait_until(Clock::now() + kHangLimit);
    ASSERT_EQ(received.status, ReceiveStatus::value);
    threads.insert(*received.value);
  }
  // A thread per task would give as many thread ids as tasks.
  EXPECT_LT(threads.size(), static_cast<std::size_t>(kTasks));
}


// From now on this process cannot start another thread, until the limit is
// lifted. The limit counts the processes of the real user, which root is
// exempt from: root takes nobody's.
class ThreadBan {
 public:
  bool impose() {
    if (::getuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      return false;
    if (::getrlimit(RLIMIT_NPROC, &before_) != 0) return false;
    rlimit none = before_;
    none.rlim_cur = 0;
    return ::setrlimit(RLIMIT_NPROC, &none) == 0;
  }
  // The leak check at exit needs a thread of its own.
  [[noreturn]] void lift_and_exit(int status, const char* why = nullptr) {
    if (why != nullptr) std::fprintf(stderr, "%s\n", why);
    (void)::setrlimit(RLIMIT_NPROC, &before_);
    std::exit(status);
  }

 private:
  rlimit before_{};
};

// GLib queues a task even when it cannot start a thread for it, and the next
// pool thread to come free takes it from the queue. The refused call has been
// answered by then, so that task must never run.
void refuse_a_task_while_a_thread_is_busy() {
  ThreadBan ban;
  auto [release, released] = make_one_shot<void>();
  auto [started, started_receiver] = make_one_shot<void>();
  if (!spawn_task([started = std::move(started), released = std::move(released)]() mutable {
        std::move(started).send();
        (void)released.wait_until(Clock::now() + kHangLimit);
      }) ||
      started_receiver.wait_until(Clock::now() + kHangLimit).status != ReceiveStatus::value)
    ban.lift_and_exit(1, "the busy task did not start");
  if (!ban.impose()) ban.lift_and_exit(1, "cannot limit the number of threads");

  auto refused_ran = std::make_shared<std::atomic<bool>>(false);
  auto refused = spawn_task([refused_ran] { refused_ran->store(true); });
  if (refused) ban.lift_and_exit(1, "a task started without a thread for it");
  std::fprintf(stderr, "refused: %s\n", refused.error().to_string().c_str());

  // Now only the busy thread can take tasks, in the order they were queued:
  // when one of ours runs, whatever was queued before it has had its turn.
  std::move(release).send();
  auto [later, later_receiver] = make_one_shot<void>();
  auto later_task = [later = std::make_shared<OneShotSender<void>>(std::move(later))] {
    std::move(*later).send();
  };
  const auto deadline = Clock::now() + kHangLimit;
  while (!spawn_task(later_task)) {
    if (Clock::now() > deadline) ban.lift_and_exit(1, "the busy thread never took another task");
    std::this_thread::sleep_for(1ms);
  }
  if (later_receiver.wait_until(deadline).status != ReceiveStatus::value)
    ban.lift_and_exit(1, "the later task never ran");
  if (refused_ran->load()) ban.lift_and_exit(1, "the refused task ran after all");
  ban.lift_and_exit(0);
}

// Runs in a fresh process: it takes the process's last thread.
TEST(SpawnTaskDeathTest, ARefusedTaskNeverRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a hang ends as a signal, not as the expected exit
        refuse_a_task_while_a_thread_is_busy();
      },
      testing::ExitedWithCode(0), "refused: .+");
}

}  // namespace
}  // namespace corvane

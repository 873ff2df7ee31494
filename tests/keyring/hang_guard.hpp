#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/sync.hpp"

namespace corvane {

// Runs a store call on a task of its own, so a call that hangs fails the
// test instead of holding up the run. The default bound is far above the
// store's time limits in these tests but below D-Bus's own 25 s call
// time-out, which would otherwise end the call with an error and hide a store
// that never gives up by itself.
template <typename Outcome>
Received<Outcome> with_hang_guard(std::function<Outcome()> call,
                                  std::chrono::steady_clock::duration bound = std::chrono::seconds(20)) {
  auto [sender, receiver] = make_one_shot<Outcome>();
  auto spawned = spawn_task([call = std::move(call), sender = std::move(sender)]() mutable {
    std::move(sender).send(call());
  });
  EXPECT_TRUE(spawned);
  return receiver.wait_until(std::chrono::steady_clock::now() + bound);
}

}  // namespace corvane

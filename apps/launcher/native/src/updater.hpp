#pragma once

#include <optional>
#include <string>

#include "core/sync.hpp"

namespace corvane {

// An update found by the last check, kept for the install that may follow.
struct PendingUpdate {
  std::string version;
};

// The self-update state; the lock is held across a whole check and a whole install.
struct LauncherUpdater {
  FairMutex pending_lock;
  std::optional<PendingUpdate> pending_update;
};

}  // namespace corvane

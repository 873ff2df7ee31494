#pragma once

// The bodies of the `install_game`, `installed` and `launch_game` commands,
// apart from the dispatcher that reads their arguments and answers the page.

#include <sys/types.h>

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "install/game_download.hpp"
#include "launcher.hpp"
#include "platform/process.hpp"

namespace corvane {

// The account check of the API client ("Sign in to continue" when signed
// out); called with the read lock of `api_lock` held.
using SessionCheck = std::function<Status()>;

// The installed games as an array of {"slug", "playable"} objects. The read
// lock is held for the sign-in check only.
Result<nlohmann::ordered_json> installed_command(Launcher& launcher, const SessionCheck& require_session);

// Downloads, checks and unpacks one game. Holds the read lock for the whole
// install and the install lock after it, so installs run one at a time.
Status install_game_command(Launcher& launcher, const std::string& id, const ProgressSink& progress,
                            const DownloadLimits& limits = {});

// Checks the id and the sign-in, then launches; the caller holds the read lock.
Result<pid_t> start_game(Launcher& launcher, std::string_view id, const SessionCheck& require_session,
                         const ProcessStarter& start = start_process);

// Holds the read lock until the game process and its waiter have started.
Status launch_game_command(Launcher& launcher, std::string_view id, const SessionCheck& require_session,
                           const ProcessStarter& start = start_process);

}  // namespace corvane

#pragma once

// Starting programs that outlive the launcher (the games).

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace corvane {

// Starts `program` with no arguments in `working_folder`, with the launcher's
// environment and standard streams. A program the system cannot execute fails
// here with the system's error (posix_spawn reports a failed exec itself).
Result<pid_t> start_process(const std::filesystem::path& program,
                            const std::filesystem::path& working_folder);

// Lets a caller of start_process be tested with a stand-in.
using ProcessStarter =
    std::function<Result<pid_t>(const std::filesystem::path& program,
                                const std::filesystem::path& working_folder)>;

// Starts a detached thread that waits for the child `pid` to end and reaps it;
// it reports nothing. Fails only when no thread can be made.
Status start_waiter(pid_t pid);

}  // namespace corvane

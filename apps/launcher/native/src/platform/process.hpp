#pragma once

// Starting programs that outlive the launcher (the games).

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace corvane {

// A program file already open: the file is started from the descriptor, so
// whatever happens to its path meanwhile does not change what runs.
struct OpenProgram {
  int descriptor;
  std::filesystem::path name;  // the path it was opened by; the program's argv[0]
};

// Starts `program` with no arguments in `working_folder`, with the launcher's
// environment and standard streams. A program the system cannot execute, or
// a working folder it cannot enter, fails here with the system's error.
Result<pid_t> start_process(const OpenProgram& program, const std::filesystem::path& working_folder);

// Lets a caller of start_process be tested with a stand-in.
using ProcessStarter =
    std::function<Result<pid_t>(const OpenProgram& program, const std::filesystem::path& working_folder)>;

// Starts a detached thread that waits for the child `pid` to end and reaps it;
// it reports nothing. Fails only when no thread can be made.
Status start_waiter(pid_t pid);

}  // namespace corvane

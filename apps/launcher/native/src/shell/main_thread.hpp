#pragma once

#include <functional>

namespace corvane::shell {

// Runs `work` on the main loop. Callable from any thread; work posted from one
// thread runs in the order it was posted.
void run_on_main_thread(std::function<void()> work);

}  // namespace corvane::shell

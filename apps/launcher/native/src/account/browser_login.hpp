#pragma once

// Browser sign-in: the platform's authorisation page opens in the player's
// browser, which comes back to a one-time listener on 127.0.0.1 with a code;
// the launcher exchanges it, with a verifier only it knows, for a session on a
// fresh API client and puts that client in place.

#include <chrono>
#include <functional>

#include "core/error.hpp"
#include "launcher.hpp"
#include "platform/browser_opener.hpp"
#include "shell/window_control.hpp"

namespace corvane {

struct SignInLimits {
  // From the moment the browser was asked to open the page until the
  // account check after the exchange.
  std::chrono::milliseconds whole_wait = std::chrono::seconds(300);
  // For one connection to deliver its callback, from its acceptance.
  std::chrono::milliseconds per_connection = std::chrono::seconds(2);
};

// Hands work to the thread that owns the window (the shell's main loop).
using MainThreadRunner = std::function<void(std::function<void()>)>;

struct SignInServices {
  BrowserOpener& browser;
  MainThreadRunner run_on_main_thread;
  SignInLimits limits;
};

// Runs one browser sign-in to its end. Succeeds when the player is signed in
// and also when the sign-in was cancelled; fails with "Sign-in already in
// progress" while another one runs. `window` is only touched through
// `run_on_main_thread`, to bring it forward once signed in.
Status browser_sign_in(Launcher& launcher, shell::WindowControl& window, const SignInServices& services);

// Stops the running sign-in, if any.
void cancel_sign_in(Launcher& launcher);

}  // namespace corvane

#pragma once

#include "core/error.hpp"
#include "launcher.hpp"

namespace corvane {

// Forgets the saved sign-in, puts a client without cookies in place and then
// tells the platform, with the old session, that it is over. Signed out
// locally whatever the platform answers.
Status sign_out(Launcher& launcher);

}  // namespace corvane

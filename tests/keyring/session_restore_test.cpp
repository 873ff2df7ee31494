// Start-up against a real keyring and the local platform: a saved sign-in
// brings the player back; a damaged one starts signed out.
#include <gtest/gtest.h>

#include <future>

#include "account/session_vault.hpp"
#include "commands.hpp"
#include "core/account_key.hpp"
#include "platform/libsecret_store.hpp"
#include "platform_stub.hpp"
#include "startup.hpp"
#include "support/null_window.hpp"

namespace corvane {
namespace {

using nlohmann::json;


// Runs the launcher's own setup against the platform at `origin` with a libsecret-backed store,
// then dispatches the "session" command and blocks on the promise until that command hands its
// answer to the callback, whether that happens before dispatch returns or later from another
// thread.
shell::CommandAnswer session_after_start(const std::string& origin) {
  shell::StateRegistry state;
  auto started = run_setup(state, origin, std::make_shared<LibsecretStore>());
  EXPECT_TRUE(started) << started.error().to_string();
  testing::NullWindow window;
  shell::CallContext call{state, window, nullptr, [] {}};
  std::promise<shell::CommandAnswer> answered;
  // The expectation checks only that the command name was known; the answer itself, value or
  // error, is what the function returns.
  EXPECT_TRUE(dispatch_command("session", json::object(), call,
                               [&](shell::CommandAnswer answer) { answered.set_value(std::move(answer)); }));
  return answered.get_future().get();
}

// Views the string's characters as bytes without copying, so the span is valid only while `text`
// lives; the temporary string built for the damaged save lives until that `save` call returns.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SavedSignIn, RestoresThePlayerAtStartAndADamagedOneStartsSignedOut) {
  stub::PlatformStub platform;
  ASSERT_TRUE(platform.start());
  std::string cookie = platform.create_session();  // "corvane_session=TOKEN"
  std::string blob = json::array({{{"raw_cookie", cookie + "; HttpOnly; SameSite=Lax; Path=/"},
                                   {"path", {"/", true}},
                                   {"domain", {{"HostOnly", "127.0.0.1"}}},
                                   {"expires", "SessionEnd"}}})
                         .dump();
  auto origin = Url::parse(platform.origin());
  // The vault is keyed by the account key of the same origin that start-up is given, so start-up
  // reads exactly the entry saved here.
  SessionVault vault(account_key(*origin), std::make_shared<LibsecretStore>());
  ASSERT_TRUE(vault.save(bytes_of(blob)));

  auto signed_in = session_after_start(platform.origin());
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_TRUE(signed_in->is_object());
  EXPECT_EQ(signed_in->at("image"), nullptr);  // a data: avatar is not shown
  EXPECT_FALSE(signed_in->at("email").get<std::string>().empty());

  // Overwrites that same entry with a cookie whose raw_cookie is a number instead of a string;
  // start-up must still succeed and answer null, meaning signed out.
  ASSERT_TRUE(vault.save(bytes_of("[{\"raw_cookie\": 1}]")));
  auto signed_out = session_after_start(platform.origin());
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ(*signed_out, nullptr);
  // Removes the entry so the real keyring keeps no test data after the run.
  ASSERT_TRUE(vault.clear());
}

}  // namespace
}  // namespace corvane

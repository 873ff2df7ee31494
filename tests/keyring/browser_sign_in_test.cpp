// The whole sign-in road with real parts: the stand-in browser opened through
// xdg-open, the local platform, the keyring; then a fresh start restores it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "commands.hpp"
#include "platform/libsecret_store.hpp"
#include "platform_stub.hpp"
#include "startup.hpp"
#include "support/null_window.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// Each instance is a fresh launcher start through run_setup with the real keyring store; two
// instances share nothing but the keyring and the platform.
class Started {
 public:
  explicit Started(const std::string& origin) {
    auto setup = run_setup(state_, origin, std::make_shared<LibsecretStore>());
    EXPECT_TRUE(setup) << setup.error().to_string();
  }

  // Blocks until the answer callback has run, so the local promise never outlives the call.
  shell::CommandAnswer call(std::string_view name) {
    shell::CallContext context{state_, window_, nullptr, [] {}};
    std::promise<shell::CommandAnswer> answered;
    EXPECT_TRUE(dispatch_command(name, json::object(), context,
                                 [&](shell::CommandAnswer answer) { answered.set_value(std::move(answer)); }));
    return answered.get_future().get();
  }

 private:
  shell::StateRegistry state_;
  testing::NullWindow window_;
};

TEST(BrowserSignIn, SignsInThroughTheBrowserAndSurvivesARestart) {
  setenv("BROWSER", CORVANE_STAND_IN_BROWSER, 1);
  stub::PlatformStub platform;
  ASSERT_TRUE(platform.start());

  {
    Started launcher(platform.origin());
    EXPECT_EQ(launcher.call("session").value(), nullptr);
    auto signed_in = launcher.call("browser_sign_in");
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(*signed_in, nullptr);
    auto user = launcher.call("session");
    ASSERT_TRUE(user && user->is_object()) << (user ? user->dump() : user.error());
  }

  // The first launcher is gone with its block, so this session can only come from what the keyring
  // kept.
  Started restarted(platform.origin());
  auto user = restarted.call("session");
  ASSERT_TRUE(user && user->is_object()) << (user ? user->dump() : user.error());

  ASSERT_EQ(restarted.call("sign_out").value(), nullptr);
  // A new start finding no session shows that sign_out cleared what the keyring held.
  Started after_sign_out(platform.origin());
  EXPECT_EQ(after_sign_out.call("session").value(), nullptr);
}

}  // namespace
}  // namespace corvane

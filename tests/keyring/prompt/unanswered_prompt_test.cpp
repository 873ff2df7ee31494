// Runs on a private session bus of its own, where the stub is the secret
// service: it decides what the keyring's prompt does.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "account/session_vault.hpp"
#include "keyring/hang_guard.hpp"
#include "keyring/prompt/secret_service_stub.hpp"
#include "platform/libsecret_store.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A save holds every account command behind it, so it must end at its
// deadline however the prompt in front of the new item behaves; what the
// service answers after that must not reach the finished call.
TEST(KeyringPrompt, SaveEndsAtItsDeadlineWhateverThePromptDoes) {
  auto stub = SecretServiceStub::start();
  ASSERT_TRUE(stub) << stub.error().to_string();
  constexpr auto limit = 2s;
  SessionVault vault("prompted", std::make_shared<LibsecretStore>(SecretStoreTimeLimits{.write = limit}));

  struct Row {
    std::string name;
    PromptBehaviour behaviour;
    bool saved;
  };
  // The answered prompt comes last: the store still works after the late
  // answers of the others.
  const std::vector<Row> rows{
      {"Dismiss answered, Completed never sent", PromptBehaviour::never_completes, false},
      {"Dismiss never answered", PromptBehaviour::ignores_dismiss, false},
      {"Prompt never answered", PromptBehaviour::never_answers, false},
      {"the player answers", PromptBehaviour::completes, true},
  };
  for (const auto& [name, behaviour, saved] : rows) {
    SCOPED_TRACE(name);
    (*stub)->set_prompt_behaviour(behaviour);
    const int prompts_before = (*stub)->prompts_requested();
    auto outcome = with_hang_guard<Status>([&vault] { return vault.save(SecretBytes{'b', 'l', 'o', 'b'}); },
                                           limit + 3s);
    (*stub)->answer_late();
    if (outcome.status != ReceiveStatus::value) {
      ADD_FAILURE() << "save() did not end by its deadline";
      continue;
    }
    EXPECT_GT((*stub)->prompts_requested(), prompts_before) << "the save never reached the prompt";
    if (saved) {
      EXPECT_TRUE(*outcome.value) << outcome.value->error().to_string();
    } else {
      ASSERT_FALSE(*outcome.value);
      EXPECT_EQ(outcome.value->error().to_string(), "The secret service did not answer within 2000 ms");
    }
  }
}

}  // namespace
}  // namespace corvane

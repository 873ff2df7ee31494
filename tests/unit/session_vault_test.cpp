/*
 * Tests SessionVault over an in-memory secret store. Every failure reaches the caller as only the
 * store's message. Saves keep one item under the session service name, keyed by the account, and
 * each save replaces the previous value.
 */
#include "account/session_vault.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/memory_secret_store.hpp"

namespace corvane {
namespace {

const std::string kAccount(64, 'a');

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Callers put their own context in front ("Cannot save launcher sign-in"),
// so the vault hands on the store's message and nothing else.
TEST(SessionVault, FailuresAreTheStoresMessage) {
  auto store = std::make_shared<MemorySecretStore>();
  SessionVault vault(kAccount, store);
  // From here every store call fails with this message until fail_with(std::nullopt) clears it.
  store->fail_with("The keyring is locked");

  auto saved = vault.save(bytes_of("[]"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), std::vector<std::string>{"The keyring is locked"});
  auto loaded = vault.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(), "The keyring is locked");
  auto cleared = vault.clear();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().to_string(), "The keyring is locked");

  store->fail_with(std::nullopt);
  EXPECT_TRUE(vault.save(bytes_of("[]")));
}

TEST(SessionVault, KeepsItsItemUnderTheSessionService) {
  auto store = std::make_shared<MemorySecretStore>();
  SessionVault vault(kAccount, store);
  ASSERT_TRUE(vault.save(bytes_of("first")));
  // The second save overwrites the first item instead of adding another.
  ASSERT_TRUE(vault.save(bytes_of("second")));

  auto item = store->find("games.corv.launcher.session", kAccount);
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, std::optional(bytes_of("second")));
}

}  // namespace
}  // namespace corvane

// Runs inside with-private-keyring: a private session bus with an unlocked
// throwaway keyring, so every item written here disappears with the run.

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "account/session_vault.hpp"
#include "core/sync.hpp"
#include "keyring/hang_guard.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/memory_secret_store.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kService = "games.corv.launcher.test";

SecretBytes bytes_of(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

// What a lookup found; a failed lookup fails the test with the store's message.
std::optional<SecretBytes> found(Result<std::optional<SecretBytes>> result) {
  if (!result) {
    ADD_FAILURE() << "lookup failed: " << result.error().to_string();
    return std::nullopt;
  }
  return *result;
}

struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One method call on the private session bus, straight through GDBus.
Result<VariantPtr> call_bus(const char* name, const char* path, const char* interface,
                            const char* method, GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GVariant* reply = nullptr;
  if (bus != nullptr) {
    reply = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1,
                                        nullptr, &error);
    g_object_unref(bus);
  }
  if (reply == nullptr) {
    Error failure = Error::message(error->message);
    g_error_free(error);
    return fail(std::move(failure));
  }
  return VariantPtr(reply);
}

// Items of one service and account, counted by asking the secret service
// itself: through the store, one item and two look the same.
std::size_t count_keyring_items(std::string_view service, std::string_view account) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", std::string(service).c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", std::string(account).c_str());
  auto reply = call_bus("org.freedesktop.secrets", "/org/freedesktop/secrets",
                        "org.freedesktop.Secret.Service", "SearchItems",
                        g_variant_new("(a{ss})", &attributes), "(aoao)");
  if (!reply) {
    ADD_FAILURE() << "counting items: " << reply.error().to_string();
    return 0;
  }
  VariantPtr unlocked(g_variant_get_child_value(reply->get(), 0));
  VariantPtr locked(g_variant_get_child_value(reply->get(), 1));
  return g_variant_n_children(unlocked.get()) + g_variant_n_children(locked.get());
}

struct StoreKind {
  std::string name;
  std::function<std::shared_ptr<SecretStore>()> make;
  std::function<std::size_t(SecretStore&, std::string_view, std::string_view)> count_items;
};

void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

std::vector<StoreKind> store_kinds() {
  return {
      {"libsecret", [] { return std::make_shared<LibsecretStore>(); },
       [](SecretStore&, std::string_view service, std::string_view account) {
         return count_keyring_items(service, account);
       }},
      {"memory", [] { return std::make_shared<MemorySecretStore>(); },
       // A map holds one item per key at most.
       [](SecretStore& store, std::string_view service, std::string_view account) {
         auto found = store.find(service, account);
         return found && *found ? 1u : 0u;
       }},
  };
}

// The keyring outlives each test, so every test works on accounts of its own.
class SecretStoreContract : public testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override { store_ = GetParam().make(); }

  std::string account(std::string_view suffix = "") const {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->name()) + std::string(suffix);
  }
  SecretDeadline soon() const { return store_->write_deadline(); }

  std::shared_ptr<SecretStore> store_;
};

TEST_P(SecretStoreContract, FindsOnlyWhatWasAddedForThatAccount) {
  const auto first = account("-first");
  const auto second = account("-second");
  auto missing = store_->find(kService, first);
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(store_->add(kService, first, bytes_of("one"), soon()));
  ASSERT_TRUE(store_->add(kService, second, bytes_of("two"), soon()));
  EXPECT_EQ(found(store_->find(kService, first)), std::optional(bytes_of("one")));
  EXPECT_EQ(found(store_->find(kService, second)), std::optional(bytes_of("two")));
  EXPECT_EQ(found(store_->find("games.corv.launcher.other", first)), std::optional<SecretBytes>())
      << "the service is part of the address";
}

TEST_P(SecretStoreContract, AddUpdateRemoveKeepTheirKindsOfFailure) {
  const auto name = account();
  auto update_missing = store_->update(kService, name, bytes_of("x"), soon());
  ASSERT_FALSE(update_missing);
  EXPECT_EQ(update_missing.error().kind, SecretStoreErrorKind::NotFound);

  ASSERT_TRUE(store_->add(kService, name, bytes_of("first"), soon()));
  auto add_again = store_->add(kService, name, bytes_of("second"), soon());
  ASSERT_FALSE(add_again);
  EXPECT_EQ(add_again.error().kind, SecretStoreErrorKind::ItemExists);
  EXPECT_EQ(found(store_->find(kService, name)), std::optional(bytes_of("first")))
      << "a refused add leaves the item alone";

  ASSERT_TRUE(store_->update(kService, name, bytes_of("second"), soon()));
  EXPECT_EQ(found(store_->find(kService, name)), std::optional(bytes_of("second")));
  EXPECT_EQ(GetParam().count_items(*store_, kService, name), 1u);

  ASSERT_TRUE(store_->remove(kService, name, soon()));
  EXPECT_EQ(found(store_->find(kService, name)), std::optional<SecretBytes>());
  auto remove_again = store_->remove(kService, name, soon());
  ASSERT_FALSE(remove_again);
  EXPECT_EQ(remove_again.error().kind, SecretStoreErrorKind::NotFound);
}

TEST_P(SecretStoreContract, BinaryDataRoundTrips) {
  SecretBytes every_byte;
  for (int value = 255; value >= 0; --value) every_byte.push_back(static_cast<std::uint8_t>(value));
  const std::vector<std::pair<std::string, SecretBytes>> cases{
      {"NUL inside", {'a', 0, 'b', 0}},
      {"every byte value, high ones first", every_byte},
      {"invalid UTF-8", {0xC3, 0x28, 0xFF, 0xFE}},
      {"empty", {}},
  };
  for (const auto& [label, data] : cases) {
    SCOPED_TRACE(label);
    const auto name = account("-" + label);
    ASSERT_TRUE(store_->add(kService, name, data, soon()));
    EXPECT_EQ(found(store_->find(kService, name)), std::optional(data));
  }
}

TEST_P(SecretStoreContract, VaultSavesOverItsOwnItemOnly) {
  SessionVault vault(account("-vault"), store_);
  SessionVault other_origin(account("-other"), store_);

  ASSERT_TRUE(vault.save(bytes_of(R"([{"raw_cookie":"a=1"}])")));
  ASSERT_TRUE(vault.save(bytes_of("[]")));
  ASSERT_TRUE(other_origin.save(bytes_of("other")));

  EXPECT_EQ(found(vault.load()), std::optional(bytes_of("[]")));
  EXPECT_EQ(GetParam().count_items(*store_, SessionVault::service, vault.account), 1u);
  EXPECT_EQ(found(other_origin.load()), std::optional(bytes_of("other")));

  ASSERT_TRUE(vault.clear());
  EXPECT_EQ(found(vault.load()), std::optional<SecretBytes>());
  EXPECT_EQ(found(other_origin.load()), std::optional(bytes_of("other")));
}

TEST_P(SecretStoreContract, VaultWithNothingSaved) {
  SessionVault vault(account(), store_);
  EXPECT_EQ(found(vault.load()), std::optional<SecretBytes>());
  EXPECT_TRUE(vault.clear()) << "clearing a missing item counts as done";
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreContract, testing::ValuesIn(store_kinds()),
                         [](const testing::TestParamInfo<StoreKind>& row) { return row.param.name; });

// The pid of the process that owns the secret service's bus name.
Result<pid_t> secret_service_pid() {
  auto reply = CORVANE_TRY(call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                    g_variant_new("(s)", "org.freedesktop.secrets"), "(u)"));
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

Received<Result<std::optional<SecretBytes>>> find_with_hang_guard(std::shared_ptr<SecretStore> store,
                                                                 std::string account) {
  return with_hang_guard<Result<std::optional<SecretBytes>>>(
      [store, account] { return store->find(kService, account); });
}

// The daemon stopped stands for a keyring that does not answer: hung, or
// waiting for the player to type its password.
class StoppedSecretService {
 public:
  StoppedSecretService() {
    auto pid = secret_service_pid();
    EXPECT_TRUE(pid) << pid.error().to_string();
    if (pid && kill(*pid, SIGSTOP) == 0) pid_ = *pid;
  }
  ~StoppedSecretService() { resume(); }
  bool stopped() const { return pid_ > 0; }
  void resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

TEST(LibsecretStore, GivesUpOnAServiceThatDoesNotAnswer) {
  // Only the read's limit is short, as at start-up.
  auto store = std::make_shared<LibsecretStore>(SecretStoreTimeLimits{.read = 500ms});
  ASSERT_TRUE(store->add(kService, "hung", bytes_of("kept"), store->write_deadline()));
  StoppedSecretService service;
  ASSERT_TRUE(service.stopped());
  auto during = find_with_hang_guard(store, "hung");
  service.resume();

  ASSERT_EQ(during.status, ReceiveStatus::value) << "find() hung";
  ASSERT_FALSE(*during.value) << "a stopped service cannot have answered";
  std::cout << "error while stopped: " << during.value->error().to_string() << '\n';

  auto after = find_with_hang_guard(store, "hung");
  ASSERT_EQ(after.status, ReceiveStatus::value) << "find() hung";
  EXPECT_EQ(found(*after.value), std::optional(bytes_of("kept"))) << "the store recovers";
}

TEST(LibsecretStore, SaveAndClearWaitBeyondTheStartUpReadForThePlayer) {
  const SecretStoreTimeLimits limits{.read = 200ms, .write = 20s};
  SessionVault vault("slow-player", std::make_shared<LibsecretStore>(limits));
  const std::vector<std::pair<std::string, std::function<Status()>>> actions{
      {"save", [&] { return vault.save(bytes_of("blob")); }},
      {"clear", [&] { return vault.clear(); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    StoppedSecretService service;
    ASSERT_TRUE(service.stopped());
    auto acting = std::async(std::launch::async, action);
    // The player takes a while over the password: far longer than the read may.
    std::this_thread::sleep_for(limits.read * 4);
    service.resume();
    ASSERT_EQ(acting.wait_for(30s), std::future_status::ready);
    Status outcome = acting.get();
    EXPECT_TRUE(outcome) << outcome.error().to_string();
  }
  EXPECT_EQ(found(vault.load()), std::optional<SecretBytes>()) << "the clear did not happen";
}

TEST(LibsecretStore, GivesUpOnASaveThatNeverGetsAnAnswer) {
  SessionVault vault("never-answered", std::make_shared<LibsecretStore>(SecretStoreTimeLimits{.write = 1s}));
  StoppedSecretService service;
  ASSERT_TRUE(service.stopped());
  auto saved = with_hang_guard<Status>([&] { return vault.save(bytes_of("blob")); });
  service.resume();
  ASSERT_EQ(saved.status, ReceiveStatus::value) << "save() hung";
  ASSERT_FALSE(*saved.value);
  EXPECT_EQ(saved.value->error().to_string(), "The secret service did not answer within 1000 ms");
}

// Holds up the requests that open each call of the store, as a keyring does
// while the player reads its unlock prompt: the daemon is stopped as such a
// request goes out and woken `delay` later, so every call succeeds, slowly.
// The requests are seen on this process's own session bus connection, which
// the store shares, before they are sent.
class SlowSecretService {
 public:
  SlowSecretService(pid_t daemon, std::chrono::milliseconds delay)
      : daemon_(daemon), delay_(delay), waker_([this](std::stop_token stop) { wake_in_time(stop); }) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    filter_ = g_dbus_connection_add_filter(bus_, &SlowSecretService::hold_up, this, nullptr);
  }

  ~SlowSecretService() {
    if (bus_ != nullptr) {
      g_dbus_connection_remove_filter(bus_, filter_);
      g_object_unref(bus_);
    }
    waker_.request_stop();
    waker_.join();
    kill(daemon_, SIGCONT);
  }

  int held_up() {
    std::lock_guard guard(mutex_);
    return held_up_;
  }

 private:
  static GDBusMessage* hold_up(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    static constexpr std::string_view opening_requests[] = {"SearchItems", "CreateItem", "Delete"};
    const char* member = g_dbus_message_get_member(message);
    if (!incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        member != nullptr && std::ranges::find(opening_requests, member) != std::end(opening_requests)) {
      static_cast<SlowSecretService*>(self)->stop_daemon();
    }
    return message;
  }

  void stop_daemon() {
    {
      std::lock_guard guard(mutex_);
      kill(daemon_, SIGSTOP);
      wake_at_ = Clock::now() + delay_;
      ++held_up_;
    }
    changed_.notify_all();
  }

  void wake_in_time(std::stop_token stop) {
    std::unique_lock guard(mutex_);
    while (!stop.stop_requested()) {
      if (!wake_at_) {
        changed_.wait(guard, stop, [this] { return wake_at_.has_value(); });
      } else if (!changed_.wait_until(guard, stop, *wake_at_, [] { return false; })) {
        kill(daemon_, SIGCONT);
        wake_at_.reset();
      }
    }
  }

  pid_t daemon_;
  std::chrono::milliseconds delay_;
  GDBusConnection* bus_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Clock::time_point> wake_at_;
  int held_up_ = 0;
  std::jthread waker_;
};

// A save is several calls of the keyring, all made while every other command
// waits for the sign-in to finish: the time limit bounds the whole save, or
// a keyring that answers each call just in time holds them for a multiple of it.
TEST(LibsecretStore, SaveAndClearEndByOneDeadline) {
  constexpr auto limit = 2s;
  SessionVault vault("one-deadline", std::make_shared<LibsecretStore>(SecretStoreTimeLimits{.write = limit}));
  ASSERT_TRUE(vault.save(bytes_of("first"))) << "the save below replaces an item";
  auto daemon = secret_service_pid();
  ASSERT_TRUE(daemon) << daemon.error().to_string();

  const std::vector<std::pair<std::string, std::function<Status()>>> actions{
      {"save", [&] { return vault.save(bytes_of("second")); }},
      {"clear", [&] { return vault.clear(); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // Each call alone stays well inside the limit; two of them do not.
    SlowSecretService service(*daemon, limit * 6 / 10);
    auto outcome = with_hang_guard<Status>(action);
    ASSERT_EQ(outcome.status, ReceiveStatus::value) << name << " hung";
    ASSERT_FALSE(*outcome.value) << "the keyring answered every call, yet later than the limit allows";
    EXPECT_EQ(outcome.value->error().to_string(), "The secret service did not answer within 2000 ms");
    EXPECT_GE(service.held_up(), 2) << "the action made a single call";
  }
}

// Whether a process owns the secret service's name on the bus. Asking this
// starts no daemon, as a call to the service itself would.
Result<bool> secret_service_owned() {
  auto reply = CORVANE_TRY(call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner",
                                    g_variant_new("(s)", "org.freedesktop.secrets"), "(b)"));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

// Waits until the name is owned, or not; the bound only keeps a broken run
// from waiting for ever.
void wait_until_owned(bool owned) {
  const auto give_up = Clock::now() + 30s;
  for (;;) {
    auto now_owned = secret_service_owned();
    ASSERT_TRUE(now_owned) << now_owned.error().to_string();
    if (*now_owned == owned) return;
    ASSERT_LT(Clock::now(), give_up) << "the secret service's name is still "
                                     << (owned ? "free" : "owned");
    std::this_thread::sleep_for(20ms);
  }
}

// Ends the keyring daemon and starts another on the same keyring, as a
// desktop session does when it restarts its services. The new daemon is not
// this process's child: it ends with the bus.
void restart_secret_service() {
  auto daemon = secret_service_pid();
  ASSERT_TRUE(daemon) << daemon.error().to_string();
  ASSERT_EQ(kill(*daemon, SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(wait_until_owned(false));

  const char* command = std::getenv("CORVANE_KEYRING_DAEMON");
  ASSERT_NE(command, nullptr) << "run inside with-private-keyring";
  gchar* argv[] = {const_cast<gchar*>(command), nullptr};
  GError* error = nullptr;
  const bool spawned =
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return;
  }
  ASSERT_NO_FATAL_FAILURE(wait_until_owned(true));
}

// The store's first call after each restart finds the service under its new owner.
TEST(LibsecretStore, OutlastsRestartsOfTheSecretService) {
  LibsecretStore store;
  ASSERT_TRUE(store.add(kService, "restart-kept", bytes_of("kept"), store.write_deadline()));
  const std::vector<std::pair<std::string, std::function<void()>>> first_calls{
      {"find",
       [&] { EXPECT_EQ(found(store.find(kService, "restart-kept")), std::optional(bytes_of("kept"))); }},
      {"finds from several threads at once",
       [&] {
         std::vector<std::future<Result<std::optional<SecretBytes>>>> finds;
         for (int thread = 0; thread < 4; ++thread) {
           finds.push_back(
               std::async(std::launch::async, [&] { return store.find(kService, "restart-kept"); }));
         }
         for (auto& each : finds) EXPECT_EQ(found(each.get()), std::optional(bytes_of("kept")));
       }},
      {"add",
       [&] {
         auto added = store.add(kService, "restart-added", bytes_of("added"), store.write_deadline());
         EXPECT_TRUE(added) << added.error().error.to_string();
       }},
      {"remove",
       [&] {
         auto removed = store.remove(kService, "restart-kept", store.write_deadline());
         EXPECT_TRUE(removed) << removed.error().error.to_string();
       }},
  };
  for (const auto& [name, call] : first_calls) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(restart_secret_service());
    call();
  }
  EXPECT_EQ(found(store.find(kService, "restart-added")), std::optional(bytes_of("added")));
  EXPECT_EQ(count_keyring_items(kService, "restart-kept"), 0u);
}

// Runs in a fresh process: the bus connection of this one is already made.
TEST(LibsecretStoreDeathTest, FailsWithoutAService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);  // a hang ends as a signal, not as the expected exit
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        LibsecretStore store({.read = 500ms});
        auto lookup = store.find(kService, "absent");
        if (lookup) std::exit(1);
        std::fprintf(stderr, "error: %s\n", lookup.error().to_string().c_str());
        std::exit(0);
      },
      testing::ExitedWithCode(0), "error: .+");
}

}  // namespace
}  // namespace corvane

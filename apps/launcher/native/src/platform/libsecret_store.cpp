#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace corvane {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

constexpr const char* content_type = "application/octet-stream";

SecretSchema make_schema() {
  SecretSchema schema{};
  schema.name = "games.corv.launcher.Session";
  // Items are found by their attributes alone, whichever schema stored them.
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema& item_schema() {
  static const SecretSchema schema = make_schema();
  return schema;
}

Error describe(const GError* error) {
  if (error != nullptr && error->message != nullptr && *error->message != '\0') {
    return Error::message(error->message);
  }
  // libsecret sets an error with every failure; a bare code is all there is
  // when a service sends none.
  return Error::message("error code " + std::to_string(error != nullptr ? error->code : 0));
}

// Cancels one libsecret call when it outlives its deadline. A thread per
// call is cheap next to a D-Bus round trip, and the calls are few (start-up,
// sign-in, sign-out); it always ends before the call returns to its caller.
class Watchdog {
 public:
  // `limit` is what the deadline was counted from, for the message.
  static Result<std::unique_ptr<Watchdog>> start(SecretDeadline deadline, std::chrono::milliseconds limit) {
    std::unique_ptr<Watchdog> watchdog(new Watchdog(deadline, limit));
    try {
      watchdog->thread_ = std::jthread([raw = watchdog.get()](std::stop_token stop) { raw->watch(stop); });
    } catch (const std::system_error& refused) {
      return fail_errno(refused.code().value());
    }
    return watchdog;
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stop(); }

  GCancellable* cancellable() const { return cancellable_.get(); }

  // The error of a failed call, read as a time-out when the watchdog cut it off.
  Error explain(const GError* error) {
    stop();
    if (fired_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return Error::message("The secret service did not answer within " +
                            std::to_string(limit_.count()) + " ms");
    }
    return describe(error);
  }

 private:
  Watchdog(SecretDeadline deadline, std::chrono::milliseconds limit)
      : deadline_(deadline), limit_(limit), cancellable_(g_cancellable_new()) {}

  void watch(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock guard(mutex);
    woken.wait_until(guard, stop, deadline_, [] { return false; });
    if (stop.stop_requested()) return;
    fired_ = true;
    g_cancellable_cancel(cancellable_.get());
  }

  // After this, `fired_` is the watch thread's last word and safe to read.
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

  SecretDeadline deadline_;
  std::chrono::milliseconds limit_;
  CancellablePtr cancellable_;
  bool fired_ = false;
  std::jthread thread_;
};

}  // namespace

LibsecretStore::LibsecretStore(SecretStoreTimeLimits limits) : limits_(limits) {}

Result<std::optional<SecretBytes>> LibsecretStore::find(std::string_view service,
                                                        std::string_view account) {
  return lookup(service, account, {std::chrono::steady_clock::now() + limits_.read, limits_.read});
}

SecretDeadline LibsecretStore::write_deadline() const {
  return std::chrono::steady_clock::now() + limits_.write;
}

Result<std::optional<SecretBytes>> LibsecretStore::lookup(std::string_view service,
                                                          std::string_view account, Bound bound) {
  auto watchdog = CORVANE_TRY(Watchdog::start(bound.deadline, bound.limit));
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(
      &item_schema(), watchdog->cancellable(), &raw_error, "service", service_text.c_str(),
      "account", account_text.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return fail(watchdog->explain(error.get()));
  if (!value) return std::nullopt;

  gsize length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  return SecretBytes(bytes, bytes + length);
}

SecretStatus LibsecretStore::add(std::string_view service, std::string_view account,
                                 std::span<const std::uint8_t> data, SecretDeadline deadline) {
  // libsecret's store replaces a matching item, so "add" has to look first;
  // the look is part of the player's save and may meet the unlock prompt too.
  const Bound bound{deadline, limits_.write};
  auto existing = lookup(service, account, bound);
  if (!existing) return std::unexpected(secret_store_failure(std::move(existing.error())));
  if (*existing) return std::unexpected(secret_item_exists());
  return store(service, account, data, bound);
}

SecretStatus LibsecretStore::update(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data, SecretDeadline deadline) {
  const Bound bound{deadline, limits_.write};
  auto existing = lookup(service, account, bound);
  if (!existing) return std::unexpected(secret_store_failure(std::move(existing.error())));
  if (!*existing) return std::unexpected(secret_item_not_found());
  return store(service, account, data, bound);
}

SecretStatus LibsecretStore::remove(std::string_view service, std::string_view account,
                                    SecretDeadline deadline) {
  auto watchdog = Watchdog::start(deadline, limits_.write);
  if (!watchdog) return std::unexpected(secret_store_failure(std::move(watchdog.error())));
  const std::string service_text(service);
  const std::string account_text(account);
  GError* raw_error = nullptr;
  const gboolean removed = secret_password_clear_sync(
      &item_schema(), (*watchdog)->cancellable(), &raw_error, "service", service_text.c_str(),
      "account", account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(secret_store_failure((*watchdog)->explain(error.get())));
  if (!removed) return std::unexpected(secret_item_not_found());
  return {};
}

SecretStatus LibsecretStore::store(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data, Bound bound) {
  auto watchdog = Watchdog::start(bound.deadline, bound.limit);
  if (!watchdog) return std::unexpected(secret_store_failure(std::move(watchdog.error())));
  const std::string service_text(service);
  const std::string account_text(account);
  ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                  static_cast<gssize>(data.size()), content_type));
  GError* raw_error = nullptr;
  // The item needs a label to show in keyring managers; the service names it.
  const gboolean stored = secret_password_store_binary_sync(
      &item_schema(), SECRET_COLLECTION_DEFAULT, service_text.c_str(), value.get(),
      (*watchdog)->cancellable(), &raw_error, "service", service_text.c_str(), "account",
      account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!stored) return std::unexpected(secret_store_failure((*watchdog)->explain(error.get())));
  return {};
}

}  // namespace corvane

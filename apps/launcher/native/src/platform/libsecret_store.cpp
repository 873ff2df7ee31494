#include "platform/libsecret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using AsyncResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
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

Error time_out(std::chrono::milliseconds limit) {
  return Error::message("The secret service did not answer within " + std::to_string(limit.count()) +
                        " ms");
}

// Only the deadline cancels a call, so a cancelled call is one that ran out of time.
Error explain(const GError* error, std::chrono::milliseconds limit) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return time_out(limit);
  return describe(error);
}

// Starts one asynchronous libsecret call, which hands its result to `done`.
using StartCall = std::function<void(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data)>;

// What a call's callback found. The callback owns a share of it: the service
// may answer after the caller stopped waiting and went its way.
struct Answer {
  AsyncResultPtr result;
};

void keep_answer(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
  (*answer)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
}

guint milliseconds_until(SecretDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, G_MAXUINT));
}

// Runs `context` until the call has answered or the deadline has passed;
// tells whether it answered.
bool answered_in_time(GMainContext* context, const Answer& answer, SecretDeadline deadline) {
  bool late = false;
  GSource* timer = g_timeout_source_new(milliseconds_until(deadline));
  g_source_set_callback(
      timer, [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!answer.result && !late) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return answer.result != nullptr;
}

// Runs one libsecret call on a main context of its own and stops waiting at
// the deadline, whatever the service does. libsecret's blocking calls wait
// without end: once cancelled while the service shows a prompt, they send
// Dismiss and wait for its answer and then for the prompt to complete.
// Whatever the service sends after the deadline goes to this context, which
// nothing runs again, so it reaches neither the caller nor freed state.
Result<AsyncResultPtr> answer_by(SecretDeadline deadline, std::chrono::milliseconds limit,
                                 const StartCall& start) {
  const ContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  const CancellablePtr cancellable(g_cancellable_new());
  auto answer = std::make_shared<Answer>();
  start(cancellable.get(), &keep_answer, new std::shared_ptr<Answer>(answer));
  if (!answered_in_time(context.get(), *answer, deadline)) {
    // Cancelling asks the service to dismiss its prompt; a call that ends at
    // once on cancelling is let finish, so it leaves nothing behind.
    g_cancellable_cancel(cancellable.get());
    while (!answer->result && g_main_context_iteration(context.get(), FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context.get());
  if (!answer->result) return fail(time_out(limit));
  return std::move(answer->result);
}

// Takes a call's outcome from its answer: false when it failed, with the
// error the service sent, if it sent one.
using FinishCall = std::function<bool(GAsyncResult* answer, GError** error)>;

// libsecret keeps one shared service object, which follows the owner of the
// service's bus name on the main context it was made on: a call's own, which
// nothing runs again. Once the service restarts, the object still sends to the
// owner that has gone, and the bus answers that there is no such name.
bool service_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// Runs one libsecret call to its outcome by the deadline. A call that meets
// a vanished service drops the shared object and tries once more, on a fresh
// one. Calls in flight on other threads hold their own reference to the
// object they use, so dropping it under them is safe.
Status call_by(SecretDeadline deadline, std::chrono::milliseconds limit, const StartCall& start,
               const FinishCall& finish) {
  for (bool retried = false;; retried = true) {
    const auto answer = CORVANE_TRY(answer_by(deadline, limit, start));
    GError* raw_error = nullptr;
    const bool succeeded = finish(answer.get(), &raw_error);
    const ErrorPtr error(raw_error);
    if (succeeded) return {};
    if (retried || !service_gone(error.get())) return fail(explain(error.get(), limit));
    secret_service_disconnect();
  }
}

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
  const std::string service_text(service);
  const std::string account_text(account);
  const StartCall start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_password_lookup(&item_schema(), cancellable, done, data, "service", service_text.c_str(),
                           "account", account_text.c_str(), nullptr);
  };
  ValuePtr value;
  const FinishCall finish = [&](GAsyncResult* answer, GError** error) {
    value.reset(secret_password_lookup_binary_finish(answer, error));
    return *error == nullptr;
  };
  CORVANE_TRY_STATUS(call_by(bound.deadline, bound.limit, start, finish));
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
  const std::string service_text(service);
  const std::string account_text(account);
  const StartCall start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_password_clear(&item_schema(), cancellable, done, data, "service", service_text.c_str(),
                          "account", account_text.c_str(), nullptr);
  };
  bool removed = false;
  const FinishCall finish = [&](GAsyncResult* answer, GError** error) {
    removed = secret_password_clear_finish(answer, error) != FALSE;
    return *error == nullptr;
  };
  auto called = call_by(deadline, limits_.write, start, finish);
  if (!called) return std::unexpected(secret_store_failure(std::move(called.error())));
  if (!removed) return std::unexpected(secret_item_not_found());
  return {};
}

SecretStatus LibsecretStore::store(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data, Bound bound) {
  const std::string service_text(service);
  const std::string account_text(account);
  const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                        static_cast<gssize>(data.size()), content_type));
  // The item needs a label to show in keyring managers; the service names it.
  const StartCall start = [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer user_data) {
    secret_password_store_binary(&item_schema(), SECRET_COLLECTION_DEFAULT, service_text.c_str(),
                                 value.get(), cancellable, done, user_data, "service",
                                 service_text.c_str(), "account", account_text.c_str(), nullptr);
  };
  const FinishCall finish = [](GAsyncResult* answer, GError** error) {
    return secret_password_store_finish(answer, error) != FALSE;
  };
  auto called = call_by(bound.deadline, bound.limit, start, finish);
  if (!called) return std::unexpected(secret_store_failure(std::move(called.error())));
  return {};
}

}  // namespace corvane

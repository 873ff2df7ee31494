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
  auto answer = CORVANE_TRY(answer_by(bound.deadline, bound.limit, start));
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_finish(answer.get(), &raw_error));
  ErrorPtr error(raw_error);
  if (error) return fail(explain(error.get(), bound.limit));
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
  auto answer = answer_by(deadline, limits_.write, start);
  if (!answer) return std::unexpected(secret_store_failure(std::move(answer.error())));
  GError* raw_error = nullptr;
  const gboolean removed = secret_password_clear_finish(answer->get(), &raw_error);
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(secret_store_failure(explain(error.get(), limits_.write)));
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
  auto answer = answer_by(bound.deadline, bound.limit, start);
  if (!answer) return std::unexpected(secret_store_failure(std::move(answer.error())));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_finish(answer->get(), &raw_error);
  ErrorPtr error(raw_error);
  if (!stored) return std::unexpected(secret_store_failure(explain(error.get(), bound.limit)));
  return {};
}

}  // namespace corvane

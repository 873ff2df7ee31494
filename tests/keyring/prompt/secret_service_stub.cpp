/*
 * A small Secret Service on the session D-Bus, answering only the calls libsecret makes while it
 * saves an item, with prompts that behave as the test sets. start() runs open() and then a GLib
 * main loop on a thread of its own, in a private main context, and returns only once open() has
 * reported success or failure; the destructor quits that loop and joins the thread. Each
 * CreateItem registers a new prompt object, and Prompt and Dismiss calls on it are answered,
 * completed or held according to the behaviour. Held calls and prompts not yet completed wait
 * under mutex_ until answer_late() or close() releases them.
 */
#include "keyring/prompt/secret_service_stub.hpp"

#include <future>
#include <string_view>
#include <utility>

namespace corvane {
namespace {

// The well-known name open() requests for this connection.
constexpr const char* service_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
// libsecret saves straight into the default collection by its alias.
constexpr const char* collection_path = "/org/freedesktop/secrets/aliases/default";
// The object every Completed signal hands back as the created item; nothing is registered at this
// path.
constexpr const char* item_path = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* service_interface = "org.freedesktop.Secret.Service";
constexpr const char* collection_interface = "org.freedesktop.Secret.Collection";
constexpr const char* prompt_interface = "org.freedesktop.Secret.Prompt";

// Only what libsecret asks of a service while it saves an item; anything
// else is answered as unknown, which fails the save with a plain message.
constexpr const char* introspection_xml = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/><arg type="b" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
</node>)xml";

// Only called after a GLib call has failed and set error; the message is copied before the GError
// is freed.
Error take_error(GError* error) {
  Error taken = Error::message(error->message);
  g_error_free(error);
  return taken;
}

// A null name never matches.
bool is(const char* name, std::string_view expected) { return name != nullptr && name == expected; }

// answer_and_complete returns the call and then emits Completed; answer only returns the call;
// hold keeps the invocation unanswered.
enum class PromptReply { answer_and_complete, answer, hold };

// What a prompt does with a call of Prompt or of Dismiss.
PromptReply reply_to(PromptBehaviour behaviour, bool prompt_call) {
  // For example ignores_dismiss answers Prompt without completing and holds Dismiss, while
  // never_answers holds both.
  switch (behaviour) {
    case PromptBehaviour::completes:
      return prompt_call ? PromptReply::answer_and_complete : PromptReply::answer;
    case PromptBehaviour::never_completes:
      return PromptReply::answer;
    case PromptBehaviour::ignores_dismiss:
      return prompt_call ? PromptReply::answer : PromptReply::hold;
    case PromptBehaviour::never_answers:
      break;
  }
  return PromptReply::hold;
}

}  // namespace

Result<std::unique_ptr<SecretServiceStub>> SecretServiceStub::start() {
  std::unique_ptr<SecretServiceStub> stub(new SecretServiceStub());
  stub->context_ = g_main_context_new();
  stub->loop_ = g_main_loop_new(stub->context_, FALSE);
  std::promise<Status> ready;
  auto opening = ready.get_future();
  // Everything the bus hands the stub runs on this thread, in the stub's context.
  stub->thread_ = std::thread([raw = stub.get(), &ready] {
    g_main_context_push_thread_default(raw->context_);
    auto opened = raw->open();
    const bool serving = opened.has_value();
    ready.set_value(std::move(opened));  // the last use of `ready`, which start() owns
    // The loop runs only after a successful open, but close() runs either way and undoes whatever
    // open() set up before failing.
    if (serving) g_main_loop_run(raw->loop_);
    raw->close();
    g_main_context_pop_thread_default(raw->context_);
  });
  auto opened = opening.get();
  // Dropping the stub here runs the destructor; its join still returns, because the thread skipped
  // the loop.
  if (!opened) return fail(std::move(opened.error()));
  return stub;
}

SecretServiceStub::~SecretServiceStub() {
  // Quits from inside the loop: a quit sent before the loop runs is lost.
  g_main_context_invoke(
      context_, [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The loop and context are released only after the thread, which uses them, has ended.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

Status SecretServiceStub::open() {
  GError* error = nullptr;
  // Parsed first, because register_object() looks its interfaces up in it.
  introspection_ = g_dbus_node_info_new_for_xml(introspection_xml, &error);
  if (introspection_ == nullptr) return fail(take_error(error));
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return fail(take_error(error));
  // A connection of its own: the one g_bus_get() shares is the store's.
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection_ == nullptr) return fail(take_error(error));

  CORVANE_TRY_STATUS(register_object(service_path, service_interface));
  CORVANE_TRY_STATUS(register_object(collection_path, collection_interface));
  // DO_NOT_QUEUE makes a name that is already taken come back as a refusal rather than leaving
  // this connection waiting in line.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", service_name, 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return fail(take_error(error));
  guint32 owned = 0;
  g_variant_get(reply, "(u)", &owned);
  g_variant_unref(reply);
  // Any reply other than primary owner fails the start.
  if (owned != 1 /* DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER */) {
    return fail("another process owns " + std::string(service_name));
  }
  return {};
}

void SecretServiceStub::close() {
  // This also unregisters every prompt object CreateItem added.
  for (guint registration : registrations_) g_dbus_connection_unregister_object(connection_, registration);
  {
    std::lock_guard guard(mutex_);
    // Held callers get an error, so none is left waiting on a stub that has gone.
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "stub closed");
    }
    held_.clear();
  }
  // connection_ stays null when open() failed before connecting.
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (introspection_ != nullptr) g_dbus_node_info_unref(introspection_);
}

Status SecretServiceStub::register_object(const char* path, const char* interface) {
  // One table for every object; this is passed as user data, so the static callbacks can reach the
  // stub.
  static const GDBusInterfaceVTable vtable{&SecretServiceStub::on_method_call,
                                           &SecretServiceStub::on_get_property, nullptr, {}};
  GError* error = nullptr;
  const guint registration = g_dbus_connection_register_object(
      connection_, path, g_dbus_node_info_lookup_interface(introspection_, interface), &vtable, this,
      nullptr, &error);
  if (registration == 0) return fail(take_error(error));
  // Registrations are only removed in close().
  registrations_.push_back(registration);
  return {};
}

void SecretServiceStub::set_prompt_behaviour(PromptBehaviour behaviour) {
  std::lock_guard guard(mutex_);
  // Applies to the next Prompt or Dismiss; calls already held stay held.
  behaviour_ = behaviour;
}

int SecretServiceStub::prompts_requested() {
  std::lock_guard guard(mutex_);
  return prompts_requested_;
}

void SecretServiceStub::answer_late() {
  std::vector<GDBusMethodInvocation*> held;
  std::vector<std::string> shown;
  {
    std::lock_guard guard(mutex_);
    // The lists are taken under the lock and answered outside it.
    held = std::exchange(held_, {});
    shown = std::exchange(shown_prompts_, {});
  }
  // Prompt and Dismiss both answer with nothing.
  for (GDBusMethodInvocation* invocation : held) g_dbus_method_invocation_return_value(invocation, nullptr);
  // Every prompt that was shown but not completed is completed now, including those under
  // never_completes.
  for (const auto& prompt : shown) complete(prompt);
}

void SecretServiceStub::complete(const std::string& prompt_path) {
  // Completed reports the prompt as not dismissed, with the item path as its result.
  g_dbus_connection_emit_signal(connection_, nullptr, prompt_path.c_str(), prompt_interface, "Completed",
                                g_variant_new("(bv)", FALSE, g_variant_new_object_path(item_path)),
                                nullptr);
}

void SecretServiceStub::on_method_call(GDBusConnection*, const char*, const char* path,
                                       const char* interface, const char* method, GVariant* parameters,
                                       GDBusMethodInvocation* invocation, gpointer self) {
  auto* stub = static_cast<SecretServiceStub*>(self);
  if (is(interface, service_interface)) {
    stub->answer_service(method, parameters, invocation);
  } else if (is(interface, collection_interface)) {
    stub->answer_create_item(invocation);
  } else {
    stub->answer_prompt(path, method, invocation);
  }
}

GVariant* SecretServiceStub::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                             const char*, GError**, gpointer) {
  const char* collections[] = {collection_path, nullptr};
  return g_variant_new_objv(collections, -1);
}

void SecretServiceStub::answer_service(const char* method, GVariant* parameters,
                                       GDBusMethodInvocation* invocation) {
  if (is(method, "OpenSession")) {
    const char* algorithm = nullptr;
    g_variant_get_child(parameters, 0, "&s", &algorithm);
    // Secrets travel in the clear on a private bus; libsecret falls back to
    // that when its encrypted session is refused.
    if (!is(algorithm, "plain")) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "only plain sessions");
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
  } else {  // SearchItems: the stub keeps no items
    // SearchItems answers two empty lists of paths.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoao)", nullptr, nullptr));
  }
}

void SecretServiceStub::answer_create_item(GDBusMethodInvocation* invocation) {
  std::string prompt_path;
  {
    std::lock_guard guard(mutex_);
    // Prompt paths are numbered p1, p2 and so on, under the lock because set_prompt_behaviour()
    // and the other accessors share it.
    prompt_path = "/org/freedesktop/secrets/prompt/p" + std::to_string(++next_prompt_);
  }
  if (auto registered = register_object(prompt_path.c_str(), prompt_interface); !registered) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               registered.error().to_string().c_str());
    return;
  }
  // An item path of "/" tells libsecret that the item is only created once the returned prompt
  // completes.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", prompt_path.c_str()));
}

void SecretServiceStub::answer_prompt(const char* path, const char* method, GDBusMethodInvocation* invocation) {
  const bool prompt_call = is(method, "Prompt");
  PromptReply reply;
  {
    std::lock_guard guard(mutex_);
    reply = reply_to(behaviour_, prompt_call);
    if (prompt_call) {
      ++prompts_requested_;
      // Every Prompt that is not completed at once is noted, so answer_late() can complete it
      // later.
      if (reply != PromptReply::answer_and_complete) shown_prompts_.emplace_back(path);
    }
    if (reply == PromptReply::hold) {
      held_.push_back(invocation);
      // A held invocation is answered later, by answer_late() or by close().
      return;
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (reply == PromptReply::answer_and_complete) complete(path);
}

}  // namespace corvane

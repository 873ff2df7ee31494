#pragma once

// A secret service of the test's own on the private session bus: it stores
// nothing and puts a prompt in front of every new item, so a test decides
// what the prompt does, as no real keyring daemon lets it.

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace corvane {

enum class PromptBehaviour {
  // The player answers at once: Completed follows the Prompt call.
  completes,
  // Shown, and Dismiss is answered, but Completed is never sent.
  never_completes,
  // Shown, and Dismiss is never answered.
  ignores_dismiss,
  // The Prompt call itself is never answered, nor Dismiss.
  never_answers,
};

class SecretServiceStub {
 public:
  // Owns the secret service's name on the session bus before it returns.
  static Result<std::unique_ptr<SecretServiceStub>> start();

  SecretServiceStub(const SecretServiceStub&) = delete;
  SecretServiceStub& operator=(const SecretServiceStub&) = delete;
  ~SecretServiceStub();

  void set_prompt_behaviour(PromptBehaviour behaviour);
  // Calls of Prompt so far, answered or not: shows that a save got as far as
  // the prompt instead of failing before it.
  int prompts_requested();
  // The service comes back to life: every call it held is answered and every
  // prompt it showed completes, long after the caller may have given up.
  void answer_late();

 private:
  SecretServiceStub() = default;

  static void on_method_call(GDBusConnection* connection, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection* connection, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);

  Status open();
  void close();
  Status register_object(const char* path, const char* interface);
  void answer_service(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void answer_create_item(GDBusMethodInvocation* invocation);
  void answer_prompt(const char* path, const char* method, GDBusMethodInvocation* invocation);
  void complete(const std::string& prompt_path);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* introspection_ = nullptr;
  std::vector<guint> registrations_;

  std::mutex mutex_;
  PromptBehaviour behaviour_ = PromptBehaviour::completes;
  int prompts_requested_ = 0;
  int next_prompt_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
  std::vector<std::string> shown_prompts_;

  std::thread thread_;
};

}  // namespace corvane

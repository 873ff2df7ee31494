/*
 * Runs the launcher's single web-view window: it serves the embedded pages on its own scheme,
 * carries command calls from the page to native code, and sends answers and channel messages back
 * as scripts. create() builds the web context, and run() then opens the first configured window,
 * calls the setup hook and blocks in the GTK loop. Each page message is read into a call and
 * judged by the view's current URI. Framework commands pass the permission list and other commands
 * go to the handler. Answers are bound to the page sink of the load that sent the call, and each
 * committed load gets a new sink.
 */
#include "shell/application.hpp"

#include <libsoup/soup.h>

#include "platform/user_folders.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/bridge_script.hpp"
#include "shell/command_args.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_call.hpp"
#include "shell/web_window.hpp"

namespace corvane::shell {

namespace {

using nlohmann::json;

// Text that is not UTF-8 (an OS message in another encoding) is replaced,
// never thrown: every call gets its one answer.
template <typename Json>
std::string page_json(const Json& value) {
  // Compact output (indent -1) with every non-ASCII character escaped, so the script text handed
  // to WebKit is plain ASCII.
  return value.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

std::string encode_answer(const CommandAnswer& answer) {
  // The page gets either {"ok": value} or {"error": text}; for example, a success of 3 becomes
  // {"ok":3}.
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (answer)
    reply["ok"] = *answer;
  else
    reply["error"] = answer.error();
  return page_json(reply);
}

// Everything the page is sent, channel messages and call answers alike, is
// evaluated as a script on the main loop in the order it was handed over.
// No answer goes back through WebKit's reply objects: WebKit reads a reply
// value as belonging to its own shared script context, which it drops after
// an idle spell, and late or large replies ended the process inside it.
// One sink serves one page load; once another load has committed, what is
// still on its way to the old page is dropped, so it can never reach a call
// or channel of the new page that happens to carry the same number.
class WebViewPageSink final : public PageSink, public std::enable_shared_from_this<WebViewPageSink> {
 public:
  // The sink holds its own reference to the view, so scripts already queued still have a live
  // object to run on; the destructor releases it.
  explicit WebViewPageSink(WebKitWebView* view) : view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  ~WebViewPageSink() override { g_object_unref(view_); }

  void deliver(std::uint32_t callback_id, nlohmann::ordered_json payload) override {
    // The payload goes in as an object literal, so channel 5 gives window.<function>(5,{...}).
    evaluate("window." + std::string(channel_delivery_function) + "(" + std::to_string(callback_id) + "," +
             page_json(payload) + ")");
  }

  // The answer travels as JSON text that the page parses, so a key such as
  // "__proto__" in a platform's reply stays a plain key.
  void answer(const json& call_id, const CommandAnswer& answer) {
    // The reply is encoded twice. A success of 3 becomes the text {"ok":3}, which is then written
    // as a JSON string, so the script reads window.<function>(<id>,"{\"ok\":3}") and the page
    // parses the string itself.
    evaluate("window." + std::string(answer_delivery_function) + "(" + page_json(call_id) + "," +
             page_json(json(encode_answer(answer))) + ")");
  }

  // Main thread only.
  void retire() { live_ = false; }

 private:
  void evaluate(std::string script) {
    // The task keeps the sink alive through shared_from_this, so a sink replaced by page_committed
    // still exists when its queued scripts run. live_ is checked inside the task, so a retire()
    // made after queuing still stops them.
    run_on_main_thread([self = shared_from_this(), script = std::move(script)] {
      if (!self->live_) return;
      webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  WebKitWebView* view_;
  bool live_ = true;  // read and written on the main thread only
};

// Binds the sink that is current when the call arrives. An answer that finishes after a new load
// finds that sink retired and is dropped.
Answer page_answer(std::shared_ptr<WebViewPageSink> page, json call_id) {
  return [page = std::move(page), call_id = std::move(call_id)](CommandAnswer answer) {
    page->answer(call_id, answer);
  };
}

bool is_app_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(app_origin) + "/");
}

}  // namespace

// Reached by the GTK and WebKit callbacks through their user-data pointer, so it must outlive the
// web context and the window it tears down.
struct Application::Impl {
  Application& app;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<WebWindow> window;
  std::shared_ptr<WebViewPageSink> page;
  RandomNonceSource nonces;

  explicit Impl(Application& owner) : app(owner) {}
  ~Impl() {
    // The window goes first, while the context and content manager it was built with are still
    // referenced here.
    window.reset();
    if (content != nullptr) g_object_unref(content);
    if (web_context != nullptr) g_object_unref(web_context);
  }

  void create_web_context();
  void create_window(const WindowConfig& config);
  void page_committed();
  void handle_message(std::string_view text);
  void handle_call(const PageCall& call, Answer answer);
  CommandAnswer run_framework_command(const std::string& name, const json& args);
  void serve(WebKitURISchemeRequest* request);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<Impl*>(self)->serve(request);
  }
  // The text is read here, inside the signal: nothing of WebKit's is kept.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    // A missing string is passed on as empty text rather than as null.
    static_cast<Impl*>(self)->handle_message(text == nullptr ? "" : text);
    g_free(text);
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Only a commit starts a new page; all other load events keep the current sink.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->page_committed();
  }
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
};

void Application::Impl::create_web_context() {
  WebKitWebsiteDataManager* data_manager = nullptr;
  // The page keeps its two preferences in its storage between runs.
  if (auto data_folder = local_data_folder()) {
    // Storage and cache go in two sibling folders under the user's local data folder.
    auto base = (*data_folder / "webview").string();
    auto cache = (*data_folder / "webview-cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  } else {
    // Without a local data folder the page's storage lasts for this run only.
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context keeps the manager from here on, so this reference is released.
  g_object_unref(data_manager);
  std::string scheme(app_scheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
  // Registered as secure, so pages on the scheme count as a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        scheme.c_str());

  content = webkit_user_content_manager_new();
  std::string handler(bridge_handler_name);
  // The handler name is the signal detail, so only messages sent to that handler reach on_message.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
}

void Application::Impl::create_window(const WindowConfig& config) {
  const auto& context = app.context_;
  // Injected at document start into the top frame only, so the bridge exists before any page
  // script runs. It is added before the window is built from this content manager.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  window = std::make_unique<WebWindow>(config, web_context, content, context.window_icon, window_icon_size);
  // The first page sink; page_committed replaces it on every committed load.
  page = std::make_shared<WebViewPageSink>(window->web_view());
  g_signal_connect(window->web_view(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(window->web_view(), "load-changed", G_CALLBACK(on_load_changed), this);
  // Closing the window ends gtk_main, and with it run().
  g_signal_connect(window->gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (config.visible) window->show();
  window->load(std::string(app_origin) + "/" + config.url);
}

gboolean Application::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer) {
  // Requests to open another window are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    // The window shows the launcher's own pages and nothing else.
    if (!is_app_page(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void Application::Impl::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is handled as empty, which request_key turns into /index.html.
  auto served = serve_asset(*app.context_.assets, path == nullptr ? "" : path,
                            app.context_.config.content_security_policy, nonces);
  if (!served) {
    // serve_asset already falls back to the entry page, so this error is reached only when that
    // also fails or a page policy cannot be built.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap and the GBytes owns it, freeing it through the lambda when its last
  // reference drops, so the bytes are not copied again.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Once headers are set WebKit ignores set_content_type, so the type goes in them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(served->content_type).c_str());
  // Only pages carry a policy header; other assets go out with just their type.
  if (served->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These were this function's own references, released once the request has been finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Application::Impl::page_committed() {
  // Runs on the main thread from the load-changed signal, which is where retire() must be called.
  page->retire();
  page = std::make_shared<WebViewPageSink>(window->web_view());
}

void Application::Impl::handle_message(std::string_view text) {
  PageMessage message = read_page_message(text);
  if (auto* call = std::get_if<PageCall>(&message)) return handle_call(*call, page_answer(page, call->id));
  if (auto* unreadable = std::get_if<UnreadableCall>(&message))
    return page_answer(page, unreadable->id)(std::unexpected("invalid command call"));
  // Without an id there is nothing to answer, so the message is only logged.
  g_printerr("Corvane launcher: a page message without a call id was dropped\n");
}

void Application::Impl::handle_call(const PageCall& call, Answer answer) {
  const std::string& name = call.command;
  const json& args = call.args;

  // The origin comes from the view's URI at the time of the call, not from anything the message
  // states.
  CallerOrigin origin = is_app_page(webkit_web_view_get_uri(window->web_view())) ? CallerOrigin::app_pages
                                                                                    : CallerOrigin::remote;
  // Framework commands are checked against the permission list for this window's label and origin,
  // then run here.
  if (name.starts_with("plugin:")) {
    if (auto allowed = app.context_.permissions.check(name, window->label(), origin); !allowed)
      return answer(std::unexpected(allowed.error().to_string()));
    return answer(run_framework_command(name, args));
  }
  // Only the launcher's own pages may reach its commands.
  if (origin != CallerOrigin::app_pages)
    return answer(std::unexpected("Command " + name + " not allowed by ACL"));
  CallContext call_context{app.state_, *window, page, [this] { app.request_restart(); }, &app.context_.config};
  // A false return means the name is unknown and the handler did not take the answer, so the
  // not-found error is given here.
  if (!app.handler_(name, args, call_context, answer)) answer(std::unexpected("Command " + name + " not found"));
}

CommandAnswer Application::Impl::run_framework_command(const std::string& name, const json& args) {
  // The version command needs neither arguments nor a window.
  if (name == "plugin:app|version") return json(app.context_.config.version);
  // Takes the part after '|', so plugin:window|minimize gives minimize. With no '|', npos + 1
  // wraps to 0 and the whole name is kept.
  std::string short_name = name.substr(name.find('|') + 1);
  CommandArgs reader(short_name, args);
  auto label = reader.text("label");
  if (!label) return std::unexpected(label.error());
  // There is one window, so any other label is refused before a command runs.
  if (*label != window->label()) return std::unexpected("window not found");
  Status done = name == "plugin:window|start_dragging" ? window->start_dragging()
                : name == "plugin:window|minimize"     ? window->minimize()
                : name == "plugin:window|close"        ? window->close()
                                                       : fail("Command " + name + " not found");
  if (!done) return std::unexpected(done.error().to_string());
  // Window commands answer null on success.
  return json(nullptr);
}

Application::Application(AppContext context, CommandHandler handler, SetupHook setup)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      setup_(std::move(setup)),
      // Posted, so the loop ends after the messages posted before the request.
      restart_([] { run_on_main_thread([] { gtk_main_quit(); }); },
               [this] {
                 // The member is read when the callback runs, so a function set later through
                 // set_restart_at_once is the one used.
                 if (restart_at_once_) restart_at_once_();
               }),
      impl_(std::make_unique<Impl>(*this)) {}

Application::~Application() = default;

Result<std::unique_ptr<Application>> Application::create(AppContext context, CommandHandler handler,
                                                         SetupHook setup) {
  // run() opens windows.front(), so an empty window list is refused here.
  if (context.config.windows.empty()) return fail("the configuration has no window");
  // Uses new rather than make_unique because the constructor is private. Only the web context is
  // made now; the window is made in run().
  std::unique_ptr<Application> app(new Application(std::move(context), std::move(handler), std::move(setup)));
  app->impl_->create_web_context();
  return app;
}

std::expected<void, RunError> Application::run() {
  // The window exists before the setup hook runs, so the hook can use main_window().
  impl_->create_window(context_.config.windows.front());
  if (auto ready = setup_(*this); !ready) return std::unexpected(RunError{RunError::Kind::setup, ready.error()});
  // Blocks until the window is destroyed or a restart ends the loop.
  gtk_main();
  restart_requested_ = restart_.loop_ended();
  return {};
}

// Null until run() has created the window.
WindowControl* Application::main_window() { return impl_->window.get(); }

void Application::request_restart() { restart_.ask(); }

}  // namespace corvane::shell

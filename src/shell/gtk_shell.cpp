#include "shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "shell/sandbox_probe.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/secure_string.hpp"

namespace shell {
namespace {

constexpr const char* kScheme = "quiskon";
// The id of the desktop entry (app.quiskon.desktop, the configuration's identifier). The window carries it as its
// program name and class, so that the taskbar and the window switcher match it to the entry and its icon.
constexpr const char* kApplicationId = "app.quiskon";
// The icons compiled into the program (packaging/icons.gresource.xml), in the hicolor theme's layout: the icon
// is found by name also where no installed theme holds it, as in the build tree.
constexpr const char* kIconResources = "/app/quiskon/icons";
// The page's origin is the scheme and host of this prefix; nothing outside it is loaded or navigated to.
#ifdef QUISKON_DEV_SERVER
constexpr std::string_view kOwnPrefix = "http://localhost:1420/";
#else
constexpr std::string_view kOwnPrefix = "quiskon://app/";
#endif

bool is_own_url(std::string_view url) { return url.starts_with(kOwnPrefix); }

// Text types carry their charset, so that the page never depends on sniffing.
std::string content_type(std::string_view mime) {
  std::string out(mime);
  if (mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml") out += "; charset=utf-8";
  return out;
}

std::shared_ptr<spdlog::logger> log() { return util::logger("gtk_shell"); }

// bubblewrap answers within milliseconds; the limit only keeps a stuck one from holding up the start for long.
constexpr std::chrono::seconds kSandboxProbeLimit{10};

// Turns WebKit's web-process sandbox on where bubblewrap works, and leaves it off (saying why) where it does not:
// on there, WebKit would abort the whole application. Must run before the context starts its first process.
void choose_sandbox(WebKitWebContext* context) {
  if (auto probe = probe_bubblewrap(kBubblewrap, kSandboxProbeLimit); !probe) {
    log()->warn("Web process sandbox off: {}", probe.error());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  log()->info("Web process sandbox on");
}

// WebKit sizes the web process's memory budget for a browser: a share of the machine's memory up to 3 GB, looked at
// every 30 s. For one page of the application's own that budget is never reached, and what each page visit builds
// and drops waits on the collector's own schedule, for hours. The page uses about 50 MB of private memory once it
// has settled. Past a third of 256 MB (about 84 MB) the web process drops its caches; past half (128 MB) it also
// throws away compiled code and collects its JavaScript garbage. The settled page sits well below both lines, so it
// is not made to give memory back over and over; looking every 10 s costs a read of the process's memory map.
constexpr unsigned kWebMemoryBudgetMb = 256;
constexpr double kWebMemoryDropCaches = 0.33;
constexpr double kWebMemoryCollect = 0.5;
constexpr double kWebMemoryPollSeconds = 10;

GRef<WebKitWebContext> make_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryBudgetMb);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebMemoryDropCaches);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebMemoryCollect);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  // Over budget the page is slowed by collections, never ended.
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  GRef<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

// The hooks to run when the display goes away (set once the window is built; the display is process-wide).
const Hooks* g_display_hooks = nullptr;

// The X server is gone: GDK would end the process on the spot, leaving the managed agents running. Take the exit
// path instead (the run-event hook stops them), then leave: no call into the window can succeed any more, and
// returning would let Xlib exit without the hook.
int on_display_lost(Display*) {
  log()->error("Lost the connection to the display; exiting");
  if (g_display_hooks != nullptr && g_display_hooks->run_event) {
    g_display_hooks->run_event(RunEvent::ExitRequested);
    g_display_hooks->run_event(RunEvent::Exit);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

struct GtkShell::Impl {
  AppConfig config;
  Hooks hooks;
  std::string csp;
  GRef<WebKitWebContext> context;  // the web view's processes, made with the view
  GtkWidget* window = nullptr;    // destroyed by GTK when closed; nullptr after that
  WebKitWebView* view = nullptr;  // a child of `window`
  std::unique_ptr<ShellServices> services;
  // Page requests waiting for their answers, by id; answers arrive on the main loop.
  std::map<uint64_t, std::unique_ptr<PageReply>> pending;
  uint64_t next_request = 1;
  bool loop_running = false;
#ifdef QUISKON_TEST_HOOKS
  std::string test_script;
  bool loaded_once = false;
#endif

  GtkShell* owner;
  explicit Impl(GtkShell* o) : owner(o) {}

  WebKitWebView* make_view();
  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_page_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void route(PageMessage message, std::function<void(Answer)> answer);
  void request_exit();
  void on_load_finished();
  void install_test_hooks(WebKitUserContentManager* content);
};

// ---- Embedded files

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = config.entry_path;
  const Asset* asset = is_own_url(uri) ? config.find_asset(path) : nullptr;

  static constexpr std::string_view kNotFound = "Not found";
  const void* data = asset ? static_cast<const void*>(asset->data) : kNotFound.data();
  gsize size = asset ? asset->size : kNotFound.size();
  GRef<GInputStream> body(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), asset ? 200 : 404, asset ? "OK" : "Not Found");
  // With custom headers WebKit drops a content type set through its own setter, so it goes in here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type",
                              asset ? content_type(asset->mime_type).c_str() : "text/plain; charset=utf-8");
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- Navigation: our own origin only, never a new window

bool GtkShell::Impl::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_own_url(uri)) return false;
  log()->warn("Refused navigation to {}", util::quoted(uri ? uri : ""));
  webkit_policy_decision_ignore(decision);
  return true;
}

// ---- Bridge

void GtkShell::Impl::on_page_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  uint64_t id = next_request++;
  pending.emplace(id, std::make_unique<PageReply>(reply, jsc_value_get_context(value)));
  auto answer = [this, id](Answer a) {
    owner->post([this, id, a = std::move(a)]() mutable {
      auto it = pending.find(id);
      if (it == pending.end()) return;
      it->second->send(std::move(a));
      pending.erase(it);
    });
  };
  if (!jsc_value_is_string(value)) return answer(util::Err(std::string("a bridge message is not text")));
  char* text = jsc_value_to_string(value);
  auto message = parse_page_message(text);
  util::secure_wipe(text, std::strlen(text));  // a request may hold a passphrase or a key
  g_free(text);
  if (!message) return answer(util::Err(message.error()));
  // Subframes see the message handler too; only the top page of our own origin may use it.
  const char* page = webkit_web_view_get_uri(view);
  if (page == nullptr || !is_own_url(page)) return answer(util::Err("Command " + message->name + " not allowed"));
  route(std::move(*message), std::move(answer));
}

void GtkShell::Impl::route(PageMessage message, std::function<void(Answer)> answer) {
  if (message.kind == PageMessage::Kind::Emit) {
    if (hooks.interface_event) hooks.interface_event(message.name, message.body);
    return answer(util::OrderedJson(nullptr));
  }
  const std::string& name = message.name;
#ifdef QUISKON_TEST_HOOKS
  // Sends a host event back to the page, so the tests can follow one through the delivery path.
  if (name == "test.emit" && message.body.is_object() && message.body.value("event", util::Json()).is_string()) {
    owner->emit(message.body["event"].get<std::string>(), util::OrderedJson::parse(message.body["payload"].dump()));
    return answer(util::OrderedJson(nullptr));
  }
#endif
  if (name.starts_with("shell.")) {
    if (!config.is_granted(config.window.label, name) || !services->call(name, std::move(message.body), answer))
      answer(util::Err("Command " + name + " not allowed"));
    return;
  }
  CommandRequest req{name, std::move(message.body), answer};
  if (!hooks.dispatch || !hooks.dispatch(req)) answer(util::Err(command_not_found(name)));
}

// ---- Exit: window closed, a terminating signal or the terminal hanging up; all reach the hook as the exit request
// (the display going away takes the same hooks, from `on_display_lost`)

void GtkShell::Impl::request_exit() {
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));  // delete-event, then destroy
  else if (loop_running) gtk_main_quit();
}

// ---- Window and web view

WebKitWebView* GtkShell::Impl::make_view() {
  this->context = make_context();
  WebKitWebContext* context = this->context.get();
  choose_sandbox(context);
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string own_pattern = std::string(kOwnPrefix) + "*";
  const char* allow[] = {own_pattern.c_str(), nullptr};
  std::string source(bridge_script());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->on_page_message(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  install_test_hooks(content);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is a document and a 2D canvas. Composited, every frame of it (a pulsing dot included) is drawn whole
  // by the GL compositor, which on a software GL costs about a core at 30 frames a second; painted, a frame costs
  // what changed in it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef QUISKON_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

  auto* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                         "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  g_signal_connect(v, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer self) -> gboolean { return static_cast<Impl*>(self)->decide_policy(d, t); }),
                   this);
  g_signal_connect(v, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(v, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     if (e == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(self)->on_load_finished();
                   }),
                   this);
  g_signal_connect(v, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) -> gboolean {
                     log()->error("Failed to load {}: {}", util::quoted(uri ? uri : ""), util::quoted(error ? error->message : ""));
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(v, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     log()->error("The web view's process ended (reason {})", static_cast<int>(reason));
                   }),
                   nullptr);
  return v;
}

// ---- Test hook: compiled into the test build only

#ifdef QUISKON_TEST_HOOKS
void GtkShell::Impl::install_test_hooks(WebKitUserContentManager* content) {
  if (const char* file = std::getenv("QUISKON_TEST_SCRIPT"); file != nullptr && *file != '\0') {
    auto text = util::read_file(file);
    if (text) test_script = std::move(*text);
    else log()->error("Cannot read the test script {}", util::quoted(file));
  }
  g_signal_connect(content, "script-message-received::quiskonTest",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::printf("QUISKON_TEST %s\n", text);
                     std::fflush(stdout);
                     g_free(text);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "quiskonTest");
}

void GtkShell::Impl::on_load_finished() {
  if (loaded_once) return;
  loaded_once = true;
  std::printf("QUISKON_TEST load-finished\n");
  std::fflush(stdout);
  if (!test_script.empty())
    webkit_web_view_evaluate_javascript(view, test_script.c_str(), static_cast<gssize>(test_script.size()), nullptr,
                                        "quiskon-test.js", nullptr, nullptr, nullptr);
}
#else
void GtkShell::Impl::install_test_hooks(WebKitUserContentManager*) {}
void GtkShell::Impl::on_load_finished() {}
#endif

// ---- GtkShell

std::unique_ptr<Shell> make_shell() { return std::make_unique<GtkShell>(); }

GtkShell::GtkShell() : impl_(std::make_unique<Impl>(this)) {}

GtkShell::~GtkShell() = default;

void GtkShell::configure(AppConfig& config) {
#ifdef QUISKON_TEST_HOOKS
  config.updater.endpoints = {"http://127.0.0.1:9/releases/latest/download/latest.json"};
  config.updater.allow_loopback_http = true;
#else
  (void)config;
#endif
}

util::Result<void, std::string> GtkShell::build(const AppConfig& config, Hooks hooks) {
  g_set_prgname(kApplicationId);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return util::Err(std::string("cannot open display") + (display && *display ? std::string(": ") + display : ""));
  }
  // GTK's own class is the name with a capital, which would no longer match the entry.
  gdk_set_program_class(kApplicationId);
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_default(), kIconResources);
  gtk_window_set_default_icon_name(kApplicationId);
  Impl& s = *impl_;
  s.config = config;
  s.hooks = std::move(hooks);
  s.csp = s.config.csp_text();

  const WindowConfig& w = s.config.window;
  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(s.window, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(s.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* impl = static_cast<Impl*>(self);
                     if (impl->hooks.run_event) impl->hooks.run_event(RunEvent::ExitRequested);
                     return FALSE;  // the exit is never prevented
                   }),
                   &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     impl->window = nullptr;
                     impl->view = nullptr;
                     if (impl->loop_running) gtk_main_quit();
                   }),
                   &s);
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
      static_cast<Impl*>(self)->request_exit();
      return G_SOURCE_CONTINUE;
    }, &s);

  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    g_display_hooks = &s.hooks;
    XSetIOErrorHandler(&on_display_lost);
  }

  s.view = s.make_view();
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  s.services = std::make_unique<ShellServices>(GTK_WINDOW(s.window));
#ifdef QUISKON_DEV_SERVER
  webkit_web_view_load_uri(s.view, std::string(kOwnPrefix).c_str());
#else
  webkit_web_view_load_uri(s.view, (std::string(kOwnPrefix) + w.url).c_str());
#endif
  return util::Ok{};
}

int GtkShell::run() {
  Impl& s = *impl_;
  if (s.hooks.setup) s.hooks.setup();
  gtk_widget_show_all(s.window);
  s.loop_running = true;
  gtk_main();
  s.loop_running = false;
  if (s.hooks.run_event) s.hooks.run_event(RunEvent::Exit);
  return 0;
}

void GtkShell::post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::emit(std::string event, util::OrderedJson payload) {
  post([this, event = std::move(event), payload = std::move(payload)] {
    WebKitWebView* view = impl_->view;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    if (page != nullptr && is_own_url(page)) deliver_event(view, event, payload);
  });
}

}  // namespace shell

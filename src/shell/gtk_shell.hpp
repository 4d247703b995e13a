#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace shell {

// One owned GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // takes over a reference
  ~GRef() { reset(); }
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) { reset(); p_ = o.p_; o.p_ = nullptr; }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  T* get() const { return p_; }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// ---- The bridge (gtk_shell_bridge.cpp)

// The page's side of the bridge: defines the frozen `window.__quiskonHost` (invoke, listen, emit) and the
// delivery function the host calls for events. Installed at document start, top frame, own origin only.
std::string_view bridge_script();

// The name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "quiskon";

// One message of the page, posted as JSON text.
struct PageMessage {
  enum class Kind { Invoke, Emit } kind;
  std::string name;   // command or event name
  util::Json body;    // command arguments or event payload
};
util::Result<PageMessage, std::string> parse_page_message(std::string_view text);

// Answers one page message. Holds the reply and its script context until it is used; an unused reply is answered
// with an error when dropped. Main thread only.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  void send(Answer answer);

 private:
  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
};

// Delivers a host event to the page in `view`; the event name and payload travel as arguments, never as source.
void deliver_event(WebKitWebView* view, const std::string& event, const util::OrderedJson& payload);

// ---- The `shell.` services (gtk_shell_services.cpp)

// Dialogs, notifications, text files and the window title. Main thread only.
class ShellServices {
 public:
  explicit ShellServices(GtkWindow* window);
  ~ShellServices();
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // Runs the service `name` and answers through `answer` (now, or later on the main loop once a dialog closes or
  // the notification server replies). Returns false, leaving `answer` unused, when no service has that name.
  bool call(const std::string& name, util::Json args, std::function<void(Answer)> answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- The desktop shell (gtk_shell.cpp)

// One GTK window with one web view showing the embedded interface from `quiskon://app/`.
class GtkShell : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  // The test build points the updater at a closed loopback port, so its tests send nothing off the machine.
  void configure(AppConfig& config) override;
  // Initialises GTK (fails when there is no display), then makes the window, the web view, the asset scheme and
  // the bridge, and starts loading the page.
  util::Result<void, std::string> build(const AppConfig& config, Hooks hooks) override;
  int run() override;
  void post(std::function<void()> fn) override;
  void emit(std::string event, util::OrderedJson payload) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell

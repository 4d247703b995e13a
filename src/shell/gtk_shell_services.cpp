/*
 * Performs desktop services for the page: file and message dialogs, notifications, saving text and
 * setting the window title. `call` looks the name up in a fixed table and runs the entry, which
 * first reads its arguments and answers with an error if one does not fit. Dialogs and bus calls
 * then return at once and keep the answer function in a heap record until their callback runs on
 * the main loop. The save dialog and the file writer share a set of chosen paths, so a path must
 * come out of the dialog before it can be written.
 */
#include "shell/gtk_shell.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "host/lib_dispatch.hpp"
#include "util/os_error.hpp"
#include "util/paths.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Extensions are stored without the leading dot; `file_chooser` builds the patterns from them.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Reads all filters or none: the first element that does not fit ends the read with its error.
// `[{"name":"Images","extensions":["png","jpg"]}]` gives one filter with two extensions, and an
// empty array gives an empty list.
util::Result<std::vector<FileFilter>, std::string> read_filters(const util::Json& v) {
  if (!v.is_array()) return util::Err(util::serde::invalid_type(v, "a sequence"));
  std::vector<FileFilter> out;
  for (const auto& f : v) {
    if (!f.is_object()) return util::Err(util::serde::invalid_type(f, "struct DialogFilter"));
    auto name = f.find("name");
    auto exts = f.find("extensions");
    if (name == f.end()) return util::Err(util::serde::missing_field("name"));
    if (exts == f.end()) return util::Err(util::serde::missing_field("extensions"));
    auto n = util::serde::read_string(*name);
    if (!n) return util::Err(std::move(n).error());
    if (!exts->is_array()) return util::Err(util::serde::invalid_type(*exts, "a sequence"));
    FileFilter filter{std::move(*n), {}};
    for (const auto& e : *exts) {
      auto s = util::serde::read_string(e);
      if (!s) return util::Err(std::move(s).error());
      filter.extensions.push_back(std::move(*s));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// An argument that may be left out (or null); when present it must read.
template <class T>
std::optional<T> optional_arg(lib::Args& args, const util::Json& body, std::string_view key,
                              const std::function<util::Result<T, std::string>(const util::Json&)>& reader) {
  // `find` is used only on an object; for another kind of body the argument counts as left out.
  auto it = body.is_object() ? body.find(std::string(key)) : body.end();
  if (!body.is_object() || it == body.end() || it->is_null()) return std::nullopt;
  T value = args.record<T>(key, reader);
  // An empty result can mean either "left out" or "unreadable", so callers must check
  // `args.failure()` before acting on the default. With `"multiple": 3`, `value_or(false)` still
  // yields false, and only that check keeps the dialog from opening.
  if (args.failure()) return std::nullopt;
  return value;
}

std::optional<bool> optional_bool(lib::Args& args, const util::Json& body, std::string_view key) {
  return optional_arg<bool>(args, body, key, util::serde::read_bool);
}

// An absent kind compares unequal to both strings, so it ends up as an information dialog, as does
// a kind not listed here.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// Whether a session bus can be reached without starting one: GLib would otherwise try to launch a bus of its own
// for the X display, which leaves a daemon behind.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // With `XDG_RUNTIME_DIR=/run/user/1000` this looks for `/run/user/1000/bus`. The `error_code`
  // overload turns a failed lookup into false instead of an exception.
  return runtime != nullptr && *runtime != '\0' && fs::exists(fs::path(runtime) / "bus", ec);
}

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
// Bounds the wait for the server's reply; once it runs out, the call completes through `on_error`.
constexpr int kNotifyTimeoutMs = 5000;

using AnswerFn = std::function<void(Answer)>;

// A D-Bus call whose answer comes back on the main loop.
struct BusCall {
  // Called once, with whatever `on_reply` or `on_error` makes of the outcome.
  AnswerFn answer;
  std::function<Answer(GVariant*)> on_reply;
  std::function<Answer(const std::string&)> on_error;
};

// Takes back ownership of the `BusCall` allocated for this call, so it is freed on both paths.
// Exactly one of `reply` and `error` is set by the finish call.
void on_bus_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BusCall> call(static_cast<BusCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    call->answer(call->on_error(text));
    return;
  }
  // The reply is released only after `on_reply` has run, as that function receives a borrowed
  // pointer.
  call->answer(call->on_reply(reply));
  g_variant_unref(reply);
}

}  // namespace

// State and handlers behind `ShellServices`. The handlers touch GTK objects and the members below
// without a lock, which is why they stay on the main thread.
struct ShellServices::Impl {
  GtkWindow* window;
  // Paths that a save dialog of this run returned: the only ones `shell.write_text_file` may write.
  std::set<std::string> saved_paths;
  // Connected on first use by `session_bus`. At most one of `bus` and `bus_error` is set, and once
  // either is, no further attempt is made.
  GRef<GDBusConnection> bus;
  std::optional<std::string> bus_error;

  using Service = std::function<void(Impl&, const std::string&, util::Json, AnswerFn)>;
  static const std::map<std::string, Service, std::less<>>& services();

  void open_dialog(const std::string& cmd, util::Json body, AnswerFn answer);
  void save_dialog(const std::string& cmd, util::Json body, AnswerFn answer);
  void message_dialog(const std::string& cmd, util::Json body, GtkButtonsType buttons, AnswerFn answer);
  void notification_probe(AnswerFn answer, std::function<util::OrderedJson(bool)> shape);
  void notify(const std::string& cmd, util::Json body, AnswerFn answer);
  void write_text_file(const std::string& cmd, util::Json body, AnswerFn answer);
  void set_title(const std::string& cmd, util::Json body, AnswerFn answer);

  GtkFileChooserNative* file_chooser(GtkFileChooserAction action, const std::optional<std::string>& title,
                                     const std::optional<std::vector<FileFilter>>& filters);
  GDBusConnection* session_bus();
};

// Maps each service name to its handler, built once on first use. Member functions fit the
// `Service` signature directly because `Impl&` comes first; the lambdas adapt handlers that need
// an extra argument or fewer of them. A new service needs only a row here.
const std::map<std::string, ShellServices::Impl::Service, std::less<>>& ShellServices::Impl::services() {
  static const std::map<std::string, Service, std::less<>> table = {
      {"shell.open_dialog", &Impl::open_dialog},
      {"shell.save_dialog", &Impl::save_dialog},
      {"shell.ask",
       [](Impl& s, const std::string& c, util::Json b, AnswerFn a) {
         s.message_dialog(c, std::move(b), GTK_BUTTONS_YES_NO, std::move(a));
       }},
      {"shell.confirm",
       [](Impl& s, const std::string& c, util::Json b, AnswerFn a) {
         s.message_dialog(c, std::move(b), GTK_BUTTONS_OK_CANCEL, std::move(a));
       }},
      {"shell.message",
       [](Impl& s, const std::string& c, util::Json b, AnswerFn a) {
         s.message_dialog(c, std::move(b), GTK_BUTTONS_OK, std::move(a));
       }},
      {"shell.notification_permission",
       [](Impl& s, const std::string&, util::Json, AnswerFn a) {
         // The two permission services run the same probe and differ only in the shape of the
         // answer: a boolean here, "granted" or "denied" for the request.
         s.notification_probe(std::move(a), [](bool ok) { return util::OrderedJson(ok); });
       }},
      {"shell.request_notification_permission",
       [](Impl& s, const std::string&, util::Json, AnswerFn a) {
         s.notification_probe(std::move(a), [](bool ok) { return util::OrderedJson(ok ? "granted" : "denied"); });
       }},
      {"shell.notify", &Impl::notify},
      {"shell.write_text_file", &Impl::write_text_file},
      {"shell.set_title", &Impl::set_title},
  };
  return table;
}

// ---- File dialogs

GtkFileChooserNative* ShellServices::Impl::file_chooser(GtkFileChooserAction action,
                                                        const std::optional<std::string>& title,
                                                        const std::optional<std::vector<FileFilter>>& filters) {
  // The returned dialog carries one reference, which passes to `show_chooser` and is released
  // after the response.
  const char* fallback = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : fallback, window, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  for (const auto& f : filters.value_or(std::vector<FileFilter>{})) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // The dot is added here: "png" becomes `*.png`, whereas ".png" would become `*..png` and miss
    // ordinary names.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating reference
  }
  return dialog;
}

namespace {

// A shown dialog and what to do with its response; freed with the dialog.
struct ChooserRun {
  GtkFileChooserNative* dialog;
  std::function<void(GtkFileChooser*, bool accepted)> done;
};

// Shows the dialog without blocking and runs `done` when the user responds. The record and the
// dialog's reference are both given up in the response handler, so the caller must not use
// `dialog` afterwards.
void show_chooser(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*, bool)> done) {
  auto* run = new ChooserRun{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                     std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
                     // Runs before the dialog is released, because `done` still reads the chosen
                     // names from it.
                     run->done(GTK_FILE_CHOOSER(run->dialog), response == GTK_RESPONSE_ACCEPT);
                     g_object_unref(run->dialog);
                   }),
                   run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Copies a name that GTK allocated and frees the original; null becomes an empty string.
std::string take_filename(char* name) {
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

}  // namespace

// Answers null on cancel, one path as a string, or an array when `multiple` is set, even if a
// single file was picked. For example, picking `/a/x.txt` gives `"/a/x.txt"` or `["/a/x.txt"]`.
void ShellServices::Impl::open_dialog(const std::string& cmd, util::Json body, AnswerFn answer) {
  // `body` is not moved from, since the optional arguments below are looked up in it again.
  lib::Args args(cmd, body);
  auto title = args.optional_text("title");
  bool multiple = optional_bool(args, body, "multiple").value_or(false);
  bool directory = optional_bool(args, body, "directory").value_or(false);
  auto filters = optional_arg<std::vector<FileFilter>>(args, body, "filters", read_filters);
  if (args.failure()) return answer(util::Err(*args.failure()));

  auto* dialog = file_chooser(directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                              title, filters);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  show_chooser(dialog, [multiple, answer = std::move(answer)](GtkFileChooser* chooser, bool accepted) {
    if (!accepted) return answer(util::OrderedJson(nullptr));
    if (!multiple) return answer(util::OrderedJson(take_filename(gtk_file_chooser_get_filename(chooser))));
    util::OrderedJson paths = util::OrderedJson::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) paths.push_back(take_filename(static_cast<char*>(n->data)));
    // Frees the list nodes only; `take_filename` has already freed each string.
    g_slist_free(names);
    answer(std::move(paths));
  });
}

// Answers the chosen path, or null on cancel. Nothing is written here: the path is only recorded
// so that a later `shell.write_text_file` may use it.
void ShellServices::Impl::save_dialog(const std::string& cmd, util::Json body, AnswerFn answer) {
  lib::Args args(cmd, body);
  auto title = args.optional_text("title");
  auto default_path = args.optional_text("defaultPath");
  auto filters = optional_arg<std::vector<FileFilter>>(args, body, "filters", read_filters);
  if (args.failure()) return answer(util::Err(*args.failure()));

  auto* dialog = file_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, filters);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (default_path && !default_path->empty()) {
    fs::path p = util::resolve_tilde(*default_path);
    // Folder and name are set separately because the file need not exist yet. A resolved
    // `/data/notes.txt` opens in `/data` with "notes.txt" filled in; a bare "notes.txt" leaves the
    // folder to the dialog.
    if (p.has_parent_path()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), p.parent_path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), p.filename().c_str());
  }
  show_chooser(dialog, [this, answer = std::move(answer)](GtkFileChooser* chooser, bool accepted) {
    if (!accepted) return answer(util::OrderedJson(nullptr));
    std::string path = take_filename(gtk_file_chooser_get_filename(chooser));
    // Recorded before the answer goes out, so a write the page requests on receiving the path
    // already finds it.
    saved_paths.insert(path);
    answer(util::OrderedJson(path));
  });
}

// ---- Message dialogs: ask (yes/no), confirm (ok/cancel), message (ok)

void ShellServices::Impl::message_dialog(const std::string& cmd, util::Json body, GtkButtonsType buttons,
                                         AnswerFn answer) {
  lib::Args args(cmd, body);
  std::string message = args.text("message");
  auto title = args.optional_text("title");
  auto kind = args.optional_text("kind");
  if (args.failure()) return answer(util::Err(*args.failure()));

  // The message is passed as an argument to "%s", so a percent sign in it is shown as it is and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(kind), buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : "QuiskOn");
  // Owned by the signal connection: its destroy function deletes it when the dialog goes away,
  // with or without a response.
  struct Run {
    GtkButtonsType buttons;
    AnswerFn answer;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* run = static_cast<Run*>(data);
        // Everything needed from `run` is taken out before the dialog is destroyed, as `run` does
        // not outlive it.
        AnswerFn answer = std::move(run->answer);
        // Closing the dialog by other means gives neither response, so it counts as No or Cancel.
        bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
        bool plain = run->buttons == GTK_BUTTONS_OK;
        gtk_widget_destroy(GTK_WIDGET(d));  // frees `run`
        answer(plain ? util::OrderedJson(nullptr) : util::OrderedJson(yes));
      }),
      new Run{buttons, std::move(answer)}, +[](gpointer data, GClosure*) { delete static_cast<Run*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

// ---- Notifications, through the desktop's notification server on the session bus

GDBusConnection* ShellServices::Impl::session_bus() {
  // A failed attempt is remembered as well, so later calls return null at once. Null therefore
  // always comes with `bus_error` set, which `notify` relies on when it dereferences it.
  if (bus.get() != nullptr || bus_error) return bus.get();
  if (!session_bus_configured()) {
    bus_error = "no D-Bus session bus";
    return nullptr;
  }
  GError* error = nullptr;
  // Waits for the connection on the calling thread. The returned reference is ours, hence the
  // constructor that takes it over and not `GRef::ref`.
  bus = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus.get() == nullptr) {
    bus_error = error->message;
    g_error_free(error);
  }
  return bus.get();
}

// Tells whether a notification server answers, without showing anything. A missing bus, an error
// and a timeout all give false through `shape`, so the page gets a negative answer and not an
// error.
void ShellServices::Impl::notification_probe(AnswerFn answer, std::function<util::OrderedJson(bool)> shape) {
  GDBusConnection* conn = session_bus();
  if (conn == nullptr) return answer(shape(false));
  // Asking for the server's capabilities starts an activatable server, so a granted answer means a shown
  // notification can reach someone.
  g_dbus_connection_call(conn, kNotifyName, kNotifyPath, kNotifyName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, on_bus_call_done,
                         new BusCall{std::move(answer), [shape](GVariant*) -> Answer { return shape(true); },
                                     [shape](const std::string&) -> Answer { return shape(false); }});
}

// Unlike the probe, this reports a missing bus or a failed call as an error with its cause.
// Success means that the server accepted the notification, and the page gets null; the id in the
// reply is not used.
void ShellServices::Impl::notify(const std::string& cmd, util::Json body, AnswerFn answer) {
  lib::Args args(cmd, body);
  std::string title = args.text("title");
  std::string text = args.optional_text("body").value_or("");
  if (args.failure()) return answer(util::Err(*args.failure()));

  auto failed = [](const std::string& why) -> Answer { return util::Err("Failed to show notification: " + why); };
  GDBusConnection* conn = session_bus();
  if (conn == nullptr) return answer(failed(*bus_error));
  // The arguments must follow the signature in order and type, since they are variadic and not
  // checked by their C++ types. The two null pointers stand for empty arrays of actions and hints,
  // and -1 leaves the display time to the server.
  GVariant* params = g_variant_new("(susssasa{sv}i)", "QuiskOn", 0u, "", title.c_str(), text.c_str(), nullptr,
                                   nullptr, -1);
  g_dbus_connection_call(conn, kNotifyName, kNotifyPath, kNotifyName, "Notify", params, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, on_bus_call_done,
                         new BusCall{std::move(answer), [](GVariant*) -> Answer { return util::OrderedJson(nullptr); },
                                     failed});
}

// ---- Text files and the window title

void ShellServices::Impl::write_text_file(const std::string& cmd, util::Json body, AnswerFn answer) {
  lib::Args args(cmd, std::move(body));
  std::string path = args.text("path");
  std::string contents = args.text("contents");
  if (args.failure()) return answer(util::Err(*args.failure()));
  // The comparison is on the exact text: after `/data/a.txt` was chosen, `/data/./a.txt` is
  // refused. An entry is not used up by a write, so the page can save to the same path repeatedly.
  if (!saved_paths.contains(path))
    return answer(util::Err("Command " + cmd + " not allowed: the path was not chosen in a save dialog"));

  fs::path target(path);
  fs::path tmp = target;
  // Appends to the whole name and keeps the directory: `/data/a.txt` gives `/data/a.txt.tmp`.
  tmp += ".tmp";
  if (auto w = util::write_file_atomic(target, tmp, contents); !w)
    return answer(util::Err("Failed to write " + path + ": " + util::os_error(w.error())));
  answer(util::OrderedJson(nullptr));
}

void ShellServices::Impl::set_title(const std::string& cmd, util::Json body, AnswerFn answer) {
  lib::Args args(cmd, std::move(body));
  std::string title = args.text("title");
  if (args.failure()) return answer(util::Err(*args.failure()));
  gtk_window_set_title(window, title.c_str());
  answer(util::OrderedJson(nullptr));
}

// ---- ShellServices

ShellServices::ShellServices(GtkWindow* window) : impl_(std::make_unique<Impl>()) { impl_->window = window; }

// Defined here because `unique_ptr` needs the complete `Impl` to delete it, and the header only
// declares that type.
ShellServices::~ShellServices() = default;

// The answer is moved only after the name has been found, so on false the caller can still use it.
// On true it may already have been called, as argument errors and `shell.set_title` answer before
// this returns.
bool ShellServices::call(const std::string& name, util::Json args, std::function<void(Answer)> answer) {
  const auto& table = Impl::services();
  auto it = table.find(name);
  if (it == table.end()) return false;
  it->second(*impl_, name, std::move(args), std::move(answer));
  return true;
}

}  // namespace shell

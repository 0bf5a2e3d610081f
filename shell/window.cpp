/*
 * Drives the desktop window: a GTK main loop that takes posted work, a WebKit view kept to one
 * origin, and dialogs that take and return JSON. gtk_start comes first, since the other calls need
 * an initialised GTK. open_window shares one WindowCtx among the signal handlers, which judge
 * navigations, log finished page loads and end the loop when the window is destroyed. Closing the
 * window and Unix signals both end in a quit call, which stores the exit code for run to return.
 */
#include "shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>

#include "shell/opener.hpp"

namespace lu::shell {

// Unlike gtk_init, the check variant returns false without a display instead of ending the
// process.
bool gtk_start() { return gtk_init_check(nullptr, nullptr); }

std::expected<void, std::string> copy_image_to_clipboard(const std::string& path) {
  GError* err = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &err);
  if (!picture) {
    std::string message = err ? err->message : "cannot read the picture";
    if (err) g_error_free(err);
    return std::unexpected("clipboard: " + message);
  }
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), picture);
  // The clipboard took its own reference, so this drops only ours.
  g_object_unref(picture);
  return {};
}

namespace {

gboolean run_posted(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  run_guarded(*work);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_signal(gpointer data) {
  // GLib dispatches this from the main loop, not from inside the signal handler, so posting and
  // allocating are allowed here.
  static_cast<GtkLoop*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// On the thread that owns the default context the work runs at once, before post returns; from
// another thread, while the loop runs, it is queued. Callers must allow for both orders.
void GtkLoop::post(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, boxed, free_posted);
}

int GtkLoop::run() {
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGTERM, on_signal, this);
  gtk_main();
  return code_;
}

void GtkLoop::quit(int code) {
  // Set before the stop is posted, because run reads it once gtk_main returns.
  code_ = code;
  post([] {
    // gtk_main_quit is only valid inside a running gtk_main.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

// A prefix match alone is not enough. Take an origin ending in port 80 and an address on port
// 8080: the prefix matches, but the next character is '8', so the address is refused.
bool navigation_allowed(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  // The size test comes first, so the index after it stays within uri.
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?';
}

namespace {

struct WindowCtx {
  std::string origin;
  MainLoop* loop;
  LogFn log;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* ctx = static_cast<WindowCtx*>(data);
  // Response decisions are not navigation decisions, so they must leave before the cast below;
  // FALSE leaves them to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  // Only a navigation in this view may load. A request for a new window falls through even for our
  // own origin; it is then ignored and no browser is opened for it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(target, ctx->origin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Outside links (a click, or a link meant for a new window) belong in the browser.
  if (is_web_address(target) && !navigation_allowed(target, ctx->origin)) {
    if (auto r = open_url(target); !r && ctx->log) ctx->log("ERROR", "window: " + r.error());
  }
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* ctx = static_cast<WindowCtx*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !ctx->log) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !navigation_allowed(uri, ctx->origin)) return;
  const char* title = webkit_web_view_get_title(view);
  ctx->log("INFO", std::string("window: page loaded (") + (title ? title : "") + ")");
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<WindowCtx*>(data)->loop->quit(0); }

// "$VAR/lumbra-webview" when VAR is absolute, else "$HOME/<fallback>/lumbra-webview".
std::string webview_folder(const char* var, const char* fallback) {
  // An empty value fails the slash test as well, so it counts as unset.
  if (const char* v = std::getenv(var); v && v[0] == '/') return std::string(v) + "/lumbra-webview";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/" + fallback + "/lumbra-webview";
}

// The web view keeps its own storage (local storage, caches) in folders of its own, so
// nothing but the program's own files lands in the application-data folder.
GtkWidget* new_web_view() {
  std::string data = webview_folder("XDG_DATA_HOME", ".local/share");
  std::string cache = webview_folder("XDG_CACHE_HOME", ".cache");
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager, and the view later keeps one to the
  // context, so both local references can go.
  g_object_unref(manager);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  return view;
}

}  // namespace

void open_window(const std::string& url, const std::string& origin, MainLoop& loop, LogFn log) {
  auto* ctx = new WindowCtx{origin, &loop, std::move(log)};  // lives as long as the window
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Lumbra");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GdkGeometry geometry{};
  geometry.min_width = 860;
  geometry.min_height = 560;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  GtkWidget* view = new_web_view();
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Handlers are connected before the load starts, so the first navigation already passes through
  // on_decide_policy.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ctx);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), ctx);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
}

namespace {

// A missing key and a value of the wrong type are treated alike: both give the fallback, not an
// error.
std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return (it != args.end() && it->is_string()) ? it->get<std::string>() : fallback;
}

bool bool_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name", "Files").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        // Extensions arrive without a dot: jpg becomes *.jpg. Entries that are not text are
        // skipped.
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The answer's shape follows the mode, not the number of files: multiple gives an array even for
// one file, and single gives the first path or null.
Json chosen_files(GtkFileChooser* chooser, bool multiple) {
  Json out = multiple ? Json::array() : Json(nullptr);
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) {
    std::string path = static_cast<char*>(f->data);
    if (multiple) {
      out.push_back(path);
    } else if (out.is_null()) {
      out = path;
    }
  }
  g_slist_free_full(files, g_free);
  return out;
}

Json file_dialog(bool save, const Json& args) {
  bool directory = bool_arg(args, "directory");
  // GTK does not allow multiple selection in save mode, so the argument is ignored there.
  bool multiple = !save && bool_arg(args, "multiple");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = text_arg(args, "title", save ? "Save" : "Open");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (std::string name = text_arg(args, "defaultPath"); save && !name.empty()) {
    // A full path opens its folder with its name filled in; a bare name only fills in.
    if (size_t slash = name.rfind('/'); slash != std::string::npos) {
      // For /pics/card.png the folder is /pics and the name card.png. For /card.png the slash is
      // at 0 and the cut would be empty, so the root is given outright.
      gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : name.substr(0, slash).c_str());
      name = name.substr(slash + 1);
    }
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  add_filters(chooser, args);
  Json result = nullptr;
  // Cancelling or closing the dialog leaves null. The paths must be read before the dialog is
  // destroyed.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) result = chosen_files(chooser, multiple);
  gtk_widget_destroy(dialog);
  return result;
}

Json message_dialog(bool confirm, const Json& args) {
  GtkMessageType type = text_arg(args, "kind") == "error"     ? GTK_MESSAGE_ERROR
                        : text_arg(args, "kind") == "warning" ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
  if (confirm) type = GTK_MESSAGE_QUESTION;
  // The message is passed through %s so that percent signs in it are shown as they are.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                             text_arg(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title", "Lumbra").c_str());
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the dialog without a button counts as no, since only the OK response gives true.
  return confirm ? Json(response == GTK_RESPONSE_OK) : Json(nullptr);
}

}  // namespace

// gtk_dialog_run spins a nested loop, so this returns only once the user has answered, while
// posted work can still run in between. A cancelled dialog is a normal result; the one error is an
// unknown operation.
std::expected<Json, std::string> run_dialog(std::string_view op, const Json& args) {
  if (op == "open") return file_dialog(false, args);
  if (op == "save") return file_dialog(true, args);
  if (op == "message") return message_dialog(false, args);
  if (op == "confirm") return message_dialog(true, args);
  return std::unexpected("Unknown dialog: " + std::string(op));
}

}  // namespace lu::shell

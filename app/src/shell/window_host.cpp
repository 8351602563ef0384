/*
 * Opens GTK windows that each hold a WebKitGTK view, serves their pages from an asset table
 * through a custom URI scheme, and carries out window, dialog and link requests. create() prepares
 * the locale, GTK and the web context, attach() supplies the server, and run_main_window() then
 * opens "main" and runs the loop. Requests enter through run(), move to the GTK thread and are
 * answered through a Reply. The shared state sits in Impl, whose window map changes as windows
 * open and are destroyed. Closing "main", a stop signal and quit() all end in
 * close_all_and_quit(), where the first exit code wins.
 */
#include "shell/window_host.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <langinfo.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "shell/shell_config.hpp"

namespace vd::shell {

using Json = nlohmann::json;

namespace {

constexpr std::string_view kWindowHostLogTarget = "tarvik_lib::shell::window_host";

// Invalid UTF-8 becomes the replacement character instead of making dump() throw. File names from
// the open dialog pass through here, and Linux does not require those to be UTF-8.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Runs `f` once on the GTK thread.
template <class F>
void on_gtk_thread(F f) {
  // The callable moves to the heap because it may run after this function has returned. When the
  // caller already owns the main context, g_main_context_invoke runs it before returning, so
  // callers must not count on a delay.
  auto* heap = new F(std::move(f));
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<F*>(data);
        (*fn)();
        delete fn;
        return G_SOURCE_REMOVE;
      },
      heap);
}

// Accepts any JSON number and drops the fraction, so 760.9 gives 760. A missing key or another
// type, such as the string "760", gives the fallback.
int json_int(const Json& j, const char* key, int fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? static_cast<int>(it->get<double>()) : fallback;
}
bool json_bool(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
std::string json_str(const Json& j, const char* key, std::string fallback = {}) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void ensure_utf8_locale() {
  std::setlocale(LC_ALL, "");
  // The codeset is that of the locale just taken from the environment, so a UTF-8 locale the user
  // chose is kept, language included.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
  // Children (the web view's processes) inherit the environment.
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "C.UTF-8", 1);
  // setenv() changes the environment but not the locale already in force, so the process has to
  // select it again.
  std::setlocale(LC_ALL, "C.UTF-8");
}

// Reads the environment without connecting, so true means a display is named, not that it answers.
// An empty variable counts as unset: DISPLAY="" with WAYLAND_DISPLAY="wayland-0" gives true.
bool display_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The record behind one open window. open_window() allocates it, and on_destroy() or the host's
// destructor frees it, so a pointer to it must not be used after gtk_widget_destroy() on its
// window.
struct Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The geometry last seen by on_configure(), kept to tell a move from a resize.
  int x = 0, y = 0, width = 0, height = 0;
};

struct WindowHost::Impl {
  WindowHostOptions options;
  // Not owned, and null until attach(). The bridge script and the scheme handler use it without a
  // check, so it must be set before a window opens.
  CommandServer* server = nullptr;
  WebKitWebContext* context = nullptr;
  // Keyed by label. The transparent comparator lets find() look up a string_view without building
  // a string.
  std::map<std::string, Window*, std::less<>> windows;  // GTK thread only
  std::function<void(const std::string&)> loaded;
  int exit_code = 0;
  // Set once by close_all_and_quit() and not cleared again. It stops the destroy handlers from
  // starting the shutdown a second time.
  bool quitting = false;

  // The JSON text is placed straight into the script as a JavaScript object literal. Freezing the
  // object keeps page code from changing its properties.
  std::string bridge_script(const std::string& label) const {
    Json bridge = {{"token", server->token()}, {"label", label}, {"endpoint", server->ipc_endpoint()}};
    if (options.expose_commands_for_tests) bridge["exposeForTests"] = true;
    return "window.__VOMAR_IPC__ = Object.freeze(" + dump(bridge) + ");";
  }

  // Answers one page request from the asset table. Any status other than 200 becomes a load error
  // carrying the asset's body as its message, so the page gets no HTTP-style error document.
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse asset = serve_asset(*self->options.assets, path ? path : "/");
    if (asset.status != 200) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.body.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // g_bytes_new() copies the body, and the stream and response hold their own references. That
    // is why the local ones can be dropped at the end, even if WebKit reads the stream later.
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The policy is sent with HTML assets, and it is built from the server's origin because the
    // page has to reach the command server there.
    if (asset.is_html) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  content_security_policy(self->server->origin()).c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void make_context() {
    std::error_code ec;
    // Errors land in ec and are not acted on, so a directory that cannot be created does not throw
    // or stop the start here.
    std::filesystem::create_directories(options.web_data_dir / "data", ec);
    std::filesystem::create_directories(options.web_data_dir / "cache", ec);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (options.web_data_dir / "data").c_str(), "base-cache-directory",
        (options.web_data_dir / "cache").c_str(), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The context keeps this Impl as the handler's data, so the Impl must stay at one address and
    // outlive page loading. It lives on the heap behind a unique_ptr, and moving that pointer does
    // not move the object.
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), &Impl::serve_scheme, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without this WebKit would not treat the custom scheme as a secure origin, and web features
    // limited to secure contexts would be unavailable to the page.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    const gchar* langs[] = {"zh-CN", "en-US", nullptr};
    webkit_web_context_set_preferred_languages(context, langs);
  }

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  // Builds, registers and shows a window, then returns its record. It does not check for a label
  // already in use: a second window under the same label would replace the first one's map entry,
  // so window_op() tests for that first.
  Window* open_window(const std::string& label, const std::string& path, const Json& o) {
    auto* w = new Window{label};
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injecting at document start puts the bridge in place before the page's own scripts run.
    // Limiting it to the top frame keeps the token out of embedded frames.
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The context and content manager are set as construction properties because WebKit does not
    // allow them to be changed on an existing view.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                           content, nullptr));
    g_object_unref(content);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, json_str(o, "title", std::string(kProductName)).c_str());
    gtk_window_set_default_size(gw, json_int(o, "width", 1120), json_int(o, "height", 760));
    GdkGeometry geometry{};
    geometry.min_width = json_int(o, "minWidth", 0);
    geometry.min_height = json_int(o, "minHeight", 0);
    // A minimum in one direction is enough to set the hint: minWidth 800 without minHeight gives a
    // minimum of 800 by 0.
    if (geometry.min_width > 0 || geometry.min_height > 0) {
      gtk_window_set_geometry_hints(gw, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, json_bool(o, "resizable", true));
    gtk_window_set_decorated(gw, json_bool(o, "decorations", true));
    // A position counts when both coordinates are present. With "x" alone it is ignored, and
    // "center" decides instead.
    if (o.contains("x") && o.contains("y")) {
      gtk_window_move(gw, json_int(o, "x", 0), json_int(o, "y", 0));
    } else if (json_bool(o, "center", false)) {
      gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    }
    std::string_view icon = default_window_icon_rgba();
    GBytes* icon_bytes = g_bytes_new(icon.data(), icon.size());
    // The icon must be 32 by 32 pixels of 8-bit RGBA: 32 * 4 = 128 bytes a row and 128 * 32 = 4096
    // bytes in all.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(icon_bytes);

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    windows[label] = w;
    // The handlers receive just the Window and reach the host through this entry, so it must be
    // set before the signals are connected and the window is shown.
    g_object_set_data(G_OBJECT(w->window), "vd-host", this);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), w);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&Impl::on_configure), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w);
    webkit_web_view_load_uri(w->view, (std::string(kPageOrigin) + path).c_str());
    gtk_widget_show_all(w->window);
    if (json_bool(o, "focus", true)) gtk_window_present(gw);
    return w;
  }

  static Impl* host_of(Window* w) { return static_cast<Impl*>(g_object_get_data(G_OBJECT(w->window), "vd-host")); }

  void notify(const std::string& label, WindowEventKind event) const {
    if (options.on_window_event) options.on_window_event(label, event);
  }

  // Runs when the user or window manager asks to close the window. For "main" the other windows go
  // first and the loop is told to end; GTK then destroys "main" itself, because FALSE lets the
  // default handling continue.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = host_of(w);
    self->notify(w->label, WindowEventKind::CloseRequested);
    if (w->label == "main") self->close_all_and_quit(0);
    return FALSE;  // let GTK destroy the window
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = host_of(w);
    // The entry goes before the listener is told, so a lookup made from the Destroyed callback no
    // longer finds the window. The label is moved out because the record is freed before it is
    // reported.
    self->windows.erase(w->label);
    std::string label = std::move(w->label);
    delete w;
    self->notify(label, WindowEventKind::Destroyed);
    // After a close request this call returns at once, since quitting is already set. If "main"
    // was destroyed directly, it is what closes the other windows and ends the loop.
    if (label == "main") self->close_all_and_quit(self->exit_code);
  }

  // GTK sends configure events for moves and resizes alike, so each pair is compared with the
  // stored one. Going from 800x600 to 900x600 at the same position emits window-resized alone. The
  // record starts at zeros, so the first real size counts as a change.
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = host_of(w);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    if (self->server && (x != w->x || y != w->y)) {
      self->server->emit_to_label(w->label, "shell://window-moved", dump(Json{{"x", x}, {"y", y}}));
    }
    if (self->server && (width != w->width || height != w->height)) {
      self->server->emit_to_label(w->label, "shell://window-resized",
                                  dump(Json{{"width", width}, {"height", height}}));
    }
    w->x = x; w->y = y; w->width = width; w->height = height;
    // FALSE lets GTK's own configure handling run, which it needs to lay out the window.
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    Impl* self = host_of(w);
    if (event == WEBKIT_LOAD_FINISHED && self->loaded) self->loaded(w->label);
  }

  // The main window's close, as when the user closes it.
  void close_main() {
    if (quitting) return;
    // gtk_widget_destroy() emits no delete-event, so on_delete() does not run and the close
    // request has to be reported by hand.
    notify("main", WindowEventKind::CloseRequested);
    // Its destroy handler closes the others and ends the loop.
    if (Window* w = find("main")) gtk_widget_destroy(w->window);
    // Takes effect when there was no main window to destroy; otherwise quitting is already set and
    // the call returns at once.
    close_all_and_quit(0);
  }

  // Destroys the windows other than "main" and ends the loop. "main" is left to the caller: after
  // quit() it stays until the host's destructor, which removes it without a Destroyed event.
  void close_all_and_quit(int code) {
    if (quitting) return;
    // Set before any window is destroyed, because destroy handlers and listeners can call back
    // into this method.
    quitting = true;
    exit_code = code;
    // on_destroy() erases from the map, which would invalidate the loop's iterator, so the widgets
    // are gathered first and destroyed afterwards.
    std::vector<GtkWidget*> others;
    for (auto& [label, w] : windows) {
      if (label != "main") others.push_back(w->window);
    }
    for (GtkWidget* widget : others) gtk_widget_destroy(widget);
    gtk_main_quit();
  }

  // ---- shell operations, on the GTK thread ----

  void window_op(const std::string& caller, const std::string& op, const Json& args, Reply reply) {
    if (op == "window.create") {
      std::string label = json_str(args, "label");
      std::string url = json_str(args, "url", "/");
      bool known = label != "main" && std::find(kWindowLabels.begin(), kWindowLabels.end(), label) != kWindowLabels.end();
      if (!known) return reply.send(CommandOutcome::error_text("a window cannot be created with the label " + label));
      if (find(label)) return reply.send(CommandOutcome::error_text("a window labelled " + label + " already exists"));
      if (url.empty() || url.front() != '/' || url.starts_with("//")) {
        return reply.send(CommandOutcome::error_text("a window page must be a path of the application"));
      }
      open_window(label, url, args);
      return reply.send(CommandOutcome::json("null"));
    }
    // Handled before the lookup below, which would turn a missing window into an error instead of
    // the answer "false".
    if (op == "window.exists") {
      return reply.send(CommandOutcome::json(find(json_str(args, "label")) ? "true" : "false"));
    }
    // An operation without a label acts on the window that sent it.
    std::string label = json_str(args, "label", caller);
    Window* w = find(label);
    if (!w) return reply.send(CommandOutcome::error_text("no window labelled " + label));
    GtkWindow* gw = GTK_WINDOW(w->window);
    if (op == "window.show") {
      gtk_widget_show(w->window);
    } else if (op == "window.hide") {
      gtk_widget_hide(w->window);
    } else if (op == "window.focus") {
      gtk_window_present(gw);
    } else if (op == "window.close") {
      if (label == "main") {
        close_main();
      } else {
        // This path skips on_delete(), so listeners hear of Destroyed without a CloseRequested
        // before it. Both w and gw are dangling afterwards.
        gtk_widget_destroy(w->window);
      }
    } else if (op == "window.startDragging") {
      // The request comes as a message with no GTK event attached, so the pointer position is read
      // from the seat. The drag starts as if button 1 were held; with no pointer device it starts
      // from 0, 0.
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int px = 0, py = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &px, &py);
      gtk_window_begin_move_drag(gw, 1, px, py, GDK_CURRENT_TIME);
    } else if (op == "window.outerPosition") {
      int x = 0, y = 0;
      gtk_window_get_position(gw, &x, &y);
      return reply.send(CommandOutcome::json(dump(Json{{"x", x}, {"y", y}})));
    } else if (op == "window.outerSize") {
      int width = 0, height = 0;
      gtk_window_get_size(gw, &width, &height);
      return reply.send(CommandOutcome::json(dump(Json{{"width", width}, {"height", height}})));
    } else if (op == "window.setPosition") {
      gtk_window_move(gw, json_int(args, "x", 0), json_int(args, "y", 0));
    } else if (op == "window.setSize") {
      // GTK requires sizes above zero, hence the lower bound of 1. A missing dimension does not
      // keep its current value: {"width": 500} asks for 500 by 1.
      gtk_window_resize(gw, std::max(1, json_int(args, "width", 1)), std::max(1, json_int(args, "height", 1)));
    } else {
      return reply.send(CommandOutcome::error_text("unknown shell operation " + op));
    }
    reply.send(CommandOutcome::json("null"));
  }

  // Shows a native file or folder chooser and returns at once; the reply is sent from the response
  // handler. If the calling window is gone, the dialog opens without a parent.
  void open_dialog(const std::string& caller, const Json& args, Reply reply) {
    bool directory = json_bool(args, "directory", false);
    bool multiple = json_bool(args, "multiple", false);
    Window* parent = find(caller);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        json_str(args, "title").c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    std::string start = json_str(args, "defaultPath");
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    auto filters = args.find("filters");
    if (!directory && filters != args.end() && filters->is_array()) {
      for (const Json& f : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, json_str(f, "name").c_str());
        if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
          for (const Json& e : *ext) {
            // Extensions come without a dot or star, so "csv" becomes the pattern "*.csv". Entries
            // that are not strings are skipped.
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    // The reply must survive until the user answers, so it moves to the heap. The response handler
    // sends it, then frees it and drops the dialog's reference.
    auto* pending = new Reply(std::move(reply));
    g_object_set_data_full(G_OBJECT(dialog), "vd-multiple", GINT_TO_POINTER(multiple ? 1 : 0), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* r = static_cast<Reply*>(data);
                       bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "vd-multiple")) != 0;
                       // Cancelling leaves null. After accepting "/a", the result is ["/a"] when
                       // multiple was asked for and "/a" otherwise.
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         Json list = Json::array();
                         for (GSList* it = files; it; it = it->next) {
                           list.push_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         if (many) result = list;
                         else if (!list.empty()) result = list.front();
                       }
                       r->send(CommandOutcome::json(dump(result)));
                       delete r;
                       g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void open_url(const Json& args, Reply reply) {
    std::string url = json_str(args, "url");
    // The scope check comes before the launch, since the desktop would hand any URI to whichever
    // application is registered for its scheme.
    if (!url_in_open_scope(url)) {
      return reply.send(CommandOutcome::error_text("the URL is outside the allowed scope: " + url));
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "cannot open the link";
      if (error) g_error_free(error);
      return reply.send(CommandOutcome::error_text(text));
    }
    reply.send(CommandOutcome::json("null"));
  }
};

WindowHost::WindowHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WindowHost::~WindowHost() {
  // The handlers are disconnected first; otherwise on_destroy() would erase from the map during
  // this loop and free the record a second time.
  for (auto& [label, w] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(w->window, w);
    gtk_widget_destroy(w->window);
    delete w;
  }
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
}

// Fails with a text when there is no asset table or display. gtk_init_check() reports a missing
// display, where gtk_init() would end the process.
Result<std::unique_ptr<WindowHost>> WindowHost::create(WindowHostOptions options) {
  if (!options.assets) return unexpected(std::string("window host: no asset table"));
  ensure_utf8_locale();
  if (!gtk_init_check(nullptr, nullptr)) return unexpected(std::string("window host: no display for windows"));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->make_context();
  return std::unique_ptr<WindowHost>(new WindowHost(std::move(impl)));
}

void WindowHost::attach(CommandServer& server) { impl_->server = &server; }

int WindowHost::run_main_window() {
  if (!impl_->server) return 1;
  Json main = {{"title", std::string(kMainWindow.title)}, {"width", kMainWindow.width},
               {"height", kMainWindow.height}, {"minWidth", kMainWindow.min_width},
               {"minHeight", kMainWindow.min_height}, {"focus", true}};
  impl_->open_window(std::string(kMainWindow.label), "/", main);
  // The main window exists here but gtk_main() has not started, so work the callback hands to the
  // loop waits until the loop runs.
  if (impl_->options.on_ready) impl_->options.on_ready();
  // SIGINT and SIGTERM close the application as the main window's close
  // button does. Other threads may keep them blocked; this one takes them.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<Impl*>(data)->close_main();
    // Keeping the source installed lets a repeated signal reach close_main(), which ignores it
    // while quitting, and leaves the ids valid for removal after the loop.
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, on_signal, impl_.get());
  const guint sigterm = g_unix_signal_add(SIGTERM, on_signal, impl_.get());
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Unblocked after the handlers are in place, so a signal that was already pending reaches them
  // and not the default action, which would kill the process.
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  gtk_main();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  return impl_->exit_code;
}

void WindowHost::quit(int code) {
  // The task holds a plain pointer to the Impl, so the host must still exist when it runs.
  on_gtk_thread([impl = impl_.get(), code] { impl->close_all_and_quit(code); });
}

bool WindowHost::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

Status WindowHost::destroy_window(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return unexpected("no window labelled " + std::string(label));
  // For "main" this also closes the other windows and ends the loop, by way of on_destroy().
  gtk_widget_destroy(w->window);
  return {};
}

void WindowHost::present(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  gtk_widget_show(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
}

void WindowHost::post(std::function<void()> task) { on_gtk_thread(std::move(task)); }

void WindowHost::run(std::string_view window_label, std::string_view op, std::string_view args_json, Reply reply) {
  // The views are copied into strings because the caller's buffers may be gone by the time the
  // task runs.
  on_gtk_thread([impl = impl_.get(), label = std::string(window_label), op = std::string(op),
                 args_text = std::string(args_json), reply = std::make_shared<Reply>(std::move(reply))]() mutable {
    // Parsing without exceptions yields a discarded value on bad input. That, or JSON such as [1],
    // is replaced by an empty object, so operations see missing keys and use their fallbacks.
    Json args = Json::parse(args_text, nullptr, false);
    if (!args.is_object()) args = Json::object();
    if (op == "dialog.open") return impl->open_dialog(label, args, std::move(*reply));
    if (op == "opener.openUrl") return impl->open_url(args, std::move(*reply));
    impl->window_op(label, op, args, std::move(*reply));
  });
}

void WindowHost::call_in_page(const std::string& label, const std::string& body,
                              std::function<void(Result<std::string>)> done) {
  on_gtk_thread([impl = impl_.get(), label, body, done = std::move(done)]() mutable {
    Window* w = impl->find(label);
    if (!w) return done(unexpected("no window labelled " + label));
    // WebKit finishes the call later, so the callback lives on the heap until the completion
    // function has called it once and deletes it.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* cb = static_cast<std::function<void(Result<std::string>)>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            (*cb)(unexpected(std::string(error ? error->message : "script failed")));
            if (error) g_error_free(error);
          } else {
            // A result with no JSON form, such as undefined, gives a null pointer here and is
            // passed on as the text "null".
            char* json = jsc_value_to_json(value, 0);
            (*cb)(std::string(json ? json : "null"));
            g_free(json);
            g_object_unref(value);
          }
          delete cb;
        },
        callback);
  });
}

// Replaces any earlier callback without locking. Load events arrive through the loop, so setting
// it before run_main_window() or from on_ready is early enough.
void WindowHost::on_loaded(std::function<void(const std::string&)> callback) {
  impl_->loaded = std::move(callback);
}

}  // namespace vd::shell

/*
 * Shows the launcher's page in a GTK window with a WebKit view, and carries calls, answers and
 * events between page and program. Page files are served through a URI scheme; a script message is
 * parsed, then run as a window operation or passed to the command handler, whose answer returns as
 * text. Widgets belong to the main thread, so work from other threads is queued there.
 * make_gtk_shell comes first, as it records that thread; run then builds the window and blocks
 * until the loop quits.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/fail.h"
#include "shell/config.h"
#include "shell/event_queue.h"
#include "shell/message.h"
#include "shell/page_rules.h"
#include "shell/termination.h"
#include "shell/window.h"

namespace shell {

namespace {

// The page's origin. The scheme is ours alone, so no other content can share it.
constexpr const char* SCHEME = "qm4";
constexpr std::string_view ORIGIN = "qm4://app";
// Scripts reach the handler as window.webkit.messageHandlers.qm4. The signal's detail and the
// registration in create_window must use the same name, or messages arrive nowhere.
constexpr const char* HANDLER = "qm4";

// The thread that runs the event loop (the one that initialised GTK).
std::thread::id g_main_thread;

// Always queued, even from the main thread: keeps its place behind work
// already queued (event order, closing after the current reply).
void later_on_main(std::function<void()> fn) {
  // GLib hands its callback a bare pointer, so the function lives on the heap. The destroy
  // callback deletes it when the source goes, whether or not it ever ran.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Without this the loop would run the function again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the main thread: at once when called there, else queued. (Not
// g_main_context_invoke: from another thread it would run `fn` right there
// whenever the loop does not hold the context.)
void on_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == g_main_thread)
    fn();
  else
    later_on_main(std::move(fn));
}

// "*.[nN][uU][pP]": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      // These characters mean something in a pattern; inside brackets they stand for themselves.
      // "7z" becomes "*.7[zZ]", and "a*" becomes "*.[aA][*]".
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Signal handlers and queued functions hold a bare pointer to the shell, so it must outlive the
// loop and what is queued there. WindowActions is inherited privately: only the class itself can
// pass the shell on as one, as shell_op does.
class GtkShell final : public Shell, private WindowActions {
 public:
  void set_command_handler(std::function<void(Call, Reply)> handler) override { m_handler = std::move(handler); }
  void set_destroy_listener(std::function<void()> listener) override { m_destroy = std::move(listener); }

  void emit(std::string_view event, const json& payload) override {
    // Turned into text on the caller's thread, so the queue never refers to the caller's payload.
    // Invalid UTF-8 is replaced, where dump would otherwise throw.
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    // Three events added before the loop comes round give one flush that sends all three: only the
    // first add returns true.
    if (m_events.add({std::string(event), std::move(text)})) later_on_main([this] { flush_events(); });
  }

  void request_exit(int code) override {
    // Queued even on the main thread, so answers queued earlier go out first. The code is stored
    // before the window is destroyed, because run returns it once the destroy handler has ended
    // the loop.
    later_on_main([this, code] {
      m_exit_code = code;
      if (m_window)
        gtk_widget_destroy(m_window);  // the destroy handler ends the loop
      else
        gtk_main_quit();
    });
  }

  void minimize() override {
    on_main([this] {
      if (m_window) gtk_window_iconify(GTK_WINDOW(m_window));
    });
  }
  void unminimize() override {
    on_main([this] {
      if (m_window) gtk_window_deiconify(GTK_WINDOW(m_window));
    });
  }
  void focus() override {
    on_main([this] {
      if (m_window) gtk_window_present(GTK_WINDOW(m_window));
    });
  }

  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start) override {
    return run_dialog(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, start);
  }

  std::optional<std::filesystem::path> pick_file(const std::string& title, const FileFilter& filter,
                                                 const std::optional<std::filesystem::path>& start) override {
    return run_dialog(title, GTK_FILE_CHOOSER_ACTION_OPEN, &filter, start);
  }

  // Call it on the thread that made the shell. It returns the code given to request_exit, or 0
  // when the user closed the window.
  int run(const ShellConfig& config) override {
    m_config = &config;
    m_csp = config.csp + std::string(ORIGIN);
    create_window();
    // Ended from outside (a session ending, a terminal's Ctrl+C), the window
    // closes as on its close button, so the destroy listener ends a build's
    // tree first.
    if (!on_termination([this] { request_exit(0); }))
      std::fprintf(stderr, "qm4-launcher: cannot take over SIGTERM and SIGINT\n");
    gtk_main();
    m_window = nullptr;
    m_view = nullptr;
    return m_exit_code;
  }

 private:
  std::function<void(Call, Reply)> m_handler;
  std::function<void()> m_destroy;
  // Borrowed from run's caller and null before run. Page requests read the assets through it for
  // as long as the loop runs, so the configuration must live that long.
  const ShellConfig* m_config = nullptr;
  std::string m_csp;
  // Null before create_window and again from on_destroy on. Queued functions test it when they
  // run, not when they are queued, since the window may go in between.
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  int m_exit_code = 0;

  // Each event's name and its payload as JSON text. The queue has a lock of its own, which is what
  // lets emit be called from any thread.
  EventQueue<std::pair<std::string, std::string>> m_events;

  void create_window() {
    const WindowConfig& w = m_config->window;
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (w.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, w.decorations);
    gtk_window_set_resizable(window, w.resizable);
    set_icon(window);

    bool transparent = false;
    if (w.transparent) {
      // Transparency needs both a visual with an alpha channel and a running compositor; otherwise
      // the window stays opaque and the view keeps its usual background. The visual has to be
      // chosen before gtk_widget_show_all realises the window.
      GdkScreen* screen = gtk_widget_get_screen(m_window);
      GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
      if (visual && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        transparent = true;
      }
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // These registrations must precede the load below, as the start page itself comes through the
    // scheme. Registered as secure, the scheme is treated like https where WebKit asks for a
    // secure origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
    webkit_web_context_register_uri_scheme(context, SCHEME, &GtkShell::serve, this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                     G_CALLBACK(&GtkShell::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);

    // The context and the content manager can be set only while the view is constructed, hence
    // g_object_new with properties. The view takes its own reference to the manager, so ours is
    // dropped right after.
    m_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is flat and small, with nothing for a graphics processor to
    // speed up: drawn by the processor it shows its first picture sooner,
    // costs less each time a little of it changes, and neither process holds
    // a GL context and its buffers. Without a GPU driver (a virtual machine,
    // a remote desktop) the GL path runs in software and costs most of all.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (transparent) {
      // An alpha of 0 lets the window's own transparency show wherever the page paints nothing.
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(m_view, &clear);
    }
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    if (w.resizable && !w.decorations) {
      // No frame to grab: the view's outer band resizes the window.
      g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkShell::on_edge_press), this);
      g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(&GtkShell::on_edge_motion), this);
    }
    g_signal_connect(m_view, "create", G_CALLBACK(&GtkShell::on_create), this);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

    std::string start = std::string(ORIGIN) + "/" + w.page;
    webkit_web_view_load_uri(m_view, start.c_str());
    gtk_widget_show_all(m_window);
    gtk_window_present(window);
  }

  void set_icon(GtkWindow* window) {
    auto bytes = load_asset(m_config->assets, "/icon.png");
    if (!bytes) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    if (loaded) {
      // The pixbuf belongs to the loader. The window takes its own reference, so releasing the
      // loader below does not take the icon away.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
    } else {
      // A failed write skips the close in the condition above, and a loader must be closed before
      // its last reference goes.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const char* raw_uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = raw_path ? raw_path : "";
    std::string uri = raw_uri ? raw_uri : "";
    std::optional<std::string> bytes;
    if (uri.starts_with(std::string(ORIGIN) + "/")) bytes = load_asset(self->m_config->assets, path);
    if (!bytes) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    gsize size = bytes->size();
    // WebKit may read the stream after this function has returned and `bytes` is gone, so the
    // stream gets a copy, which g_free releases with it.
    gpointer copy = g_memdup2(bytes->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Both in one map: setting the headers replaces the content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(content_type(path)).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->m_csp.c_str());
    // The response takes over the headers, so they are not released here, unlike the response and
    // the stream, whose references are still ours.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // TRUE means the decision has been made here; FALSE leaves it to WebKit's default, as for
  // responses.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only the page's own files, in any frame: with the policy's
        // default-src 'self' no frame of another origin can exist either.
        if (uri && std::string_view(uri).starts_with(std::string(ORIGIN) + "/")) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // The window edge under a point of the view, within the grab band; nothing
  // inside it or while maximised.
  std::optional<GdkWindowEdge> edge_at(GtkWidget* view, double x, double y) const {
    // With a view 980 wide, x below 6 is the left band and x from 974 on the right one. Corners
    // are tested before sides, because a point such as (2, 3) lies in both the top and the left
    // band and must resize both ways.
    constexpr double BAND = 6;
    if (!m_window || gtk_window_is_maximized(GTK_WINDOW(m_window))) return std::nullopt;
    double width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
    bool left = x < BAND, right = x >= width - BAND, top = y < BAND, bottom = y >= height - BAND;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static gboolean on_edge_press(GtkWidget* view, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // A double click also sends a GDK_2BUTTON_PRESS event, which must not start a second drag.
    // Returning FALSE lets the page have the press.
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
    auto edge = self->edge_at(view, event->x, event->y);
    if (!edge) return FALSE;
    // The drag takes screen coordinates, while edge_at works with those of the view. From here on
    // the window system follows the pointer, and the page never sees this press.
    gtk_window_begin_resize_drag(GTK_WINDOW(self->m_window), *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }

  // Over the band the resize cursor shows and the page sees no motion; past
  // it the page sets its own cursor again on the next move.
  static gboolean on_edge_motion(GtkWidget* view, GdkEventMotion* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    auto edge = self->edge_at(view, event->x, event->y);
    if (!edge) return FALSE;
    static constexpr std::pair<GdkWindowEdge, const char*> NAMES[] = {
        {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
        {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
        {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
        {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
    };
    const char* name = "default";
    for (const auto& [e, n] : NAMES)
      if (e == *edge) name = n;
    // A widget has no GdkWindow until it is realised. The cursor may be null too, when the theme
    // lacks the name; the window then falls back to its parent's cursor.
    if (GdkWindow* window = gtk_widget_get_window(view)) {
      GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(view), name);
      gdk_window_set_cursor(window, cursor);
      if (cursor) g_object_unref(cursor);
    }
    return TRUE;
  }

  // Returning no view refuses the new window a script asks for.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    // Cleared before the listener runs, so anything it calls on the shell finds no window instead
    // of one being torn down. The loop is told to quit only after the listener has returned.
    self->m_window = nullptr;
    self->m_view = nullptr;
    if (self->m_destroy) self->m_destroy();
    gtk_main_quit();
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    JSCContext* context = jsc_value_get_context(value);
    // The answer may come long after this handler has returned, so the context and the reply are
    // kept alive by references that the answer gives back. A Reply must therefore be called
    // exactly once: without a call the page waits on and the references stay, and a second call
    // would release them twice.
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // Answers once, on the main thread, whichever thread the body ends on.
    Reply answer = [context, reply](Result<json> result) {
      // The text is made on the answering thread, and only the finished string crosses over; the
      // JavaScript value is created on the main thread.
      on_main([context, reply, text = answer_text(result)] {
        JSCValue* out = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, out);
        g_object_unref(out);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    if (!jsc_value_is_string(value)) {
      answer(fail("the message is not text"));
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    Result<PageMessage> message = read_page_message(raw);
    g_free(raw);
    if (!message) {
      // A message that cannot be read is answered as well, so the page's promise settles instead
      // of hanging.
      answer(std::unexpected(std::move(message.error())));
      return TRUE;
    }
    self->handle(std::move(*message), std::move(answer));
    // TRUE tells WebKit that the reply is taken care of, even if it comes later.
    return TRUE;
  }

  // Window operations are answered before this returns. A command's handler gets the Reply to
  // keep, and may answer later from another thread.
  void handle(PageMessage message, Reply answer) {
    if (!message.is_call) return answer(shell_op(message.op));
    if (!m_handler) return answer(fail("Command {} not found", message.call.name));
    m_handler(std::move(message.call), std::move(answer));
  }

  // The page may ask the window for these and nothing else.
  Result<json> shell_op(const std::string& name) {
    // Passes null once the window is gone, since minimize_window, toggle_maximized and
    // start_window_drag use m_window without testing it.
    return run_window_op(name, m_config->version, m_window ? static_cast<WindowActions*>(this) : nullptr);
  }

  void minimize_window() override { gtk_window_iconify(GTK_WINDOW(m_window)); }
  void close_window() override {
    // Closing at once would tear down the view before the page's call has its answer. Queued, it
    // runs after that, and tests the window again because something else may have closed it by
    // then.
    later_on_main([this] {
      if (m_window) gtk_window_close(GTK_WINDOW(m_window));
    });
  }
  void toggle_maximized() override {
    GtkWindow* window = GTK_WINDOW(m_window);
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }
  void start_window_drag() override { start_dragging(GTK_WINDOW(m_window)); }

  void start_dragging(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    // A script message brings no mouse event with it, so the pointer's position is asked of the
    // device, and the drag is begun as if by button 1.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  }

  std::optional<std::filesystem::path> run_dialog(const std::string& title, GtkFileChooserAction action,
                                                  const FileFilter* filter,
                                                  const std::optional<std::filesystem::path>& start) {
    // Captures by reference, which holds even when it is queued: the calling thread waits below
    // until the dialog is done, so its arguments stay alive.
    auto show = [&]() -> std::optional<std::filesystem::path> {
      GtkFileChooserNative* dialog =
          gtk_file_chooser_native_new(title.c_str(), m_window ? GTK_WINDOW(m_window) : nullptr, action,
                                      action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      // Without a folder of its own the chooser opens on "Recent", where a
      // typed location does nothing: the home folder is the useful start.
      const char* folder = start && !start->empty() ? start->c_str() : g_get_home_dir();
      if (folder) gtk_file_chooser_set_current_folder(chooser, folder);
      if (filter) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter->name.c_str());
        // One pattern for each extension, given without its dot; a file that matches any of them
        // is shown.
        for (const auto& ext : filter->extensions) gtk_file_filter_add_pattern(f, any_case_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
      }
      std::optional<std::filesystem::path> picked;
      // Runs a nested loop, so events and answers still flow while the dialog is open. Cancelling
      // or closing it leaves `picked` empty, as does a choice without a local file name.
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
          picked = std::filesystem::path(name);
          g_free(name);
        }
      }
      g_object_unref(dialog);
      return picked;
    };
    // On the main thread the dialog must be shown directly: waiting for the future there would
    // block the very loop that has to fulfil it. Other threads block until the user has chosen,
    // which needs the loop to be running.
    if (std::this_thread::get_id() == g_main_thread) return show();
    std::promise<std::optional<std::filesystem::path>> done;
    auto answer = done.get_future();
    on_main([&] { done.set_value(show()); });
    return answer.get();
  }

  void flush_events() {
    // Taken even when there is no page: this also clears the queue's pending mark, without which
    // no later event would schedule a flush. Events taken without a view are dropped.
    auto batch = m_events.take();
    if (!m_view) return;  // no page to tell
    for (auto& [name, payload] : batch) {
      // Name and payload travel as arguments, never as script text.
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      // The entries of the dictionary become the variables `name` and `payload` in the script, the
      // payload as a string of JSON. An event that comes before the page has defined its function
      // is passed over silently.
      webkit_web_view_call_async_javascript_function(
          m_view, "if (typeof window.__qm4_event === 'function') window.__qm4_event(name, payload);", -1,
          g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }
};

}  // namespace

// Must be called on the thread that will call run. Failing to open the display is returned as an
// error instead of ending the process, with a text of our own when GTK gives none.
Result<std::unique_ptr<Shell>> make_gtk_shell() {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string text = error && error->message && *error->message ? error->message : "cannot open the display";
    if (error) g_error_free(error);
    return fail("{}", text);
  }
  // Set before any shell exists, because on_main and run_dialog compare against it to choose
  // between running directly and queueing.
  g_main_thread = std::this_thread::get_id();
  return std::make_unique<GtkShell>();
}

Result<std::unique_ptr<Shell>> make_window_shell() { return make_gtk_shell(); }

}  // namespace shell

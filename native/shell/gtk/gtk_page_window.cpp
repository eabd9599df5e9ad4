/*
 * Opens and runs one GTK window holding a WebKit view per window label. open_page_window makes the
 * object and builds its widgets; afterwards the methods called by the shell act on those widgets,
 * while static GTK handlers get the object back from their data pointer and turn signals into page
 * emissions and core events. Text posted by the page goes to the core, and answers come back as
 * script evaluated in the view. Widgets are touched on the GTK main thread, so work from other
 * threads is queued to it. The object can outlive its widgets: on_destroy clears the pointers, and
 * most methods then answer with an error through alive().
 */
#include "shell/gtk/gtk_page_window.hpp"

#include <cmath>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "records/record.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/init_script.hpp"
#include "shell/services/services.hpp"

namespace tovrane::shell::gtk {

namespace {

std::string page_address(const std::string& url) {
  std::string address = std::string(application_scheme) + "://localhost/";
  std::string_view relative = url;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return address + std::string(relative);
}

}  // namespace

// A page window lives in two stages. While window_ is set, the widgets exist and this object holds
// one reference of its own on the toplevel; once the widget is destroyed, on_destroy clears
// window_, view_, manager_ and the resize zones together, and the object stays on as a closed
// window for whoever still holds it. It must be owned by a shared_ptr, since handlers and queued
// jobs use shared_from_this and weak_from_this.
class GtkPageWindow : public ShellWindow {
 public:
  GtkPageWindow(std::shared_ptr<GtkFrontDoor::State> state, const WindowDescription& description)
      : ShellWindow(state->core.app(), description.label), state_(std::move(state)) {}

  ~GtkPageWindow() override {
    // The timer's callback holds this object as a raw pointer, so it must be gone before the
    // object is.
    cancel_leave_timer();
    if (manager_) {
      g_signal_handlers_disconnect_by_data(manager_, this);
      g_object_unref(manager_);
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    for (GtkWidget* zone : resize_zones_) g_signal_handlers_disconnect_by_data(zone, this);
    if (window_) {
      // The handlers go first: the destroy below emits "destroy", and on_destroy must not run for
      // an object that is being taken apart.
      g_signal_handlers_disconnect_by_data(window_, this);
      // The last holder may be a worker thread; widgets go on the GTK thread.
      auto destroy = [window = window_] {
        // The closure holds the widget and not this object, because a queued run comes after the
        // destructor has ended. Destroying lets go of GTK's own reference, and the unref gives
        // back the one taken in build.
        gtk_widget_destroy(window);
        g_object_unref(window);
      };
      if (state_->on_main_thread())
        destroy();
      else
        queue(destroy, G_PRIORITY_DEFAULT);
    }
  }

  // The order matters: the content manager gets its script and message handler before the view is
  // made with it, the signals are connected before the load starts, and the window is shown last.
  // On an early error window_ is still null, so the destructor has no widget to destroy.
  Result<void> build(const WindowDescription& description) {
    manager_ = webkit_user_content_manager_new();
    InitScriptParameters parameters;
    parameters.invoke_key = state_->core.invoke_key();
    parameters.window_label = label();
    parameters.transport = PageTransport::script_message_handler;
    parameters.application_protocol = std::string(application_scheme) + ":";
    parameters.drag_regions = true;
    parameters.asset_base = std::string(asset_scheme) + "://localhost/";
    parameters.cloud_base_url = state_->core.configuration().cloud_base_url;
    parameters.git_hosting = state_->core.configuration().git_hosting;
    std::string source = initialisation_script(parameters);
    std::string pattern = std::string(application_scheme) + "://*/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
    // Connected before the handler name is registered, so that no message can come in while nobody
    // listens. The part after "::" is the signal's detail and must be the same name as the one
    // registered below.
    g_signal_connect(manager_, (std::string("script-message-received::") + message_handler_name).c_str(),
                     G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(manager_, message_handler_name)) {
      // Cleared here because the destructor would otherwise release the manager a second time.
      g_object_unref(manager_);
      manager_ = nullptr;
      return make_error("cannot register the page message handler");
    }

    // The content manager can be given to a view only at its construction. The context is the one
    // shared by the front door's windows, on which the application's schemes are registered.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->context, "user-content-manager", manager_, nullptr));
    // No frame's script reads or writes the clipboard: the Edit menu's
    // actions run natively (run_editing_command), keyboard shortcuts are
    // WebKit's own.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    tune(settings);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK owns the toplevel itself; this is a further reference, so the pointer stays valid while
    // "destroy" is handled. It is given back once, in on_destroy or, for a window still open, in
    // the destructor.
    g_object_ref_sink(window_);
    gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
    title_ = description.title;
    // The description's sizes are in GTK's logical pixels and go in without the scale, unlike
    // set_inner_size, which takes physical ones.
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(std::lround(description.width)),
                                static_cast<gint>(std::lround(description.height)));
    gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), description.decorations);
    apply_min_size(description.min_width, description.min_height);
    if (description.transparent) {
      // The visual has to be chosen before the window is realized. A screen without an alpha
      // channel gives null, and the window then keeps its default visual.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
        gtk_widget_set_visual(window_, visual);
      // Alpha 0 for the view as well: with its own opaque background the page would cover the
      // window's transparency.
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    // Without decorations the window has no frame to resize it by: thin
    // zones along its edges, above the page, take that part.
    GtkWidget* overlay = gtk_overlay_new();
    // The view is the overlay's main child and sets its size; the zones are laid over it and take
    // no room from the page.
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    add_resize_zones(GTK_OVERLAY(overlay));
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    // The contents are shown but not the toplevel, so nothing appears on the screen until show()
    // is called.
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(overlay);
    update_resize_zones();

    // Each of these handlers gets this object as a raw pointer without holding a reference. The
    // destructor therefore disconnects by that same pointer, and a handler connected with other
    // data would be missed there.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);

    // The view stops being a drop target altogether, so the four drag handlers above get nothing
    // for this window.
    if (!description.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));
    // The load starts after the handlers are connected, so decide-policy and load-failed cover the
    // first page too.
    webkit_web_view_load_uri(view_, page_address(description.url).c_str());
    if (description.visible) TRY_VOID(show());
    return {};
  }

  // Empty before the first load has an address and after the window is closed; page_is_application
  // is then false, as an empty address does not match the scheme.
  std::string page_url() const override {
    if (!view_) return {};
    const gchar* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }
  bool page_is_application() const override { return is_application_address(page_url()); }

  Result<void> show() override {
    TRY_VOID(alive());
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<void> hide() override {
    TRY_VOID(alive());
    gtk_widget_hide(window_);
    return {};
  }
  // The page asked for it, after its own question about unsaved work.
  Result<void> close() override {
    TRY_VOID(alive());
    // Destroying the widget directly sends no "delete-event", so on_delete and its questions are
    // passed by. on_destroy runs inside this call, and window_ is null when it returns.
    gtk_widget_destroy(window_);
    return {};
  }
  Result<void> minimize() override {
    TRY_VOID(alive());
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> maximize() override {
    TRY_VOID(alive());
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  }
  Result<void> unmaximize() override {
    TRY_VOID(alive());
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  }
  Result<void> unminimize() override {
    TRY_VOID(alive());
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Result<void> set_focus() override {
    TRY_VOID(alive());
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  // The same question as the window manager's close of a silent page.
  Result<bool> ask_if_unresponsive() override {
    TRY_VOID(alive());
    if (hung_question_open_) return true;
    if (!view_ || !page_is_silent()) return false;
    gtk_window_present(GTK_WINDOW(window_));
    ask_about_silent_page();
    return true;
  }
  // The token goes to the display first: on X11 its time becomes the user
  // time the window is raised with (and the launcher's busy feedback ends);
  // on Wayland it goes with the activation request.
  Result<void> activate(const std::string& activation_token) override {
    TRY_VOID(alive());
    if (!activation_token.empty()) {
#ifdef GDK_WINDOWING_WAYLAND
      GdkDisplay* display = gtk_widget_get_display(window_);
      // The else ahead of the #endif takes the statement after it, so nothing may be put between
      // them. In a build without Wayland the branch is gone and that call stands alone.
      if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
      else
#endif
        gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
    }
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<void> start_dragging() override {
    TRY_VOID(alive());
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("no pointer device to drag the window with");
    // There is no button event at hand here, so the press is put together for the window manager:
    // button 1, at the pointer's present root position, with the current time.
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  }
  // Success means that the command was sent or asked about, not that the page changed: for cut and
  // copy, WebKit's answer on whether they can act comes later, on the main loop.
  Result<void> run_editing_command(EditingCommand command) override {
    TRY_VOID(alive());
    const char* name = command == EditingCommand::cut    ? WEBKIT_EDITING_COMMAND_CUT
                       : command == EditingCommand::copy ? WEBKIT_EDITING_COMMAND_COPY
                                                         : WEBKIT_EDITING_COMMAND_PASTE;
    if (command == EditingCommand::paste) {
      offer_text_targets();
      webkit_web_view_execute_editing_command(view_, name);
      return {};
    }
    // Cut or copy with nothing to take would still replace the clipboard
    // (with WebKit's private data only): run them only when they can act.
    struct Pending {
      // The question does not keep the window alive; a window released before the answer simply
      // makes the lock fail.
      std::weak_ptr<GtkPageWindow> window;
      // Points to one of WebKit's string literals, so it needs no copy and no free.
      const char* name;
    };
    auto* pending = new Pending{std::static_pointer_cast<GtkPageWindow>(shared_from_this()), name};
    webkit_web_view_can_execute_editing_command(
        view_, name, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes the request back from the C callback, so it is freed however the callback ends.
          std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
          auto* view = WEBKIT_WEB_VIEW(source);
          // No error is collected: a failed question gives FALSE and counts as not able to act.
          gboolean can = webkit_web_view_can_execute_editing_command_finish(view, result, nullptr);
          auto window = owned->window.lock();
          // The object may still be held after its widgets are gone. on_destroy has then set view_
          // to null, the comparison fails, and no command is sent.
          if (can && window && window->view_ == view) webkit_web_view_execute_editing_command(view, owned->name);
        },
        pending);
    return {};
  }
  Result<void> set_title(const std::string& title) override {
    TRY_VOID(alive());
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    title_ = title;
    return {};
  }
  Result<void> set_decorations(bool decorated) override {
    TRY_VOID(alive());
    gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
    // Taking the system's frame away makes the edge zones necessary, and giving it back makes them
    // superfluous, so they are worked out again at once.
    update_resize_zones();
    return {};
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    TRY_VOID(alive());
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  }
  Result<void> set_min_size(double width, double height) override {
    TRY_VOID(alive());
    apply_min_size(width, height);
    return {};
  }
  // The size comes in physical pixels and GTK wants logical ones: 1600 by 1000 at scale 2 becomes
  // 800 by 500. The lower bound of 1 is there because GTK refuses a size of zero, which a tiny
  // request would round to.
  Result<void> set_inner_size(PhysicalSize size) override {
    TRY_VOID(alive());
    double scale = scale_now();
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(std::lround(size.width / scale))),
                      std::max(1, static_cast<int>(std::lround(size.height / scale))));
    return {};
  }
  Result<void> set_outer_position(PhysicalPosition position) override {
    TRY_VOID(alive());
    double scale = scale_now();
    gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(position.x / scale)),
                    static_cast<int>(std::lround(position.y / scale)));
    return {};
  }

  Result<std::string> title() const override {
    TRY_VOID(alive());
    return title_;
  }
  Result<double> scale_factor() const override {
    TRY_VOID(alive());
    return scale_now();
  }
  Result<PhysicalSize> inner_size() const override {
    TRY_VOID(alive());
    gint width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return physical_size(width, height);
  }
  Result<PhysicalSize> outer_size() const override {
    TRY_VOID(alive());
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Before the window is realized there is no frame to measure, so the inner size stands in for
    // it.
    if (!gdk) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return physical_size(frame.width, frame.height);
  }
  // The origin of the content in root coordinates, without the frame; a window not yet realized
  // answers 0, 0 rather than an error.
  Result<PhysicalPosition> inner_position() const override {
    TRY_VOID(alive());
    GdkWindow* gdk = gtk_widget_get_window(window_);
    gint x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return physical_position(x, y);
  }
  Result<PhysicalPosition> outer_position() const override {
    TRY_VOID(alive());
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return physical_position(x, y);
  }
  Result<bool> is_visible() const override {
    TRY_VOID(alive());
    return static_cast<bool>(gtk_widget_get_visible(window_));
  }
  Result<bool> is_maximized() const override {
    TRY_VOID(alive());
    return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
  }
  Result<bool> is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<bool> is_focused() const override {
    TRY_VOID(alive());
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_)));
  }
  Result<bool> is_decorated() const override {
    TRY_VOID(alive());
    return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
  }
  Result<bool> is_resizable() const override {
    TRY_VOID(alive());
    return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(window_)));
  }
  // The monitor is found through the GDK window, so the widget is realized first; that works for a
  // window not yet shown. An empty optional is a successful answer meaning that the display names
  // no monitor.
  Result<std::optional<Monitor>> current_monitor() const override {
    TRY_VOID(alive());
    gtk_widget_realize(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::optional<Monitor>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe(monitor));
  }
  Result<std::optional<Monitor>> primary_monitor() const override {
    TRY_VOID(alive());
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
    // Having no primary monitor is an ordinary case, on Wayland for example, and is not reported
    // as an error.
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(describe(monitor));
  }
  Result<std::vector<Monitor>> available_monitors() const override {
    TRY_VOID(alive());
    GdkDisplay* display = gtk_widget_get_display(window_);
    std::vector<Monitor> monitors;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(describe(monitor));
    return monitors;
  }
  // Reads the toolkit's settings and not the window, so there is no alive() check and a closed
  // window still answers. Either sign is enough for dark: the preference flag, or a theme name
  // such as "Adwaita-dark". The name is a copy made by g_object_get and is freed here.
  Result<std::optional<std::string>> theme() const override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::optional<std::string>();
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return std::optional<std::string>(dark ? "dark" : "light");
  }

  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

  // Evaluates script in the page; main thread only.
  void evaluate(const std::string& script) {
    // A closed window has no view, and the script is dropped without a word. The length is passed
    // along, so the text is not cut at a null byte; with no callback given, the script's result
    // and errors are not seen here.
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 protected:
  // Can be called from other threads. The script text is made on the calling thread, and only its
  // evaluation is left to the main thread. True means evaluated or queued: a window that closes
  // before its turn drops the message, and after the loop has stopped the answer is false.
  bool post_to_page(PageMessage message) override {
    if (state_->stopped.load()) return false;
    std::string script = page_message_script(message);
    if (state_->on_main_thread()) {
      evaluate(script);
      return true;
    }
    // Weak, so that queued messages do not keep a closed window in memory or evaluate in one
    // already released.
    std::weak_ptr<GtkPageWindow> weak = std::static_pointer_cast<GtkPageWindow>(shared_from_this());
    queue([weak, script = std::move(script)] {
      if (auto window = weak.lock()) window->evaluate(script);
    });
    return true;
  }

 private:
  // The precondition of nearly every method above: GTK calls on window_ come after this check,
  // because on_destroy sets it to null while the shell may still hold the object.
  Result<void> alive() const {
    if (!window_) return make_error("the window `" + label() + "` is closed");
    return {};
  }
  double scale_now() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1.0; }
  // Turns GTK's logical pixels into physical ones, the reverse of set_inner_size: 800 by 600 at
  // scale 2 gives 1600 by 1200. Negative values are raised to 0 first, since the cast to unsigned
  // would make them huge.
  PhysicalSize physical_size(gint width, gint height) const {
    double scale = scale_now();
    return {static_cast<std::uint32_t>(std::max(0L, std::lround(width * scale))),
            static_cast<std::uint32_t>(std::max(0L, std::lround(height * scale)))};
  }
  // Positions keep their sign, as a window may lie left of or above the origin: x = -100 at scale
  // 2 gives -200.
  PhysicalPosition physical_position(gint x, gint y) const {
    double scale = scale_now();
    return {static_cast<std::int32_t>(std::lround(x * scale)), static_cast<std::int32_t>(std::lround(y * scale))};
  }
  // A window not yet realized has no state to read and answers false, without an error.
  Result<bool> has_state(GdkWindowState flag) const {
    TRY_VOID(alive());
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return false;
    return (gdk_window_get_state(gdk) & flag) != 0;
  }
  void apply_min_size(double width, double height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(std::lround(width));
    hints.min_height = static_cast<gint>(std::lround(height));
    // The flag makes GTK read only the two minimum fields; the rest of the zeroed structure is
    // ignored.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The interface is one long-lived page of local files: composited with
  // the CPU (GL compositing costs more than it saves without a GPU, and a
  // typed key waits for it), and without what it never uses.
  static void tune(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  }

  // Owners such as xclip or terminals offer text only under X11's names
  // (UTF8_STRING); the page's paste event reads "text/plain". Before a paste
  // the same text is offered again under every text target.
  static void offer_text_targets() {
    // Decides from the target names whether the clipboard has to be offered again. UTF8_STRING
    // alone sets legacy but not typed, and the text is offered anew; "text/plain;charset=utf-8"
    // sets typed through its beginning, and the clipboard is left as it is.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GdkAtom* targets = nullptr;
    gint count = 0;
    // Waits for the clipboard's owner by running the main loop, so other handlers may run before
    // it returns. An empty clipboard gives false.
    if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return;
    bool typed = false, legacy = false;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      std::string_view target = name ? name : "";
      typed = typed || target.starts_with("text/plain");
      legacy = legacy || target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT";
      g_free(name);
    }
    g_free(targets);
    // Rewriting makes this application the owner and leaves only the text, so it must not happen
    // to a clipboard that already has "text/plain", perhaps beside HTML or an image. Without a
    // text target, as with a picture alone, there is nothing to offer.
    if (typed || !legacy) return;
    if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
      gtk_clipboard_set_text(clipboard, text, -1);
      g_free(text);
    }
  }
  // Prepares the clipboard for both paste shortcuts before WebKit sees the key. Both key values
  // are tested because Shift or Caps Lock turns v into V.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    bool control = (event->state & GDK_CONTROL_MASK) != 0, shift = (event->state & GDK_SHIFT_MASK) != 0;
    if ((control && (event->keyval == GDK_KEY_v || event->keyval == GDK_KEY_V)) ||
        (shift && event->keyval == GDK_KEY_Insert))
      offer_text_targets();
    // FALSE passes the key on, so WebKit does the pasting itself.
    return FALSE;
  }

  // Edge zones are this thick; corner zones reach this far along each edge.
  static constexpr int edge_thickness = 5;
  static constexpr int corner_reach = 14;

  // Lays eight event boxes over the page, four edges and four corners, placed by alignment alone
  // so they follow the window's size without further work. The overlay owns them; resize_zones_
  // keeps plain pointers for showing, hiding and disconnecting.
  void add_resize_zones(GtkOverlay* overlay) {
    struct Zone {
      GdkWindowEdge edge;
      GtkAlign horizontal, vertical;
      const char* cursor;
    };
    static constexpr Zone zones[] = {
        {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "ns-resize"},
        {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "ns-resize"},
        {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "ew-resize"},
        {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "ew-resize"},
        {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nwse-resize"},
        {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "nwse-resize"},
        {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "nesw-resize"},
        {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "nesw-resize"},
    };
    for (const Zone& zone : zones) {
      GtkWidget* box = gtk_event_box_new();
      // Its own input-only window: the page under it stays drawn.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
      gtk_event_box_set_above_child(GTK_EVENT_BOX(box), TRUE);
      gtk_widget_set_halign(box, zone.horizontal);
      gtk_widget_set_valign(box, zone.vertical);
      bool corner = zone.horizontal != GTK_ALIGN_FILL && zone.vertical != GTK_ALIGN_FILL;
      // An axis that fills gets -1, no size of its own. The north edge is thus as wide as the
      // window and 5 high, while the north-west corner, which fills neither axis, is 14 by 14.
      gtk_widget_set_size_request(box,
                                  zone.horizontal == GTK_ALIGN_FILL ? -1
                                  : corner                          ? corner_reach
                                                                    : edge_thickness,
                                  zone.vertical == GTK_ALIGN_FILL ? -1
                                  : corner                        ? corner_reach
                                                                  : edge_thickness);
      gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
      // The handlers read the edge and the cursor name back from the box. Neither needs freeing:
      // the edge is a number stored in the pointer, and the name is a literal from the static
      // table.
      g_object_set_data(G_OBJECT(box), "tovrane-edge", GINT_TO_POINTER(zone.edge));
      g_object_set_data(G_OBJECT(box), "tovrane-cursor", const_cast<char*>(zone.cursor));
      g_signal_connect(box, "realize", G_CALLBACK(on_zone_realize), nullptr);
      g_signal_connect(box, "button-press-event", G_CALLBACK(on_zone_press), this);
      // Corners are added after the edges, so they lie above where both meet.
      gtk_overlay_add_overlay(overlay, box);
      resize_zones_.push_back(box);
    }
  }
  // Zones only where the window can be resized by hand: not maximized, not
  // in full screen, not when the system draws a frame of its own.
  void update_resize_zones() {
    if (!window_) return;
    // Before the window is realized the state counts as empty, so the first call, from build, goes
    // by the resizable and decorated settings alone; later state changes come through
    // on_window_state.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    bool usable = gtk_window_get_resizable(GTK_WINDOW(window_)) && !gtk_window_get_decorated(GTK_WINDOW(window_)) &&
                  !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED));
    for (GtkWidget* box : resize_zones_) gtk_widget_set_visible(box, usable);
  }
  static void on_zone_realize(GtkWidget* box, gpointer) {
    // The input-only window of an event box is its first child window.
    GdkDisplay* display = gtk_widget_get_display(box);
    auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(box), "tovrane-cursor"));
    GdkCursor* cursor = gdk_cursor_new_from_name(display, name);
    // A box without a visible window reports its parent's GDK window, whose children may belong to
    // other widgets too. The user data tells which child is this box's. The list stays GDK's and
    // is not freed.
    GList* children = gdk_window_peek_children(gtk_widget_get_window(box));
    for (GList* item = children; item; item = item->next) {
      gpointer owner = nullptr;
      gdk_window_get_user_data(GDK_WINDOW(item->data), &owner);
      if (owner == box) gdk_window_set_cursor(GDK_WINDOW(item->data), cursor);
    }
    // The GDK window keeps its own reference to the cursor. The pointer is null when the cursor
    // theme does not know the name, and the inherited cursor is then shown.
    if (cursor) g_object_unref(cursor);
  }
  // Hands the press to the window manager, which carries out the resize from there. The second
  // press of a double click comes with a type of its own and is left alone, as are the other
  // buttons.
  static gboolean on_zone_press(GtkWidget* box, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || !window->window_) return FALSE;
    auto edge = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(box), "tovrane-edge")));
    gtk_window_begin_resize_drag(GTK_WINDOW(window->window_), edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
    static_cast<GtkPageWindow*>(data)->update_resize_zones();
    return FALSE;
  }

  // GDK gives the geometry in logical pixels. At scale 2, an area of 1920 by 1080 at x = 1920 is
  // described as 3840 by 2160 at x = 3840. A monitor without a model gets an empty name.
  static Monitor describe(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    Monitor result;
    const char* model = gdk_monitor_get_model(monitor);
    result.name = model ? model : "";
    result.scale = scale;
    result.position = {area.x * scale, area.y * scale};
    result.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
    return result;
  }

  ShellWindowRef self() { return std::static_pointer_cast<ShellWindow>(shared_from_this()); }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    // While the last reference is being released, self() would throw, so a message arriving then
    // is dropped.
    if (window->weak_from_this().expired()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // Set before the text is looked at: a string in itself shows that the page is running, and
    // page_is_silent counts from here.
    window->last_page_message_ = g_get_monotonic_time();
    // Handling the message may close the window and release its other holders; this reference
    // keeps the object until the handler returns.
    auto keep = window->self();
    // The bridge parses the text before it returns: no copy is needed.
    window->state_->core.receive(keep, text ? std::string_view(text) : std::string_view());
    g_free(text);
  }

  // The top frame stays on the application: a new window or a top-level
  // page elsewhere is given to the system's browser instead (when the open
  // pattern allows it). Frames inside the page follow the page's policy,
  // which lets them show loopback servers only; a navigation can name its
  // frame only once its answer comes, so those addresses are let through
  // until then.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    WebKitURIRequest* request = nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      request =
          webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          may_show_in_a_frame(webkit_uri_request_get_uri(request)))
        return FALSE;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      request = webkit_response_policy_decision_get_request(response);
      if (is_application_address(webkit_uri_request_get_uri(request))) return FALSE;
    } else {
      return FALSE;
    }
    const gchar* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_policy_decision_ignore(decision);
    if (address) {
      auto opened = services::open_address(window->state_->core.configuration(), address);
      if (!opened.ok()) std::fprintf(stderr, "[Shell] Not opened outside the window: %s\n", opened.error().c_str());
    }
    return TRUE;
  }

  // The slash after the host is part of the match, so a longer host name that merely begins with
  // localhost does not count.
  static bool is_application_address(std::string_view url) {
    return url.starts_with(std::string(application_scheme) + "://localhost/");
  }
  static bool may_show_in_a_frame(std::string_view url) {
    if (is_application_address(url) || url == "about:blank" || url == "about:srcdoc") return true;
    for (std::string_view loopback :
         {"http://127.0.0.1:", "http://localhost:", "http://127.0.0.1/", "http://localhost/"})
      if (url.starts_with(loopback)) return true;
    return false;
  }
  // A top-level page that was kept out leaves the application's page shown,
  // not an error page in its place.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError*, gpointer) {
    // TRUE keeps WebKit from putting its error page up. A failure of the application's own page
    // gives FALSE and is shown in the usual way.
    return address && !is_application_address(address);
  }

  // The window manager's close (its button, Alt+F4). A page that listens
  // for it asks its own question and closes the window itself; the window
  // stays until then, whatever the page's time to answer, and a repeated
  // close leaves the question to the page. Only a page silent for longer
  // than its heartbeat gap (hung) gets the window's own question instead.
  // Other pages go through their unload handler; WebKit answers with
  // "close" when they may go, and a second try closes one that never does.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    // TRUE keeps the window and FALSE lets GTK destroy it. While one of the two questions is open,
    // a further close neither opens a second one nor goes past it.
    if (window->unload_question_open_ || window->hung_question_open_) return TRUE;
    if (window->view_ && window->listeners().wants(close_requested_event, window->label())) {
      if (window->page_is_silent())
        window->ask_about_silent_page();
      else
        (void)window->state_->core.app().emit_from(*window, close_requested_event, records::Value());
      return TRUE;
    }
    if (!window->view_ || window->close_asked_) return FALSE;
    // The first close sets this and asks the page; if no answer has come by the second, the test
    // above returns FALSE and the window goes. on_unload_answer clears it when the user stays.
    window->close_asked_ = true;
    webkit_web_view_try_close(window->view_);
    return TRUE;
  }
  // Both times come from the monotonic clock, in microseconds, so setting the system's clock does
  // not make a page look hung. The count starts at construction, which gives a page that is still
  // loading the same gap.
  bool page_is_silent() const { return g_get_monotonic_time() - last_page_message_ >= silent_page_gap_us; }
  // Shows the question and returns at once; the answer comes through on_silent_page_answer. The
  // loop runs on meanwhile, so the other windows keep working. Callers check hung_question_open_
  // first, as this method does not.
  void ask_about_silent_page() {
    GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                 GTK_BUTTONS_NONE, "%s", "This window is not responding.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s",
                                             "Close it anyway and lose any unsaved changes?");
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Wait", GTK_RESPONSE_CANCEL, "Close and lose them", GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(question), TRUE);
    hung_question_open_ = true;
    g_signal_connect(question, "response", G_CALLBACK(on_silent_page_answer), this);
    gtk_widget_show(question);
  }
  static void on_silent_page_answer(GtkDialog* question, gint response, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    window->hung_question_open_ = false;
    gtk_widget_destroy(GTK_WIDGET(question));
    // Only the explicit button closes the window. Escape or closing the question arrives as a
    // different response and counts as waiting.
    if (response == GTK_RESPONSE_OK && window->window_) gtk_widget_destroy(window->window_);
  }
  // The unload question, answered here so that "Stay" lets the next close
  // ask again; other page dialogs keep WebKit's own.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    auto* window = static_cast<GtkPageWindow*>(data);
    if (!window->window_) return FALSE;
    GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(window->window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                                 GTK_BUTTONS_NONE, "%s", "This window has unsaved changes.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question), "%s", "Close it anyway and lose them?");
    gtk_dialog_add_buttons(GTK_DIALOG(question), "Stay", GTK_RESPONSE_CANCEL, "Close and lose them", GTK_RESPONSE_OK,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(question), TRUE);
    window->unload_question_open_ = true;
    // The dialog is answered after this handler has returned, so it needs a reference of its own.
    // The question carries it and releases it when destroyed, be it by the answer or along with
    // the window.
    webkit_script_dialog_ref(dialog);
    g_object_set_data_full(G_OBJECT(question), "tovrane-script-dialog", dialog,
                           reinterpret_cast<GDestroyNotify>(webkit_script_dialog_unref));
    g_signal_connect(question, "response", G_CALLBACK(on_unload_answer), window);
    gtk_widget_show(question);
    return TRUE;
  }
  static void on_unload_answer(GtkDialog* question, gint response, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    auto* dialog = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(question), "tovrane-script-dialog"));
    bool leave = response == GTK_RESPONSE_OK;
    // The choice must be set before the close below, which is what sends the answer to the waiting
    // page.
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    window->unload_question_open_ = false;
    // After "Stay" the next close has to ask the page again. With the flag left set, on_delete
    // would let the window go without a question.
    if (!leave) window->close_asked_ = false;
    // Last, because this releases the reference to the script dialog used above.
    gtk_widget_destroy(GTK_WIDGET(question));
  }

  // WebKit's word that the page may go, after try_close or when the page closes itself. on_destroy
  // does the rest.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    if (window->window_) gtk_widget_destroy(window->window_);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    // The core may drop its reference during window_event below, so this one holds the object to
    // the end of the handler.
    auto keep = window->weak_from_this().lock();
    // GTK can emit "destroy" more than once for a widget; the cleared window_ ends a repeated run
    // here.
    if (!window->window_ || !keep) return;
    window->mark_closed();
    g_object_unref(window->window_);
    // The pointers are cleared before the core hears of it, so a hook that calls back into this
    // window gets the closed error and not a dead widget. The view and the zones go with the
    // toplevel and are not released one by one.
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->resize_zones_.clear();
    if (window->manager_) {
      g_object_unref(window->manager_);
      window->manager_ = nullptr;
    }
    WindowEvent event;
    event.kind = WindowEvent::Kind::destroyed;
    auto state = window->state_;
    state->core.window_event(*window, event);
    // Tested after the core has handled the event, when its list of windows is up to date. If the
    // loop was already stopped, by quit for example, it must not be told to quit a second time.
    if (!state->stopped.load() && state->core.app().windows().empty()) {
      state->core.run_event(RunEvent::exit_requested);
      gtk_main_quit();
    }
  }

  // GTK sends the same event for moving and resizing, and also when neither value changed.
  // Comparing with the last reported values makes a plain move send one event and a repeated one
  // none.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    auto size = window->inner_size();
    if (size.ok() && (size->width != window->last_size_.width || size->height != window->last_size_.height)) {
      window->last_size_ = *size;
      WindowEvent event;
      event.kind = WindowEvent::Kind::resized;
      event.size = *size;
      window->report(event);
    }
    auto position = window->outer_position();
    if (position.ok() && (position->x != window->last_position_.x || position->y != window->last_position_.y)) {
      window->last_position_ = *position;
      WindowEvent event;
      event.kind = WindowEvent::Kind::moved;
      event.position = *position;
      window->report(event);
    }
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkPageWindow*>(data)->report(WindowEvent{WindowEvent::Kind::focused, {}, {}, {}});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkPageWindow*>(data)->report(WindowEvent{WindowEvent::Kind::blurred, {}, {}, {}});
    return FALSE;
  }
  // File drops. The handlers run before WebKit's own, which keeps the page's
  // HTML drag and drop working. WebKit asks for the dragged data while the
  // pointer moves; its paths are the hover, the drop reuses them. GTK sends
  // "leave" just before "drop", so a leave counts only when no drop follows.
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    // The context stands for one drag from entering to its end; a different one means a new drag,
    // and what is left of the previous one is cleared.
    if (context != window->drag_context_) {
      window->drag_context_ = context;
      window->drag_paths_.clear();
      window->drag_announced_ = false;
      window->dropped_ = false;
    }
    // The pointer is over the view again, so a leave still waiting to be reported no longer holds.
    window->cancel_leave_timer();
    window->drag_position_ = window->physical_position(x, y);
    return FALSE;
  }
  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    // Dragged text or another kind of data has no URI list; it is left to the page.
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
      gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
      if (path) paths.emplace_back(path);
      g_free(path);
    }
    g_strfreev(uris);
    if (paths.empty()) return;
    window->drag_context_ = context;
    window->drag_paths_ = std::move(paths);
    // The data can arrive several times during one drag, and again for the drop, but the page
    // hears of the drag's start once.
    if (!window->drag_announced_) {
      window->drag_announced_ = true;
      window->report_drag("tovrane://drag-enter");
    }
  }
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    // The leave sent just before this drop has started the timer; stopping it keeps a drag-leave
    // from following the drop.
    window->cancel_leave_timer();
    window->dropped_ = true;
    window->drag_position_ = window->physical_position(x, y);
    if (!window->drag_paths_.empty()) {
      WindowEvent event;
      event.kind = WindowEvent::Kind::file_drop;
      event.paths = window->drag_paths_;
      event.position = window->drag_position_;
      window->report(event);
    }
    return FALSE;
  }
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* window = static_cast<GtkPageWindow*>(data);
    window->cancel_leave_timer();
    // A leave is held back for 150 ms. If the drop comes within that time, on_drag_drop cancels
    // the timer; if the pointer returns, on_drag_motion does. Otherwise the leave is reported,
    // provided the start was, and the drag's state is cleared.
    window->leave_timer_ = g_timeout_add(
        150,
        [](gpointer self) -> gboolean {
          auto* later = static_cast<GtkPageWindow*>(self);
          // The source ends with this run, so its id is forgotten first; cancel_leave_timer would
          // otherwise try to remove a source that is gone.
          later->leave_timer_ = 0;
          if (!later->dropped_ && later->drag_announced_) later->report_drag("tovrane://drag-leave");
          later->drag_context_ = nullptr;
          later->drag_paths_.clear();
          later->drag_announced_ = false;
          later->dropped_ = false;
          return G_SOURCE_REMOVE;
        },
        window);
  }
  void cancel_leave_timer() {
    if (leave_timer_) g_source_remove(leave_timer_);
    leave_timer_ = 0;
  }

  void report(const WindowEvent& event);
  void report_drag(const char* name);

  // Shared, so that the core reference, the stop flag and the rest of the state are still there
  // when a window outlives the front door.
  std::shared_ptr<GtkFrontDoor::State> state_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  std::string title_;
  PhysicalSize last_size_;
  PhysicalPosition last_position_;
  std::vector<GtkWidget*> resize_zones_;
  // Held without a reference and used for comparison only; it is not followed.
  GdkDragContext* drag_context_ = nullptr;
  std::vector<std::string> drag_paths_;
  PhysicalPosition drag_position_;
  bool drag_announced_ = false;
  // A close from the window manager is waiting for the page's unload handler.
  bool close_asked_ = false;
  bool unload_question_open_ = false;
  bool hung_question_open_ = false;
  // When the page last called in (it beats once a second while it runs).
  gint64 last_page_message_ = g_get_monotonic_time();
  static constexpr std::string_view close_requested_event = "tovrane://close-requested";
  // 15,000,000 microseconds, or about fifteen missed beats at one a second.
  static constexpr gint64 silent_page_gap_us = 15 * G_USEC_PER_SEC;
  bool dropped_ = false;
  guint leave_timer_ = 0;
};

// The shell's own window events reach the page as window emissions, so a
// listener bound to the window hears them.
struct DropPayload {
  std::vector<std::string> paths;
  // In physical pixels, as physical_position gives them.
  PhysicalPosition position;
  static constexpr std::string_view record_name = "DragDropPayload";
  static constexpr records::KeyStyle key_style = records::KeyStyle::camel;
};
// The record's fields are found through this list, so a new member has to be named here as well.
BOOST_DESCRIBE_STRUCT(DropPayload, (), (paths, position))

void GtkPageWindow::report(const WindowEvent& event) {
  // The page is told first and the core's window event follows. Results of the emissions are
  // dropped, so a failed one does not keep the core from hearing the event. Kinds without a page
  // event take the default branch and reach the core alone.
  auto& app = state_->core.app();
  switch (event.kind) {
    case WindowEvent::Kind::resized:
      (void)app.emit_from(*this, "tovrane://resize", event.size);
      break;
    case WindowEvent::Kind::moved:
      (void)app.emit_from(*this, "tovrane://move", event.position);
      break;
    case WindowEvent::Kind::focused:
      (void)app.emit_from(*this, "tovrane://focus", records::Value());
      break;
    case WindowEvent::Kind::blurred:
      (void)app.emit_from(*this, "tovrane://blur", records::Value());
      break;
    case WindowEvent::Kind::file_drop:
      (void)app.emit_from(*this, "tovrane://drag-drop", DropPayload{event.paths, event.position});
      break;
    default:
      break;
  }
  state_->core.window_event(*this, event);
}

// Drag start and leave go to the page alone and raise no window event in the core. The leave has
// no payload; the start carries the paths and the position last stored by the handlers.
void GtkPageWindow::report_drag(const char* name) {
  if (std::string_view(name) == "tovrane://drag-leave") {
    (void)state_->core.app().emit_from(*this, name, records::Value());
    return;
  }
  (void)state_->core.app().emit_from(*this, name, DropPayload{drag_paths_, drag_position_});
}

Result<ShellWindowRef> open_page_window(const std::shared_ptr<GtkFrontDoor::State>& state,
                                        const WindowDescription& description) {
  // Shared ownership has to exist before build, since handlers that run once the widgets are there
  // need weak_from_this to work. If build fails, the object is released here and its destructor
  // cleans up what was made.
  auto window = std::make_shared<GtkPageWindow>(state, description);
  TRY_VOID(window->build(description));
  return ShellWindowRef(window);
}

// Null for a window of another front door and for one already closed, so callers have to be ready
// for it.
GtkWindow* toplevel_of(ShellWindow& window) {
  auto* page = dynamic_cast<GtkPageWindow*>(&window);
  return page ? page->gtk_window() : nullptr;
}

bool evaluate_in_page(ShellWindow& window, const std::string& script) {
  auto* page = dynamic_cast<GtkPageWindow*>(&window);
  if (!page) return false;
  // True tells that the window is of the GTK kind; with the window already closed, the script is
  // dropped and the answer is still true.
  page->evaluate(script);
  return true;
}

}  // namespace tovrane::shell::gtk

#include "shell/gtk/gtk_front_door.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/application_icon.hpp"
#include "platform/application_identity.hpp"
#include "platform/file_operations.hpp"
#include "platform/os_error.hpp"

#include "shell/gtk/gtk_asset_scheme.hpp"
#include "shell/gtk/gtk_page_window.hpp"
#include "shell/gtk/gtk_state.hpp"

namespace tovrane::shell::gtk {

namespace {

// Where WebKit kept the page's storage when the program name was the
// executable's; existing users' page storage lives there.
constexpr const char* page_storage_folder = "tovrane";

// Every window shows the application's icon, at the sizes task switchers ask for.
void set_window_icon() {
  auto icon = platform::application_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  bool read =
      gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full) {
    GList* sizes = nullptr;
    for (int size : {32, 64, 128})
      sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER));
    sizes = g_list_append(sizes, g_object_ref(full));
    gtk_window_set_default_icon_list(sizes);
    g_list_free_full(sizes, g_object_unref);
  } else {
    std::fprintf(stderr, "[Shell] the window icon could not be read\n");
  }
  g_object_unref(loader);
}

}  // namespace

bool GtkFrontDoor::initialise() {
  // The windows' class (X11) and application id (Wayland) are the
  // application identifier, as the desktop entry's StartupWMClass and name.
  std::string identifier(platform::application_identifier);
  g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // After the start-up, which would set its own (the name, capitalised).
  gdk_set_program_class(identifier.c_str());
  set_window_icon();
  // WebKit follows this setting: overlay scrollbars, hidden until the
  // pointer nears them, still take the clicks along the edge of every
  // scroll area, over the page's own buttons there. Classic scrollbars
  // take room of their own beside the content.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  return true;
}

GtkFrontDoor::GtkFrontDoor(ShellCore& core) : state_(std::make_shared<State>(core)) {
  // The page's storage stays where WebKit kept it while the program name was
  // the executable's, not in the application's own data folder that the
  // identifier now names.
  std::string data = std::string(g_get_user_data_dir()) + "/" + page_storage_folder;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + page_storage_folder;
  // It holds the cloud session and the saved chats: its user's alone, as the
  // application's own data folder is, an older wider one narrowed too.
  if (std::error_code error = platform::make_private_tree(data))
    std::fprintf(stderr, "[Shell] the page's storage folder %s: %s\n", data.c_str(),
                 platform::os_error_text(error).c_str());
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  state_->context = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  // One page of embedded files: no cache of other pages or documents.
  webkit_web_context_set_cache_model(state_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_application_schemes(*state_);
}

// Windows still open stay with the application, which outlives the loop;
// they take no more messages once the loop has stopped.
GtkFrontDoor::~GtkFrontDoor() {
  state_->stopped.store(true);
  if (state_->context) g_object_unref(state_->context);
}

int GtkFrontDoor::run(std::function<void()> on_terminate) {
  auto* handler = new std::function<void()>(std::move(on_terminate));
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* terminate = static_cast<std::function<void()>*>(data);
    if (*terminate) (*terminate)();
    return G_SOURCE_CONTINUE;
  };
  // A closed terminal hangs up the program it started: an end like the others.
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, handler);
  guint terminate = g_unix_signal_add(SIGTERM, on_signal, handler);
  guint hang_up = g_unix_signal_add(SIGHUP, on_signal, handler);
  gtk_main();
  g_source_remove(interrupt);
  g_source_remove(terminate);
  g_source_remove(hang_up);
  delete handler;
  state_->stopped.store(true);
  return state_->exit_code;
}

Result<ShellWindowRef> GtkFrontDoor::create_window(const WindowDescription& description) {
  if (auto existing = state_->core.find_window(description.label); existing && existing->is_open())
    return make_error("a window with the label `" + description.label + "` already exists");
  auto window = open_page_window(state_, description);
  if (!window.ok()) return make_error(window.error());
  state_->core.window_created(*window);
  return window;
}

bool GtkFrontDoor::evaluate_script(ShellWindow& window, const std::string& script) {
  return evaluate_in_page(window, script);
}

bool GtkFrontDoor::on_loop_thread() const { return state_->on_main_thread(); }

bool GtkFrontDoor::post(std::function<void()> job) {
  if (state_->stopped.load()) return false;
  queue(std::move(job), G_PRIORITY_DEFAULT);
  return true;
}

void GtkFrontDoor::quit(int exit_code) {
  state_->exit_code = exit_code;
  state_->stopped.store(true);
  gtk_main_quit();
}

}  // namespace tovrane::shell::gtk

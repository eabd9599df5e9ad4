// The native file chooser and message box, modal to their window.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_front_door.hpp"
#include "shell/gtk/gtk_page_window.hpp"
#include "shell/gtk/typed_folder.hpp"

namespace tovrane::shell::gtk {

namespace {

// Carries one file dialog from opening to its answer. open_file_dialog allocates it, the key and
// response handlers share it, and on_file_dialog_response deletes it, so nothing may use it after
// a response.
struct FileDialogState {
  FrontDoor::FileDialogDone done;
  // A folder path the user typed and confirmed with Enter.
  std::optional<std::string> typed;
};

// GTK's folder mode enters a typed folder on Enter and leaves the dialog
// open; a path typed into the location entry and confirmed is the choice.
gboolean on_folder_dialog_key(GtkWidget* dialog, GdkEventKey* event, gpointer data) {
  // The main, keypad and ISO Enter keys count. Returning FALSE here and below leaves the key to
  // GTK's usual handling.
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
    return FALSE;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  // GTK keeps the location entry's type private, so it is recognised by its type name. Enter
  // pressed in the file list is not taken over.
  if (!focus || !GTK_IS_ENTRY(focus) || g_strcmp0(G_OBJECT_TYPE_NAME(focus), "GtkFileChooserEntry") != 0) return FALSE;
  // GTK returns a newly allocated string, or null when there is no current folder; hence the
  // fallback to empty text and the g_free.
  gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  auto folder = typed_folder(gtk_entry_get_text(GTK_ENTRY(focus)), current ? current : "", g_get_home_dir());
  g_free(current);
  if (!folder) return FALSE;
  static_cast<FileDialogState*>(data)->typed = std::move(folder);
  // Emits "response" at once: on_file_dialog_response runs inside this call, deletes the state and
  // destroys the dialog. The typed folder must be stored before it, and neither data nor dialog
  // may be touched after it.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return TRUE;
}

void on_file_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes the state back into ownership, so it is freed on return, after the done callback has
  // run.
  std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
  // Stays without a value when the user cancels or closes the window, which lets the callback tell
  // that from an accepted choice.
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT && state->typed) {
    chosen.emplace(1, *state->typed);
  } else if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The caller owns both the list and its strings. Each string is freed once copied, the nodes
    // only after the loop, which still follows item->next.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      chosen->emplace_back(static_cast<char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(names);
  }
  // The dialog goes first, so the callback does not run behind a modal window. The chosen names
  // were copied out before this.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (state->done)(std::move(chosen));
}

}  // namespace

// Shows the dialog and returns without waiting; the answer reaches done later through the
// "response" signal.
void GtkFrontDoor::open_file_dialog(ShellWindow& parent, const FileDialogOptions& options, FileDialogDone done) {
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A plain dialog rather than the native one, whose keys cannot be reached.
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(), toplevel_of(parent), action,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.default_path.empty()) {
    // A folder is opened itself; for anything else GTK opens the containing folder and selects the
    // name.
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
  } else {
    // Without a start GTK shows "Recent", where a typed path and Open do nothing.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
  for (const auto& [name, extensions] : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    // Extensions come without a dot: "png" becomes the pattern "*.png". The chooser takes
    // ownership of the filter when it is added.
    for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* state = new FileDialogState{std::move(done), std::nullopt};
  // Only folder choice needs the key handler. It is connected on the dialog, so it sees Enter
  // before GTK's default handling does.
  if (options.directory) g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_folder_dialog_key), state);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), state);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

// Also returns at once. Kinds other than warning and error show as information, and button sets
// other than the two named give a single OK.
void GtkFrontDoor::message_dialog(ShellWindow& parent, const MessageDialogOptions& options, MessageDialogDone done) {
  GtkMessageType type = options.kind == MessageDialogOptions::Kind::warning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageDialogOptions::Kind::error ? GTK_MESSAGE_ERROR
                                                                            : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = options.buttons == MessageDialogOptions::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                           : options.buttons == MessageDialogOptions::Buttons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                                       : GTK_BUTTONS_OK;
  // The message goes in as an argument to "%s", so a percent sign in it is shown as it is and not
  // read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(toplevel_of(parent), GTK_DIALOG_MODAL, type, buttons, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* callback = new MessageDialogDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* widget, gint response, gpointer data) {
                     // Frees the callback after its one answer: true for OK or Yes, false for the
                     // rest, closing the window included. Here the callback runs while the dialog
                     // still exists, unlike in the file dialog.
                     std::unique_ptr<MessageDialogDone> finish(static_cast<MessageDialogDone*>(data));
                     (*finish)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     gtk_widget_destroy(GTK_WIDGET(widget));
                   }),
                   callback);
  gtk_widget_show(dialog);
}

}  // namespace tovrane::shell::gtk

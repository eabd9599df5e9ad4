// One application window: a GTK toplevel holding the page's WebKitWebView.
#pragma once

#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "shell/gtk/gtk_state.hpp"

namespace tovrane::shell::gtk {

// Builds the window and starts loading its page; the caller records it.
Result<ShellWindowRef> open_page_window(const std::shared_ptr<GtkFrontDoor::State>& state,
                                        const WindowDescription& description);

// The GTK toplevel of a window of this front door; null for another's.
GtkWindow* toplevel_of(ShellWindow& window);

// Evaluates script in the page; false for a window of another front door.
bool evaluate_in_page(ShellWindow& window, const std::string& script);

}  // namespace tovrane::shell::gtk

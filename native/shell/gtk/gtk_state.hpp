// The gtk front door's shared state and the queue onto the GTK main loop,
// used by its window, asset scheme and dialog files.
#pragma once

#include <atomic>
#include <thread>

#include <glib.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_front_door.hpp"
#include "shell/secrets.hpp"

namespace tovrane::shell::gtk {

namespace detail {

template <class F>
gboolean run_job(gpointer data) {
  auto* job = static_cast<F*>(data);
  (*job)();
  return G_SOURCE_REMOVE;
}

template <class F>
void delete_job(gpointer data) {
  delete static_cast<F*>(data);
}

}  // namespace detail

// Queues f to the GTK main loop; f is destroyed whether or not it ran.
template <class F>
void queue(F f, int priority = G_PRIORITY_DEFAULT_IDLE) {
  auto* job = new F(std::move(f));
  g_idle_add_full(priority, detail::run_job<F>, job, detail::delete_job<F>);
}

struct GtkFrontDoor::State : std::enable_shared_from_this<GtkFrontDoor::State> {
  explicit State(ShellCore& shell) : core(shell), main_thread(std::this_thread::get_id()) {}

  ShellCore& core;
  std::thread::id main_thread;
  std::atomic<bool> stopped{false};
  int exit_code = 0;
  WebKitWebContext* context = nullptr;
  std::string nonce = random_hex(16);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

}  // namespace tovrane::shell::gtk

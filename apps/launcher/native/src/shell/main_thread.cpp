/*
 * Posts work to the GLib main loop at default priority as a one-shot idle source.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace corvane::shell {

void run_on_main_thread(std::function<void()> work) {
  // Heap copy, deleted by the destroy callback once the source is removed.
  auto* posted = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvane::shell

#include "platform/gtk/hauptthread.hpp"

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

namespace zv::platform::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// GTK's main thread is the process's first thread, also before the main loop runs.
bool ist_hauptthread() { return ::gettid() == ::getpid(); }

void auf_hauptthread(std::function<void()> f) {
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &run_once,
                             new std::function<void()>(std::move(f)), &destroy);
}

}  // namespace zv::platform::gtk

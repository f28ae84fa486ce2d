// Hands work to GTK's main thread, where every GTK and WebKit call must run.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace radio {

// Runs fn on GTK's main thread, later; fn owns what it captures.
inline void OnGtkMain(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace radio

// Kept apart from the test: the X headers define macros (None, Bool,
// Status) that clash with the test framework and our own names.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace radio {

void unmapFromOutside() {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (w == nullptr || !GDK_IS_X11_WINDOW(w)) continue;
    Display* x = gdk_x11_display_get_xdisplay(gdk_window_get_display(w));
    XUnmapWindow(x, GDK_WINDOW_XID(w));
    XFlush(x);
  }
  g_list_free(tops);
}

}  // namespace radio

// Files dragged in from outside the window: the view's GTK drag signals
// turned into the page's host:drag-enter, host:drag-over, host:drag-leave
// and host:drag-drop events with the paths and the pointer's position.
// Drags that start in the page are left to the page.
#include <gtk/gtk.h>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "host/app_state.hpp"

namespace vantel::host::detail {

namespace {

bool external_file_drag(GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx) != nullptr) return false;  // a drag inside the page
  return g_list_find(gdk_drag_context_list_targets(ctx), gdk_atom_intern_static_string("text/uri-list")) !=
         nullptr;
}

Json position(gint x, gint y) { return Json{{"x", x}, {"y", y}}; }

Json paths_of(GtkSelectionData* data) {
  Json paths = Json::array();
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file) paths.push_back(core::lossy_utf8(file));
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

// The paths of a drag are known once its data arrives: WebKit asks for it
// while the pointer moves, and may not ask again at the drop. So the enter
// event waits for the data, and the drop uses what arrived last.
void send_enter_once() {
  if (g_host->drag_entered) return;
  g_host->drag_entered = true;
  queue_event("host:drag-enter",
              Json{{"paths", g_host->drag_paths}, {"position", position(g_host->drag_x, g_host->drag_y)}});
}

void send_drop() {
  g_host->dropping = false;
  send_enter_once();
  queue_event("host:drag-drop",
              Json{{"paths", g_host->drag_paths}, {"position", position(g_host->drop_x, g_host->drop_y)}});
  g_host->drag_inside = false;
  g_host->drag_entered = false;
  g_host->drag_paths = Json::array();
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer) {
  if (!external_file_drag(ctx)) return FALSE;
  g_host->drag_inside = true;
  g_host->drag_x = x;
  g_host->drag_y = y;
  if (g_host->drag_entered) queue_event("host:drag-over", Json{{"position", position(x, y)}});
  return FALSE;  // WebKit still handles the drag
}

void on_drag_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer) {
  if (!g_host->drag_inside || gtk_drag_get_source_widget(ctx) != nullptr) return;
  // GTK sends a leave just before a drop too; the drop is reported instead.
  g_idle_add(
      +[](gpointer) -> gboolean {
        if (g_host->drag_inside && !g_host->dropping) {
          if (g_host->drag_entered) queue_event("host:drag-leave", Json::object());
          g_host->drag_inside = false;
          g_host->drag_entered = false;
          g_host->drag_paths = Json::array();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint, gpointer) {
  if (!external_file_drag(ctx)) return FALSE;
  g_host->dropping = true;
  g_host->drop_x = x;
  g_host->drop_y = y;
  // Fresh data may follow the drop; if none comes, the data seen while moving holds.
  g_timeout_add(
      200,
      +[](gpointer) -> gboolean {
        if (g_host->dropping) send_drop();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return FALSE;
}

void on_drag_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer) {
  if (!external_file_drag(ctx) || gtk_selection_data_get_length(data) < 0) return;
  Json paths = paths_of(data);
  if (paths.empty()) return;
  g_host->drag_paths = std::move(paths);
  if (g_host->dropping) {
    send_drop();
  } else if (g_host->drag_inside) {
    send_enter_once();
  }
}

}  // namespace

void watch_drops(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

}  // namespace vantel::host::detail

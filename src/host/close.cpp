// The close sequence. The page may hold work not yet on the web service (the
// site editor saves 800 ms after the last key). Asked to close (the window's
// close button, Ctrl+Q, a restart, the test channel), the window first lets
// the page finish what it registered with beforeClose and waits for that
// 4 seconds at most; a second request while it waits ends at once. Then the
// application ends, and run (app.cpp) saves the store and exits or restarts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/app_state.hpp"

namespace vantel::host::detail {

namespace {

constexpr guint kCloseWaitMs = 4000;

void end_application() {
  if (g_host->closed) return;
  g_host->closed = true;
  if (g_host->close_timer != 0) g_source_remove(g_host->close_timer);
  g_host->close_timer = 0;
  g_application_quit(G_APPLICATION(g_host->app));
}

}  // namespace

void request_close() {
  if (g_host->closing || g_host->view == nullptr) return end_application();
  g_host->closing = true;
  g_host->close_timer = g_timeout_add(
      kCloseWaitMs,
      +[](gpointer) -> gboolean {
        g_host->close_timer = 0;
        end_application();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  static constexpr char kFinish[] =
      "if (typeof window.__VANTEL2_BEFORE_CLOSE__ === 'function') await window.__VANTEL2_BEFORE_CLOSE__(); "
      "return null;";
  webkit_web_view_call_async_javascript_function(
      g_host->view, kFinish, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GErrorOwner err;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, err.out());
        if (v != nullptr) g_object_unref(v);
        end_application();
      },
      nullptr);
}

}  // namespace vantel::host::detail

// The test control channel, in test mode only:
// VANTEL2_TEST=1 with VANTEL2_TEST_CONTROL=<socket path>: one JSON request a
// line, {"id", "op": "eval"|"screenshot"|"window"|"close", "js"?, "path"?}; one JSON
// answer a line, {"id", "ok"} or {"id", "error"}. "eval" runs the text as the
// body of an async function in the page and answers its JSON value.
// "screenshot" writes a PNG of what the window shows; "window" answers its
// size, place, title and address; "close" closes it as the user would.
#include <cairo.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "core/json.hpp"
#include "host/app_state.hpp"

namespace vantel::host::detail {

namespace {

struct ControlConn {
  GRef<GSocketConnection> conn;
  GRef<GDataInputStream> in;
};

void control_write(const std::shared_ptr<ControlConn>& c, const Json& line) {
  const std::string text = json_text(line) + "\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->conn.get()));
  g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
}

void control_read(std::shared_ptr<ControlConn> c);

struct ScreenshotRequest {
  std::shared_ptr<ControlConn> c;
  Json id;
  std::string path;
  int frames;
};

// A tick of the window's frame clock: after a few, the frame the page
// presented has reached the view; it is drawn into the PNG file.
gboolean draw_screenshot(GtkWidget* w, GdkFrameClock*, gpointer data) {
  auto* p = static_cast<ScreenshotRequest*>(data);
  if (++p->frames < 3) return G_SOURCE_CONTINUE;
  std::unique_ptr<ScreenshotRequest> done(p);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(w),
                                                  gtk_widget_get_allocated_height(w));
  cairo_t* cr = cairo_create(s);
  gtk_widget_draw(w, cr);
  cairo_destroy(cr);
  const cairo_status_t st = cairo_surface_write_to_png(s, p->path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    control_write(p->c, Json{{"id", p->id}, {"error", cairo_status_to_string(st)}});
  } else {
    control_write(p->c, Json{{"id", p->id}, {"ok", p->path}});
  }
  return G_SOURCE_REMOVE;
}

void control_handle(const std::shared_ptr<ControlConn>& c, const std::string& line) {
  Json req = Json::parse(line, nullptr, false);
  if (!req.is_object()) return control_write(c, Json{{"id", nullptr}, {"error", "bad request"}});
  const Json id = req.value("id", Json());
  const std::string op = req.value("op", std::string());
  if (op == "window") {
    gint w = 0, h = 0, x = 0, y = 0;
    gtk_window_get_size(GTK_WINDOW(g_host->window), &w, &h);
    gtk_window_get_position(GTK_WINDOW(g_host->window), &x, &y);
    const char* title = gtk_window_get_title(GTK_WINDOW(g_host->window));
    const char* uri = webkit_web_view_get_uri(g_host->view);
    return control_write(c,
                         Json{{"id", id},
                              {"ok",
                               {{"width", w},
                                {"x", x},
                                {"y", y},
                                {"height", h},
                                {"title", title ? title : ""},
                                {"uri", uri ? uri : ""},
                                {"loading", static_cast<bool>(webkit_web_view_is_loading(g_host->view))}}}});
  }
  if (op == "eval") {
    struct Pending {
      std::shared_ptr<ControlConn> c;
      Json id;
    };
    const std::string js = req.value("js", std::string());
    webkit_web_view_call_async_javascript_function(
        g_host->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GErrorOwner err;
          JSCValue* v =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, err.out());
          if (v == nullptr) return control_write(p->c, Json{{"id", p->id}, {"error", err.message()}});
          Json value;
          if (!jsc_value_is_undefined(v)) {
            gchar* raw = jsc_value_to_json(v, 0);
            value = raw ? Json::parse(raw, nullptr, false) : Json();
            if (value.is_discarded()) value = Json();
            g_free(raw);
          }
          g_object_unref(v);
          control_write(p->c, Json{{"id", p->id}, {"ok", value}});
        },
        new Pending{c, id});
    return;
  }
  if (op == "screenshot") {
    // What the window shows: the view drawn as GTK draws it on screen, from the
    // frame the compositor last gave it, once the page has presented a frame
    // after this request. webkit_web_view_get_snapshot repaints the page in
    // software instead, and that repaint leaves out what only the compositor
    // draws (backdrop filters).
    auto* pending = new ScreenshotRequest{c, id, req.value("path", std::string("vantel2-window.png")), 0};
    static constexpr char kTwoFrames[] =
        "await new Promise((done) => { requestAnimationFrame(() => requestAnimationFrame(done)); "
        "setTimeout(done, 1000) })";
    webkit_web_view_call_async_javascript_function(
        g_host->view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          JSCValue* v =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          if (v) g_object_unref(v);  // a page reloading answers nothing: draw what is shown
          gtk_widget_add_tick_callback(GTK_WIDGET(src), draw_screenshot, data, nullptr);
        },
        pending);
    return;
  }
  if (op == "close") {  // as the user closing the window
    control_write(c, Json{{"id", id}, {"ok", nullptr}});
    gtk_window_close(GTK_WINDOW(g_host->window));
    return;
  }
  control_write(c, Json{{"id", id}, {"error", "unknown op"}});
}

void control_read(std::shared_ptr<ControlConn> c) {
  auto* held = new std::shared_ptr<ControlConn>(c);
  g_data_input_stream_read_line_async(
      c->in.get(), G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<ControlConn>> c(static_cast<std::shared_ptr<ControlConn>*>(data));
        gsize len = 0;
        gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, &len, nullptr);
        if (line == nullptr) return;  // closed
        control_handle(*c, std::string(line, len));
        g_free(line);
        control_read(*c);
      },
      held);
}

}  // namespace

void start_control(const std::string& socket_path) {
  ::unlink(socket_path.c_str());
  g_host->control = g_socket_service_new();
  GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
  GErrorOwner err;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(g_host->control), addr, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, err.out())) {
    std::fprintf(stderr, "vantel2: test control channel unavailable: %s\n", err.message());
  }
  g_object_unref(addr);
  g_signal_connect(g_host->control, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* conn, GObject*, gpointer) -> gboolean {
                     auto c = std::make_shared<ControlConn>();
                     c->conn = GRef<GSocketConnection>::share(conn);
                     c->in = GRef<GDataInputStream>(
                         g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn))));
                     control_read(c);
                     return TRUE;
                   }),
                   nullptr);
  g_socket_service_start(g_host->control);
}

}  // namespace vantel::host::detail

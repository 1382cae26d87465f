// What the parts of the desktop application share: the state of its one
// window (`Host`, made once by `run` in app.cpp) and the calls each part
// makes into another. Everything here runs on the main loop, unless its
// comment says "any thread". The parts, one a file:
//   app.cpp                 the application: one instance, command line, start, end, restart
//   window.cpp              the window and its web view, navigation, moving the window
//   schemes.cpp             vantel2-app: (the embedded interface) and vantel2-file: (local files)
//   bridge.cpp              the page's calls and their answers, events to the page
//   framework_services.cpp  the services the page calls (secrets, dialogs, store, opener, …)
//   drop.cpp                files dragged in from outside the window
//   test_control.cpp        the test control channel (VANTEL2_TEST_CONTROL)
//   close.cpp               the close sequence (the page's pending work first)
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/json.hpp"
#include "host/gobject.hpp"
#include "host/host.hpp"
#include "host/media_server.hpp"
#include "host/scope.hpp"
#include "host/secret.hpp"
#include "host/store.hpp"

namespace vantel::host::detail {

using core::Json;

struct Host {
  AppConfig cfg;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GRef<WebKitWebContext> context;
  FileScope file_scope;
  FileScope access_scope;
  KeyValueStore store;
  SecretStore secrets{""};  // set from cfg.secret_service at start
  std::optional<std::string> deep_link;
  bool restart = false;

  // Events waiting for the main loop, in emit order.
  std::mutex events_mutex;
  std::deque<std::string> events;
  bool events_scheduled = false;

  // The last button press on the view, for moving the window.
  guint press_button = 1;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;

  // Drags of files from outside the window.
  bool drag_inside = false;
  bool drag_entered = false;
  bool dropping = false;
  Json drag_paths = Json::array();
  gint drag_x = 0;
  gint drag_y = 0;
  gint drop_x = 0;
  gint drop_y = 0;

  GSocketService* control = nullptr;
  std::optional<MediaServer> media;

  // Closing: the page finishes its pending work first (see request_close).
  bool closing = false;
  bool closed = false;
  guint close_timer = 0;
};

extern Host* g_host;

// bridge.cpp
std::string json_text(const Json& v);
// Queues one event for the page, in the callers' order (any thread).
void queue_event(std::string_view name, const Json& payload);
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer);

// framework_services.cpp
void run_service(const std::string& name, const Json& args, core::Reply reply);
// Opens an https, http, mailto or sms address with the system's handler.
core::Answer open_outside(const std::string& url);

// schemes.cpp
void serve_app(WebKitURISchemeRequest* request, gpointer);
void serve_file(WebKitURISchemeRequest* request, gpointer);

// window.cpp
// Whether the address is a page of the application (vantel2-app://localhost/…).
bool is_app_uri(const char* uri);
void create_window();
void begin_window_drag();

// drop.cpp: the view's drag signals, reported as host:drag-* events.
void watch_drops(GtkWidget* view);

// test_control.cpp
void start_control(const std::string& socket_path);

// close.cpp
void request_close();

}  // namespace vantel::host::detail

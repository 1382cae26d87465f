// The GTK application: window, WebKit view, schemes, the page bridge, the
// framework services, host events, deep links and the test control channel.
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "host/bridge_script.hpp"
#include "host/file_response.hpp"
#include "host/gobject.hpp"
#include "host/host.hpp"
#include "host/media_server.hpp"
#include "host/mime.hpp"
#include "host/range.hpp"
#include "host/scope.hpp"
#include "host/secret.hpp"
#include "host/services.hpp"
#include "host/store.hpp"

namespace vantel::host {

namespace fs = std::filesystem;
using core::Json;

namespace {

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
  bool setup_done = false;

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

Host* g_host = nullptr;

void request_close();

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Runs `fn` on the main loop (from any thread).
void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- events to the page -------------------------------------------------

gboolean drain_events(gpointer) {
  std::deque<std::string> batch;
  {
    std::lock_guard lock(g_host->events_mutex);
    batch.swap(g_host->events);
    g_host->events_scheduled = false;
  }
  if (g_host->view == nullptr) return G_SOURCE_REMOVE;
  for (const auto& script : batch) {
    webkit_web_view_evaluate_javascript(g_host->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

// Queues one event for the page; callable from any thread. The caller's
// order is kept: core::emit serialises its callers.
void queue_event(std::string_view name, const Json& payload) {
  auto payload_text = core::encode_json(payload);
  if (!payload_text) {
    core::lib_log().warn("[host] event {} dropped: {}", name, payload_text.error_text());
    return;
  }
  std::string script = "window.__VANTEL2_DELIVER__ && window.__VANTEL2_DELIVER__(" +
                       json_text(Json(std::string(name))) + "," + *payload_text + ")";
  std::lock_guard lock(g_host->events_mutex);
  g_host->events.push_back(std::move(script));
  if (!g_host->events_scheduled) {
    g_host->events_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, nullptr, nullptr);
  }
}

// ---- answers to the page --------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

std::string answer_text(const core::Answer& answer) {
  if (answer) {
    auto text = core::encode_json(*answer);
    if (text) return "{\"ok\":" + *text + "}";
    return json_text(Json{{"error", text.error_text()}});
  }
  return json_text(Json{{"error", answer.error_text()}});
}

// A reply callable once from any thread; the page hears it on the main loop.
core::Reply make_reply(std::shared_ptr<PendingReply> pending) {
  return [pending](core::Answer answer) {
    std::string text = answer_text(answer);
    post_to_main([pending, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
}

// ---- services -------------------------------------------------------------

core::Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return core::fail(std::string("missing or invalid `") + key + "`");
  return it->get<std::string>();
}

void save_store_logged() {
  auto saved = g_host->store.save();
  if (!saved) core::lib_log().warn("[host] store not saved: {}", saved.error_text());
}

bool flag_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Case-insensitive glob for one extension: "jpg" → "*.[jJ][pP][gG]".
std::string extension_pattern(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void open_dialog(const Json& args, core::Reply reply) {
  if (g_host->cfg.test_mode) {
    // Scripted answer: VANTEL2_TEST_PICK holds a JSON list of paths (or null).
    const char* pick = std::getenv("VANTEL2_TEST_PICK");
    Json answer = pick ? Json::parse(pick, nullptr, false) : Json();
    if (answer.is_discarded() || !(answer.is_array() || answer.is_null())) answer = Json();
    reply(answer);
    return;
  }
  const bool directory = flag_arg(args, "directory");
  const bool multiple = flag_arg(args, "multiple");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      directory ? "Choisir un dossier" : "Choisir des fichiers", GTK_WINDOW(g_host->window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir",
      "_Annuler");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  auto filters = args.find("filters");
  if (!directory && filters != args.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      auto exts = f.find("extensions");
      if (exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          if (e.is_string())
            gtk_file_filter_add_pattern(filter, extension_pattern(e.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
  }
  auto* held = new core::Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<core::Reply> reply(static_cast<core::Reply*>(data));
                     Json answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = Json::array();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         answer.push_back(core::lossy_utf8(static_cast<const char*>(it->data)));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     (*reply)(answer);
                     g_object_unref(d);
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

core::Answer open_outside(const std::string& url) {
  GErrorOwner err;
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s != "https" && s != "http" && s != "mailto" && s != "sms") {
    return core::fail("not allowed to open the address " + url);
  }
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.out())) {
    return core::fail(std::string("cannot open ") + url + ": " + err.message());
  }
  return Json();
}

void begin_window_drag() {
  gtk_window_begin_move_drag(GTK_WINDOW(g_host->window), static_cast<gint>(g_host->press_button),
                             g_host->press_x, g_host->press_y, g_host->press_time);
}

void run_service(const std::string& name, const Json& args, core::Reply reply) {
  if (auto extra = g_host->cfg.services.find(name); extra != g_host->cfg.services.end()) {
    extra->second(args, std::move(reply));
    return;
  }
  if (!service_allowed(name, g_host->cfg.test_mode)) {
    reply(core::fail(service_not_allowed(name)));
    return;
  }
  auto key_of = [&]() { return text_arg(args, "key"); };
  if (name == "secret.get" || name == "secret.set" || name == "secret.delete") {
    auto key = key_of();
    if (!key) return reply(key.error());
    std::optional<std::string> value;
    if (name == "secret.set") {
      auto v = text_arg(args, "value");
      if (!v) return reply(v.error());
      value = *v;
    }
    core::spawn_blocking([name, key = *key, value, reply] {
      if (name == "secret.get") {
        auto got = g_host->secrets.get(key);
        if (!got) return reply(got.error());
        return reply(*got ? Json(**got) : Json());
      }
      auto done = name == "secret.set" ? g_host->secrets.set(key, *value) : g_host->secrets.remove(key);
      if (!done) return reply(done.error());
      reply(Json());
    });
    return;
  }
  if (name == "dialog.open") return open_dialog(args, std::move(reply));
  if (name == "fs.exists") {
    auto path = text_arg(args, "path");
    if (!path) return reply(path.error());
    auto real = g_host->access_scope.check(*path);
    if (!real) return reply(real.error());
    std::error_code ec;
    return reply(Json(fs::exists(*real, ec)));
  }
  if (name == "opener.open") {
    auto url = text_arg(args, "url");
    if (!url) return reply(url.error());
    return reply(open_outside(*url));
  }
  if (name == "store.get") {
    auto key = key_of();
    if (!key) return reply(key.error());
    return reply(g_host->store.get(*key));
  }
  if (name == "store.set") {
    auto key = key_of();
    if (!key) return reply(key.error());
    auto it = args.find("value");
    g_host->store.set(*key, it == args.end() ? Json() : *it);
    return reply(Json());
  }
  if (name == "store.delete") {
    auto key = key_of();
    if (!key) return reply(key.error());
    g_host->store.remove(*key);
    return reply(Json());
  }
  if (name == "store.save") {
    auto saved = g_host->store.save();
    if (!saved) return reply(saved.error());
    return reply(Json());
  }
  if (name == "app.version") return reply(Json(g_host->cfg.version));
  if (name == "deeplink.current") return reply(g_host->deep_link ? Json(*g_host->deep_link) : Json());
  if (name == "process.restart") {
    reply(Json());
    g_idle_add(
        +[](gpointer) -> gboolean {
          g_host->restart = true;
          request_close();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  if (name == "window.drag") {
    begin_window_drag();
    return reply(Json());
  }
  if (name == "window.toggle-maximize") {
    if (gtk_window_is_maximized(GTK_WINDOW(g_host->window))) {
      gtk_window_unmaximize(GTK_WINDOW(g_host->window));
    } else {
      gtk_window_maximize(GTK_WINDOW(g_host->window));
    }
    return reply(Json());
  }
  if (name == "__test.emit") {
    // Emits the given payloads in order from a worker thread.
    auto event = text_arg(args, "event");
    if (!event) return reply(event.error());
    Json payloads = args.value("payloads", Json::array());
    if (!payloads.is_array()) return reply(core::fail("missing or invalid `payloads`"));
    std::thread([event = *event, payloads] {
      for (const auto& p : payloads) core::emit(event, p);
    }).detach();
    return reply(Json());
  }
  reply(core::fail("Service " + name + " not available"));
}

// ---- the page's messages ----------------------------------------------------

bool from_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  // WebKit objects are released on the main thread only, whichever thread
  // drops the last copy of the reply.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                        [](PendingReply* p) {
                                          if (g_main_context_is_owner(g_main_context_default())) {
                                            delete p;
                                          } else {
                                            post_to_main([p] { delete p; });
                                          }
                                        });
  core::Reply answer = make_reply(pending);
  if (g_host->view == nullptr || !from_app_page(g_host->view)) {
    answer(core::fail("calls are only accepted from the application's own pages"));
    return TRUE;
  }
  gchar* raw = jsc_value_to_json(value, 0);
  Json msg = raw ? Json::parse(raw, nullptr, false) : Json();
  g_free(raw);
  if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string() || !msg.contains("name") ||
      !msg["name"].is_string()) {
    answer(core::fail("malformed call"));
    return TRUE;
  }
  const std::string kind = msg["kind"].get<std::string>();
  const std::string name = msg["name"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  if (kind == "invoke") {
    if (!g_host->cfg.commands || !g_host->cfg.commands(name, std::move(args), answer)) {
      answer(core::fail(core::command_not_found(name)));
    }
  } else if (kind == "service") {
    run_service(name, args, answer);
  } else {
    answer(core::fail("malformed call"));
  }
  return TRUE;
}

// ---- schemes ------------------------------------------------------------------

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
             const char* reason, std::string_view content_type, SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Content-Type", std::string(content_type).c_str());
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void serve_app(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::string raw_path = uri ? g_uri_get_path(uri) : "/";
  if (uri) g_uri_unref(uri);
  if (host != "localhost") return finish_error(request, G_IO_ERROR_NOT_FOUND, "unknown host");
  auto decoded = percent_decode(raw_path);
  std::string path = decoded ? *decoded : "/";
  if (path.empty() || path.back() == '/' || fs::path(path).lexically_normal() != fs::path(path) ||
      path.find("..") != std::string::npos) {
    path = "/" + g_host->cfg.entry_page;
  }
  GBytes* bytes = g_resources_lookup_data((g_host->cfg.resource_prefix + path).c_str(),
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {  // a route of the interface: the entry page answers
    path = "/" + g_host->cfg.entry_page;
    bytes = g_resources_lookup_data((g_host->cfg.resource_prefix + path).c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) return finish_error(request, G_IO_ERROR_NOT_FOUND, "the interface is not embedded");
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", g_host->cfg.csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  respond(request, stream, static_cast<gint64>(size), 200, "OK", mime_type(path), headers);
  g_object_unref(stream);
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* req_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = req_headers ? soup_message_headers_get_one(req_headers, "Range") : nullptr;
  auto plan = plan_file_response(webkit_uri_scheme_request_get_uri(request),
                                 range ? std::optional<std::string_view>(range) : std::nullopt,
                                 g_host->file_scope, kAppOrigin);
  if (!plan) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, plan.error_text());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : plan->headers) soup_message_headers_append(headers, k.c_str(), v.c_str());

  GInputStream* body = nullptr;
  if (plan->status == 416) {
    body = g_memory_input_stream_new();
  } else {
    if (plan->offset > 0 && ::lseek(plan->file.get(), static_cast<off_t>(plan->offset), SEEK_SET) < 0) {
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_FAILED, "cannot seek in the file");
    }
    GInputStream* stream = g_unix_input_stream_new(plan->file.release(), TRUE);
    if (plan->to_end) {
      body = stream;
    } else {  // a bounded span (at most kMaxBoundedSpan): read it whole
      GErrorOwner err;
      GBytes* chunk = g_input_stream_read_bytes(stream, plan->length, nullptr, err.out());
      g_object_unref(stream);
      if (chunk == nullptr || g_bytes_get_size(chunk) != plan->length) {
        if (chunk) g_bytes_unref(chunk);
        soup_message_headers_unref(headers);
        return finish_error(request, G_IO_ERROR_FAILED, "cannot read the file");
      }
      body = g_memory_input_stream_new_from_bytes(chunk);
      g_bytes_unref(chunk);
    }
  }
  respond(request, body, static_cast<gint64>(plan->length), static_cast<guint>(plan->status),
          plan->reason.c_str(), plan->content_type, headers);
  g_object_unref(body);
}

// ---- navigation -----------------------------------------------------------------

bool is_app_uri(const char* uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the application or opening a window: outside links go to the
  // system's handler when the user asked for them; nothing else happens.
  if (uri && webkit_navigation_action_is_user_gesture(action)) {
    auto opened = open_outside(uri);
    if (!opened) core::lib_log().warn("[host] {}", opened.error_text());
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- drag and drop from outside -------------------------------------------------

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

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  g_host->press_button = event->button;
  g_host->press_x = static_cast<gint>(event->x_root);
  g_host->press_y = static_cast<gint>(event->y_root);
  g_host->press_time = event->time;
  return FALSE;
}

// ---- test control channel ---------------------------------------------------------
// VANTEL2_TEST=1 with VANTEL2_TEST_CONTROL=<socket path>: one JSON request a
// line, {"id", "op": "eval"|"screenshot"|"window"|"close", "js"?, "path"?}; one JSON
// answer a line, {"id", "ok"} or {"id", "error"}. "eval" runs the text as the
// body of an async function in the page and answers its JSON value.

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

// ---- closing ---------------------------------------------------------------------
// The page may hold work not yet on the web service (the site editor saves
// 800 ms after the last key). Asked to close (the window's close button,
// Ctrl+Q, the test channel), the window first lets the page finish it and
// waits for that a few seconds at most; a second request while it waits
// ends at once.

constexpr guint kCloseWaitMs = 4000;

void end_application() {
  if (g_host->closed) return;
  g_host->closed = true;
  if (g_host->close_timer != 0) g_source_remove(g_host->close_timer);
  g_host->close_timer = 0;
  g_application_quit(G_APPLICATION(g_host->app));
}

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
      "if (typeof window.__VANTEL2_BEFORE_CLOSE__ === 'function') await window.__VANTEL2_BEFORE_CLOSE__(); return null;";
  webkit_web_view_call_async_javascript_function(
      g_host->view, kFinish, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GErrorOwner err;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, err.out());
        if (v != nullptr) g_object_unref(v);
        end_application();
      },
      nullptr);
}

// ---- window ----------------------------------------------------------------------

WebKitWebContext* make_context() {
  const std::string data = (g_host->cfg.data_dir / "webkit").string();
  const std::string cache = (g_host->cfg.cache_dir / "webkit").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The interface is French whatever the process locale (Debian ships only
  // C.UTF-8 by default): the web view's language gives Accept-Language,
  // navigator.languages, the Intl default and the order of date fields.
  const gchar* languages[] = {"fr-FR", "fr", nullptr};
  webkit_web_context_set_preferred_languages(ctx, languages);

  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, std::string(kFileScheme).c_str(), serve_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  for (std::string_view scheme : {kAppScheme, kFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }

  if (g_host->cfg.ca_file && g_host->cfg.api_base) {
    GUri* base = g_uri_parse(g_host->cfg.api_base->c_str(), G_URI_FLAGS_NONE, nullptr);
    GErrorOwner err;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(g_host->cfg.ca_file->c_str(), err.out());
    if (base && g_uri_get_host(base) && cert) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      webkit_web_context_allow_tls_certificate_for_host(ctx, cert, g_uri_get_host(base));
      G_GNUC_END_IGNORE_DEPRECATIONS
    } else {
      std::fprintf(stderr, "vantel2: VANTEL2_CA_FILE not used: %s\n",
                   cert ? "no host in VANTEL2_API_BASE" : err.message());
    }
    if (cert) g_object_unref(cert);
    if (base) g_uri_unref(base);
  }

  if (g_host->cfg.test_mode) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(
        ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer) {
          g_signal_connect(s, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return g_host->view; }),
                           nullptr);
        }),
        nullptr);
  }
  return ctx;
}

// The policy with the loopback media server allowed as a media source.
std::string with_media_source(std::string csp, const std::string& origin) {
  const std::string directive = "media-src ";
  const auto pos = csp.find(directive);
  if (pos == std::string::npos) return csp + "; media-src " + origin;
  const auto end = csp.find(';', pos);
  csp.insert(end == std::string::npos ? csp.size() : end, " " + origin);
  return csp;
}

void create_window() {
  g_host->media = MediaServer::start(&g_host->file_scope, std::string(kAppOrigin));
  if (g_host->media) g_host->cfg.csp = with_media_source(g_host->cfg.csp, g_host->media->origin());
  g_host->context = GRef<WebKitWebContext>(make_context());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string script =
      bridge_script(g_host->cfg.api_base, g_host->cfg.version,
                    g_host->media ? std::optional<std::string>(g_host->media->base()) : std::nullopt);
  const std::string allow = std::string(kAppOrigin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(ucm, "script-message-with-reply-received::vantel2", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vantel2", nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->context.get(),
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            static_cast<gboolean>(g_host->cfg.test_mode), nullptr));
  g_object_unref(ucm);
  g_host->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(g_host->view);
  webkit_settings_set_enable_developer_extras(settings, g_host->cfg.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Composited always, as the browser is: WebKit draws backdrop filters (the
  // blur behind a dialog) only in its compositor. WEBKIT_DISABLE_COMPOSITING_MODE=1,
  // a workaround users set for a faulty GPU driver, still wins: the backdrops
  // then dim without blurring.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  if (!g_host->cfg.developer_tools) {
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean {
                       // Keep the editing entries, drop navigation and inspection.
                       GList* items = g_list_copy(webkit_context_menu_get_items(menu));
                       for (GList* it = items; it; it = it->next) {
                         auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
                         switch (webkit_context_menu_item_get_stock_action(item)) {
                           case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                           case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                           case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
                           case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
                           case WEBKIT_CONTEXT_MENU_ACTION_STOP:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
                           case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
                             webkit_context_menu_remove(menu, item);
                             break;
                           default:
                             break;
                         }
                       }
                       g_list_free(items);
                       return FALSE;
                     }),
                     nullptr);
  }

  GtkWidget* window = gtk_application_window_new(g_host->app);
  g_host->window = window;
  gtk_widget_set_name(window, g_host->cfg.window_label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), g_host->cfg.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), g_host->cfg.width, g_host->cfg.height);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     request_close();
                     return TRUE;  // the window goes with the application
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));

  const std::string entry = std::string(kAppOrigin) + "/" + g_host->cfg.entry_page;
  webkit_web_view_load_uri(g_host->view, entry.c_str());
}

std::optional<std::string> deep_link_in(int argc, char** argv) {
  const std::string prefix = g_host->cfg.deep_link_scheme + ":";
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return core::lossy_utf8(argv[i]);
  }
  return std::nullopt;
}

int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  auto link = deep_link_in(argc, argv);
  g_strfreev(argv);
  if (g_host->window == nullptr) {
    if (link) g_host->deep_link = link;
    create_window();
    if (g_host->cfg.on_setup) {
      auto ok = g_host->cfg.on_setup();
      if (!ok) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     ok.error_text().c_str());
        std::fflush(stderr);
        std::_Exit(101);
      }
    }
    g_host->setup_done = true;
    return 0;
  }
  if (link) {
    g_host->deep_link = link;
    queue_event("host:deep-link", Json{{"url", *link}});
  }
  gtk_window_present(GTK_WINDOW(g_host->window));
  return 0;
}

void on_startup(GApplication* app, gpointer) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { request_close(); }), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  const gchar* accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", accels);
}

}  // namespace

core::Result<void> register_service(const std::string& name, ServiceHandler handler) {
  if (g_host == nullptr) return core::fail("the application is not running");
  if (!service_allowed(name, g_host->cfg.test_mode)) return core::fail(service_not_allowed(name));
  g_host->cfg.services[name] = std::move(handler);
  return {};
}

int run(AppConfig config, int argc, char** argv) {
  static Host host;
  g_host = &host;
  host.cfg = std::move(config);
  host.secrets = SecretStore(host.cfg.secret_service);
  const fs::path home = g_get_home_dir();
  host.file_scope = local_file_scope(host.cfg.cache_dir, home);
  host.access_scope = file_access_scope(host.cfg.cache_dir, home);
  host.store = KeyValueStore(host.cfg.data_dir / host.cfg.store_file);
  auto loaded = host.store.load();
  if (!loaded)
    std::fprintf(stderr, "vantel2: %s; it is kept as .bad when the store is next saved\n",
                 loaded.error_text().c_str());

  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "failed to run the application: cannot open the display %s\n",
                 display ? display : "");
    return 1;
  }
  if (!g_application_id_is_valid(host.cfg.app_id.c_str())) {
    std::fprintf(stderr, "vantel2: not a valid application id: %s\n", host.cfg.app_id.c_str());
    return 1;
  }
  core::set_event_sink([](std::string_view name, const Json& payload) { queue_event(name, payload); });

  const auto make_app = [&](GApplicationFlags flags) {
    host.app = gtk_application_new(host.cfg.app_id.c_str(), flags);
    g_signal_connect(host.app, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(host.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  };
  make_app(G_APPLICATION_HANDLES_COMMAND_LINE);
  GErrorOwner err;
  if (!g_application_register(G_APPLICATION(host.app), nullptr, err.out())) {
    // No session bus: one instance per process, links are not forwarded.
    std::fprintf(stderr, "vantel2: single-instance links unavailable: %s\n", err.message());
    g_object_unref(host.app);
    make_app(static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
  }

  if (host.cfg.test_mode) {
    const char* control = std::getenv("VANTEL2_TEST_CONTROL");
    if (control && *control && !g_application_get_is_remote(G_APPLICATION(host.app))) start_control(control);
  }

  const int status = g_application_run(G_APPLICATION(host.app), argc, argv);
  core::set_event_sink(nullptr);
  const bool primary = host.window != nullptr;
  if (primary) save_store_logged();
  if (host.restart) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host.app))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
    // The new instance starts plain: a link the old one was opened with is not handed over again.
    const std::string exe = core::executable_path().string();
    char* fresh[] = {argv[0], nullptr};
    ::execv(exe.c_str(), fresh);
    std::fprintf(stderr, "vantel2: restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  // Uploads and encodes still running are not waited for.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vantel::host

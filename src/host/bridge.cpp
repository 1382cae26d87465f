// The bridge between the page and the process: the page's calls
// (window.__VANTEL2__ invoke and service, accepted from the application's own
// pages only) handed to the command handler or the framework services, their
// answers returned from any thread, and events queued for the page in order.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "host/app_state.hpp"

namespace vantel::host::detail {

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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
  if (g_host->view == nullptr || !is_app_uri(webkit_web_view_get_uri(g_host->view))) {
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

}  // namespace vantel::host::detail

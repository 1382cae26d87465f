// The framework services the page calls through `service(name, args)`:
// secrets (Secret Service), the file dialog (scripted in test mode),
// fs.exists within the access scope, the opener, the key-value store, the
// version, the deep link, a restart, moving and maximising the window, and
// the test hook __test.emit; services the application adds come first. Any
// name outside the capability is refused.
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "host/app_state.hpp"
#include "host/services.hpp"

namespace vantel::host::detail {

namespace fs = std::filesystem;

namespace {

// Accepts JSON strings only: a number is refused, not converted, while an empty string passes. The
// error names the key and can be handed to the page as it is.
core::Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  // find gives end() for a value that is not an object, so an array or number sent as args fails
  // here like a missing key.
  if (it == args.end() || !it->is_string())
    return core::fail(std::string("missing or invalid `") + key + "`");
  return it->get<std::string>();
}

// Only a JSON true counts; a missing key, 1 or "true" all read as false.
bool flag_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Case-insensitive glob for one extension: "jpg" → "*.[jJ][pP][gG]".
std::string extension_pattern(const std::string& ext) {
  std::string out = "*.";
  // The unsigned type matters: isalpha, tolower and toupper are undefined for the negative values
  // a plain char can hold.
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character in brackets matches itself, so "c?" gives "*.[cC][?]" and the question
      // mark is no wildcard.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Answers a list of paths, or null when nothing was chosen. Outside test mode it returns while the
// dialog is still open, and the answer follows from the response handler.
void open_dialog(const Json& args, core::Reply reply) {
  if (g_host->cfg.test_mode) {
    // Scripted answer: VANTEL2_TEST_PICK holds a JSON list of paths (or null).
    const char* pick = std::getenv("VANTEL2_TEST_PICK");
    // Parsing without exceptions yields a discarded value for malformed text; the next line turns
    // that, and anything but a list or null, into null.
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
  // The signal carries only a pointer, so the reply moves to the heap. The response handler takes
  // ownership and frees it, so it must run only once per dialog.
  auto* held = new core::Reply(std::move(reply));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<core::Reply> reply(static_cast<core::Reply*>(data));
                     // Stays null unless the user accepts, which lets the page tell a cancelled
                     // dialog from a list.
                     Json answer;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       answer = Json::array();
                       // The caller owns both the list and its strings, hence a g_free for each
                       // name and g_slist_free for the list.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         answer.push_back(core::lossy_utf8(static_cast<const char*>(it->data)));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     (*reply)(answer);
                     // Drops the reference that gtk_file_chooser_native_new gave us; it comes last
                     // because the paths are read from the dialog above.
                     g_object_unref(d);
                   }),
                   held);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

core::Answer open_outside(const std::string& url) {
  GErrorOwner err;
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  // Schemes ignore case, so "HTTPS" must compare equal to "https".
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s != "https" && s != "http" && s != "mailto" && s != "sms") {
    return core::fail("not allowed to open the address " + url);
  }
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.out())) {
    return core::fail(std::string("cannot open ") + url + ": " + err.message());
  }
  return Json();
}

// Each built-in branch must lead to one reply, on failure too, since the page's promise waits for
// it. Added services are looked up before the capability check, so one that shares a built-in name
// takes its place.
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
    // Secret Service calls can block, so they leave the main loop. The lambda copies what it needs
    // because name and args are references that may be gone when it runs.
    core::spawn_blocking([name, key = *key, value, reply] {
      if (name == "secret.get") {
        auto got = g_host->secrets.get(key);
        if (!got) return reply(got.error());
        // Two layers: the outer result reports a failed lookup, the inner optional is empty when
        // there is no entry, which the page receives as null.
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
    // A path outside the scope answers an error, not false, and the existence test uses the path
    // the check returned.
    auto real = g_host->access_scope.check(*path);
    if (!real) return reply(real.error());
    // With an error code, exists reports false where the other overload would throw.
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
    // A missing value is stored as null; the key is not removed, which is what store.delete does.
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
    // The answer goes out first and the close waits for an idle turn, so this call is finished
    // before the window starts closing.
    g_idle_add(
        +[](gpointer) -> gboolean {
          // Set before request_close, which can end the application at once when a close is
          // already under way.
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
    // value() throws on anything but an object, but text_arg has already succeeded, so args is
    // one. Without payloads nothing is emitted and the call still succeeds.
    Json payloads = args.value("payloads", Json::array());
    if (!payloads.is_array()) return reply(core::fail("missing or invalid `payloads`"));
    // One thread emits the whole list, which keeps its order. It is detached and works on copies,
    // so the reply may reach the page before the events.
    std::thread([event = *event, payloads] {
      for (const auto& p : payloads) core::emit(event, p);
    }).detach();
    return reply(Json());
  }
  // Reached by a name that the capability allows but no branch above handles.
  reply(core::fail("Service " + name + " not available"));
}

}  // namespace vantel::host::detail

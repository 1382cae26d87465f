// The desktop application: one instance per session bus (a second start
// hands its command line, a deep link, to the first and returns), the start
// (the store loaded, the window made, the setup step run), Ctrl+Q, and the
// end (the store saved, a restart in place). The window and the page's
// other concerns live in the files app_state.hpp lists.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "host/app_state.hpp"
#include "host/host.hpp"
#include "host/scope.hpp"
#include "host/services.hpp"

namespace vantel::host {

namespace fs = std::filesystem;

namespace detail {

// Null until run points it at its static Host, which lasts as long as the process.
Host* g_host = nullptr;

}  // namespace detail

using namespace detail;

namespace {

// A failed save is only logged, so leaving or restarting goes on.
void save_store_logged() {
  auto saved = g_host->store.save();
  if (!saved) core::lib_log().warn("[host] store not saved: {}", saved.error_text());
}

// Answers the first argument after the program name that begins with the scheme and a colon: for a
// scheme of demo, demo:x matches and demos:x does not. The text is made valid UTF-8 because it may
// travel as event JSON.
std::optional<std::string> deep_link_in(int argc, char** argv) {
  const std::string prefix = g_host->cfg.deep_link_scheme + ":";
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
      return core::lossy_utf8(argv[i]);
  }
  return std::nullopt;
}

// Runs in the primary instance, for its own command line and for each one a later start forwards.
// The first call finds no window and makes it; later ones report their link, if any, and raise the
// window.
int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  auto link = deep_link_in(argc, argv);
  g_strfreev(argv);
  if (g_host->window == nullptr) {
    // Stored before the window is made and the setup hook runs, so both can find it; no event is
    // queued on this path.
    if (link) g_host->deep_link = link;
    create_window();
    if (g_host->cfg.on_setup) {
      auto ok = g_host->cfg.on_setup();
      if (!ok) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     ok.error_text().c_str());
        std::fflush(stderr);
        // Ends the process here without returning to run, so the store is not saved.
        std::_Exit(101);
      }
    }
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
  // Goes through request_close instead of quitting the application directly, so the page can
  // finish its pending work first.
  g_signal_connect(quit, "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { request_close(); }), app);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  g_object_unref(quit);
  const gchar* accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(app), "app.quit", accels);
}

}  // namespace

// Works only once run has set g_host, for example from the setup hook; a name registered twice
// keeps the later handler.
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

  // GTK's own start would end the process on a missing display; checking first lets run report it
  // and return 1.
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
    // Connected before registration, because registering a primary instance already emits startup.
    // The fallback below builds a new object, which needs both handlers again.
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
    // A remote instance only forwards its command line, so it does not open the control channel.
    if (control && *control && !g_application_get_is_remote(G_APPLICATION(host.app))) start_control(control);
  }

  const int status = g_application_run(G_APPLICATION(host.app), argc, argv);
  core::set_event_sink(nullptr);
  const bool primary = host.window != nullptr;
  // A start that only forwarded its command line made no window; saving the copy it loaded could
  // overwrite newer values of the running instance.
  if (primary) save_store_logged();
  if (host.restart) {
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(host.app))) {
      // Closing the connection gives up the application's bus name before the new process asks for
      // it; otherwise that process could take this one for the primary.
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
  // Skips static destructors, so pool threads still running do not meet a destroyed Host. The
  // flush above is needed because _Exit may leave buffered output unwritten.
  std::_Exit(status);
}

}  // namespace vantel::host

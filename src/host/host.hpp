// The desktop host: one GTK window with a WebKit view that shows the
// embedded interface under vantel2-app://localhost/, serves local files
// under vantel2-file://localhost/ within their scopes, and carries the page's
// command calls, framework services and events (window.__VANTEL2__).
// It knows JSON and paths, nothing of what the commands do.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::host {

// Takes one command call; false when the name is unknown. `reply` is called
// exactly once, from any thread, when it returns true.
using CommandHandler = std::function<bool(std::string_view name, core::Json args, core::Reply reply)>;

// A framework service added by the application (e.g. the update service):
// answers through `reply`, once, from any thread.
using ServiceHandler = std::function<void(const core::Json& args, core::Reply reply)>;

struct AppConfig {
  std::string app_id;        // GApplication id, also the D-Bus name
  std::string product_name;  // window title
  std::string version;
  std::string window_label;  // "main"
  int width = 1280;
  int height = 800;
  std::string entry_page = "index.html";
  std::string resource_prefix;   // GResource path holding the interface files
  std::string csp;               // content-security policy of every app response
  std::string deep_link_scheme;  // "vantel2"
  std::optional<std::string> api_base;
  std::optional<std::filesystem::path> ca_file;  // one extra trusted certificate for api_base's host
  std::filesystem::path data_dir;                // store file and website data
  std::filesystem::path cache_dir;               // $APPCACHE
  std::string store_file = "vantel2.json";
  std::string secret_service = "com.vantel2.app";  // the "service" attribute of the Secret Service entries
  bool developer_tools = false;
  bool test_mode = false;  // VANTEL2_TEST=1: automation, test hooks, scripted dialogs

  CommandHandler commands;
  // Services beyond the built-in ones; their names join the capability.
  std::map<std::string, ServiceHandler> services;
  // Runs once the window exists; an error ends the process.
  std::function<core::Result<void>()> on_setup;
};

// Adds a framework service to the running application (main thread, e.g.
// from the setup step). Only a name of the capability may be registered.
core::Result<void> register_service(const std::string& name, ServiceHandler handler);

// Runs the application until its window closes; answers the exit status.
// A second instance hands its command line (a deep link) to the first over
// D-Bus and returns.
int run(AppConfig config, int argc, char** argv);

}  // namespace vantel::host

// Start-up of the application: the built-in configuration (assembled on a
// short-lived thread with an 8 MiB stack), the settings read from the
// environment over the build's defaults, and the setup step.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::lib {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Vantel2";
  int width = 1280;
  int height = 800;
  std::string entry_page = "index.html";
};

struct Context {
  std::string product_name = "Vantel2";
  std::string version = "0.2.1";
  // The application id on the session bus (VANTEL2_APP_ID): a second
  // process with the same id hands its arguments (a deep link) to the first
  // and ends; the demo of `make run` uses its own, so its window opens beside
  // the user's own Vantel2.
  std::string identifier = "com.vantel2.app";
  std::string description = "Vantel2 — photo delivery & cloud archival for photographers";
  WindowConfig window;
  std::string deep_link_scheme = "vantel2";
  std::string external_program = "binaries/ffmpeg";
  // The web service's origin (VANTEL2_API_BASE, else the build's default),
  // without a trailing slash; none when neither is set.
  std::optional<std::string> api_base;
  std::optional<std::filesystem::path> ca_file;  // VANTEL2_CA_FILE
  std::string update_endpoint;                   // api_base + "/api/updates/manifest.json"
  std::string update_pubkey;                     // VANTEL2_UPDATE_PUBKEY, else the build's key
  std::string csp;
  std::filesystem::path cache_dir;  // $APPCACHE
  std::filesystem::path data_dir;   // the store file and the page's website data
  bool test_mode = false;           // VANTEL2_TEST=1
  // The Secret Service entries' "service" attribute (VANTEL2_SECRET_SERVICE):
  // the demo of `make run` keeps its token apart from the user's own.
  std::string secret_service = "com.vantel2.app";
};

// The content-security policy of every page of the application origin.
std::string content_security_policy();

// Reads the settings and assembles the configuration.
core::Result<Context> build_context();

// A framework service the setup step adds to the running application:
// answers through `reply`, once, from any thread.
using ServiceHandler = std::function<void(const core::Json& args, core::Reply reply)>;
using ServiceRegistrar = std::function<core::Result<void>(const std::string& name, ServiceHandler handler)>;

// The setup step, run once the window exists: registers the update service
// (`updater.check`, `updater.download_and_install`, events
// `updater:progress`) through `register_service`.
core::Result<void> on_setup(const Context& context, const ServiceRegistrar& register_service);

// Runs `build_context` on the thread "generated context creation" with an
// 8 MiB stack and waits for it; a start-up failure ends the process with its
// message (status 101). Then hands the configuration to `launch` (the
// desktop host) and answers its exit status.
int run(const std::function<int(const Context&)>& launch);

}  // namespace vantel::lib

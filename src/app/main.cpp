// The process entry: the one place where the desktop host meets the command
// dispatcher.
#include "host/host.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"

namespace {

// Copies the context's values into the host's own configuration type and connects the two sides
// through callbacks, so neither needs the other's types for this.
vantel::host::AppConfig host_config(const vantel::lib::Context& ctx) {
  vantel::host::AppConfig cfg;
  cfg.app_id = ctx.identifier;
  cfg.product_name = ctx.product_name;
  cfg.version = ctx.version;
  cfg.window_label = ctx.window.label;
  cfg.width = ctx.window.width;
  cfg.height = ctx.window.height;
  cfg.entry_page = ctx.window.entry_page;
  cfg.resource_prefix = "/com/vantel2/app/ui";  // see src/app/CMakeLists.txt
  cfg.csp = ctx.csp;
  cfg.deep_link_scheme = ctx.deep_link_scheme;
  cfg.api_base = ctx.api_base;
  cfg.ca_file = ctx.ca_file;
  cfg.data_dir = ctx.data_dir;
  cfg.cache_dir = ctx.cache_dir;
  cfg.secret_service = ctx.secret_service;
#ifdef VANTEL2_DEV_BUILD
  cfg.developer_tools = true;
#endif
  cfg.test_mode = ctx.test_mode;
  // Arguments and reply are moved through, as the dispatcher takes over both.
  cfg.commands = [](std::string_view name, vantel::core::Json args, vantel::core::Reply reply) {
    return vantel::lib::dispatch_command(name, std::move(args), std::move(reply));
  };
  // Holds `ctx` by reference, so the context must outlive the configuration. Registration is
  // passed in as a function, which lets the setup code add services without calling the host
  // directly.
  cfg.on_setup = [&ctx] {
    return vantel::lib::on_setup(ctx, [](const std::string& name, vantel::lib::ServiceHandler handler) {
      return vantel::host::register_service(name, std::move(handler));
    });
  };
  return cfg;
}

}  // namespace

// The host runs inside the callback, so the context reference stays valid until host::run returns,
// and its result goes back through lib::run.
int main(int argc, char** argv) {
  return vantel::lib::run(
      [&](const vantel::lib::Context& ctx) { return vantel::host::run(host_config(ctx), argc, argv); });
}

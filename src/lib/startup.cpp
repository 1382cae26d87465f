/*
 * Builds the application's context from environment variables, build-time defaults and system
 * folders, then hands it to the launcher. run does the building on a separate thread with a large
 * stack, waits for it, and ends the process if no context came out. on_setup takes a finished
 * context and registers the two updater services, which share one Updater.
 */
#include "lib/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "update/updater.hpp"

#ifndef VANTEL2_DEFAULT_API_BASE
#define VANTEL2_DEFAULT_API_BASE ""
#endif
#ifndef VANTEL2_DEFAULT_UPDATE_PUBKEY
#define VANTEL2_DEFAULT_UPDATE_PUBKEY ""
#endif

namespace vantel::lib {

namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// A variable that is set but empty counts as unset, so the caller's fallback applies.
std::optional<std::string> setting(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// _Exit runs no destructors or atexit handlers and need not flush streams, hence the explicit
// fflush before it.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Lives in run's frame and is written by the building thread. run reads it only after the join, so
// it needs no lock.
struct StartupJob {
  std::optional<Context> context;
  std::string error;
};

// An exception leaving a thread's start function would terminate the process, so each one becomes
// error text for run to print. context stays empty on every failing path.
void* build_on_thread(void* data) {
  auto* job = static_cast<StartupJob*>(data);
  try {
    auto built = build_context();
    if (built) {
      job->context = std::move(*built);
    } else {
      job->error = built.error_text();
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::string content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' vantel2-file: data: blob: https:; "
         "connect-src 'self' https:; "
         "media-src 'self' vantel2-file: blob: https:; "
         "font-src 'self' data:";
}

core::Result<Context> build_context() {
  Context c;
  // The environment wins over the build-time default. Trailing slashes are then dropped so that
  // the path appended below joins with a single one: a base ending in "//" loses both. A base made
  // only of slashes ends up empty and sets neither api_base nor update_endpoint.
  std::string base = setting("VANTEL2_API_BASE").value_or(VANTEL2_DEFAULT_API_BASE);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty()) {
    c.api_base = base;
    c.update_endpoint = base + "/api/updates/manifest.json";
  }
  if (auto ca = setting("VANTEL2_CA_FILE")) c.ca_file = std::filesystem::path(*ca);
  c.update_pubkey = setting("VANTEL2_UPDATE_PUBKEY").value_or(VANTEL2_DEFAULT_UPDATE_PUBKEY);
  c.csp = content_security_policy();
  // Either folder lookup failing fails the whole context, and run then stops with that error.
  VT_TRY(c.cache_dir, core::app_cache_dir());
  VT_TRY(c.data_dir, core::app_data_dir());
  // Must be settled before the version override below, which is read only in test mode.
  c.test_mode = setting("VANTEL2_TEST") == std::optional<std::string>("1");
  if (auto service = setting("VANTEL2_SECRET_SERVICE")) c.secret_service = *service;
  if (auto id = setting("VANTEL2_APP_ID")) c.identifier = *id;
  // Test mode: the version the application reports (so that an update's
  // end-to-end test can see the new version after the restart).
  if (c.test_mode) {
    if (auto v = setting("VANTEL2_TEST_VERSION")) c.version = *v;
  }
  return c;
}

core::Result<void> on_setup(const Context& context, const ServiceRegistrar& register_service) {
  // The installed application is the folder holding the executable.
  const std::filesystem::path exe = core::executable_path();
  if (exe.empty()) return core::fail("the executable's path is unknown");
  update::UpdaterConfig cfg;
  cfg.endpoint = context.update_endpoint;
  cfg.public_key = context.update_pubkey;
  cfg.current_version = context.version;
  cfg.ca_file = context.ca_file;
  cfg.allow_http = context.test_mode;
  cfg.target = update::InstallTarget{exe.parent_path(), exe.filename().string()};
  // Both service closures hold a copy of this pointer, so the updater lives on after on_setup
  // returns, for as long as either closure or a running task does.
  auto updater = std::make_shared<update::Updater>(std::move(cfg));

  VT_CHECK(register_service("updater.check", [updater](const core::Json&, core::Reply reply) {
    // The work moves to a blocking task and the answer comes later through reply: an error, the
    // release as JSON, or null when no update was found.
    core::spawn_blocking([updater, reply] {
      auto found = updater->check();
      if (!found) return reply(found.error());
      reply(*found ? update::release_json(**found, updater->config().current_version) : core::Json());
    });
  }));
  VT_CHECK(register_service("updater.download_and_install", [updater](const core::Json&, core::Reply reply) {
    core::spawn_blocking([updater, reply] {
      update::ProgressSink progress;
      // An unknown download size is sent as a null contentLength, so a listener must not count on
      // a total.
      progress.started = [](std::optional<std::uint64_t> length) {
        core::emit("updater:progress",
                   core::Json{{"event", "Started"},
                              {"data", {{"contentLength", length ? core::Json(*length) : core::Json()}}}});
      };
      progress.chunk = [](std::uint64_t n) {
        core::emit("updater:progress", core::Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
      };
      progress.finished = [] { core::emit("updater:progress", core::Json{{"event", "Finished"}}); };
      // The sink is a local of this task and is passed to the call; the final reply follows once
      // the call returns.
      auto done = updater->download_and_install(progress);
      if (!done) return reply(done.error());
      reply(core::Json());
    });
  }));
  return {};
}

int run(const std::function<int(const Context&)>& launch) {
  StartupJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  // pthread functions return the error number instead of setting errno, so strerror takes the
  // result directly here and after the join.
  const int created = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  pthread_setname_np(thread,
                     "generated conte");  // "generated context creation", cut to the kernel's 15 bytes
  const int joined = pthread_join(thread, nullptr);
  if (joined != 0) stop(std::string("failed to join thread: ") + std::strerror(joined));
  if (!job.context) stop("failed to build the built-in configuration: " + job.error);
  // Runs on the thread that called run, not on the building one. The context belongs to this
  // frame, so the reference is good only until launch returns.
  return launch(*job.context);
}

}  // namespace vantel::lib

/*
 * Hands out one logger per target, each built by make() on first use and kept for the rest of the
 * process.
 */
#include "core/log.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <spdlog/sinks/stdout_sinks.h>

namespace vantel::core {

namespace {

std::shared_ptr<spdlog::logger> make(const char* target) {
  std::vector<spdlog::sink_ptr> sinks;
  const char* env = std::getenv("VANTEL2_LOG");
  if (env != nullptr && std::strcmp(env, "stderr") == 0)
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  // Without a sink the level is off, so calls format nothing; otherwise debug and above is
  // written. The variable is read once per logger.
  logger->set_level(sinks.empty() ? spdlog::level::off : spdlog::level::debug);
  return logger;
}

}  // namespace

spdlog::logger& lib_log() {
  static auto l = make("app_lib");
  return *l;
}
spdlog::logger& s3_log() {
  static auto l = make("app_lib::s3");
  return *l;
}
spdlog::logger& imaging_log() {
  static auto l = make("app_lib::imaging");
  return *l;
}

}  // namespace vantel::core

// The logging facade: three targets, no sink unless VANTEL2_LOG=stderr.
// Messages begin with their operation's tag, e.g. "[prepare_images] …".
// Credentials and tokens are never logged.
#pragma once

#include <spdlog/spdlog.h>

namespace vantel::core {

spdlog::logger& lib_log();      // "app_lib": the command bodies
spdlog::logger& s3_log();       // "app_lib::s3": the storage layer
spdlog::logger& imaging_log();  // "app_lib::imaging": the imaging layer

}  // namespace vantel::core

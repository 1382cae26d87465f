// The update service: checks the manifest, keeps the release it found and
// downloads, verifies and installs it on request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"

namespace vantel::update {

struct UpdaterConfig {
  std::string endpoint;        // the manifest's address; empty when no web service is configured
  std::string public_key;      // the configured key text (Base64 of the two-line key file)
  std::string current_version;
  std::optional<std::filesystem::path> ca_file;  // one extra trusted certificate
  bool allow_http = false;     // plain http (test mode only)
  InstallTarget target;
};

// What a download reports, in order: started (announced length, when
// known), one chunk per received block, finished.
struct ProgressSink {
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::uint64_t)> chunk;
  std::function<void()> finished;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

  // The newer release of the manifest, kept for the download, or none
  // (then any kept release is forgotten).
  core::Result<std::optional<Release>> check();

  // Downloads the kept release, verifies its signature with the configured
  // key and installs it. One at a time.
  core::Result<void> download_and_install(const ProgressSink& progress);

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  std::optional<Release> kept_;
  bool installing_ = false;
};

// The answer of a check for the page: {version, currentVersion, notes, date}.
core::Json release_json(const Release& release, const std::string& current_version);

// HTTP(S) with libcurl. `allow_http` admits plain http; otherwise only https.
core::Result<std::string> http_get_text(const std::string& url, const UpdaterConfig& config, long* status);
core::Result<void> http_download(const std::string& url, const UpdaterConfig& config,
                                 const std::filesystem::path& to, const ProgressSink& progress);

}  // namespace vantel::update

/*
 * Fetches the manifest and the package with libcurl and drives an update from check to
 * installation. check leaves a newer release in kept_, and download_and_install works from that,
 * so a check must have found one first. Both transfers begin with make_handle, which sets
 * protocols, redirects and timeouts; they differ in their write callback, one filling a bounded
 * string, the other a file with progress reports. mutex_ guards kept_ and installing_ and is not
 * held during a transfer.
 */
#include "update/updater.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "update/version.hpp"

namespace vantel::update {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A manifest is a few hundred bytes; a package at most a few hundred MiB.
constexpr std::size_t kMaxManifest = 1 << 20;
// 2 GiB, computed in 64 bits because the shift would overflow a 32-bit int.
constexpr std::uint64_t kMaxPackage = std::uint64_t{2} << 30;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

core::Result<void> check_scheme(const std::string& url, bool allow_http) {
  if (url.rfind("https://", 0) == 0) return {};
  if (allow_http && url.rfind("http://", 0) == 0) return {};
  return core::fail("Adresse de mise à jour refusée (HTTPS requis) : " + url);
}

core::Result<CurlHandle> make_handle(const std::string& url, const UpdaterConfig& config) {
  VT_CHECK(check_scheme(url, config.allow_http));
  // A function static is initialised once even when several threads arrive together, so the global
  // setup runs a single time before the first handle.
  static const bool global = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)global;
  CurlHandle h(curl_easy_init());
  if (!h) return core::fail("libcurl indisponible");
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  // Redirects may not leave HTTPS (unless plain http is allowed).
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, config.allow_http ? "http,https" : "https");
  // This limits the first request, while the option above limits the redirects that follow it.
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, config.allow_http ? "http,https" : "https");
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // Gives up after 60 seconds below 1 byte per second. A slow download that keeps moving has no
  // overall limit; only http_get_text adds one.
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  // libcurl copies string options, so this temporary may end with the statement.
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, ("Vantel2/" + config.current_version).c_str());
  if (config.ca_file) {
    // CAINFO replaces libcurl's default bundle. Naming the system directory as well keeps publicly
    // issued certificates accepted beside the configured one.
    curl_easy_setopt(h.get(), CURLOPT_CAINFO, config.ca_file->c_str());
    curl_easy_setopt(h.get(), CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  return h;
}

// libcurl does not fill the error buffer for every failure; an empty one falls back to the generic
// text for the code.
std::string curl_text(CURLcode code, const char* detail) {
  return (detail && *detail) ? std::string(detail) : std::string(curl_easy_strerror(code));
}

// Returning fewer bytes than received makes curl_easy_perform end with CURLE_WRITE_ERROR, which
// http_get_text reports as a manifest that is too large.
size_t append_text(char* data, size_t size, size_t n, void* out) {
  auto* text = static_cast<std::string*>(out);
  if (text->size() + size * n > kMaxManifest) return 0;  // stops the transfer
  text->append(data, size * n);
  return size * n;
}

struct DownloadState {
  std::FILE* file = nullptr;
  CURL* curl = nullptr;
  const ProgressSink* progress = nullptr;
  bool started = false;
  std::uint64_t written = 0;
  bool too_large = false;
};

// Runs at the first body block, when the headers are in and the length is known. libcurl gives -1
// for an unknown length, passed on as nullopt. The flag keeps `started` to one call.
void announce(DownloadState& s) {
  if (s.started) return;
  s.started = true;
  curl_off_t length = -1;
  long status = 0;
  curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (s.progress->started)
    s.progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                     : std::nullopt);
}

size_t write_chunk(char* data, size_t size, size_t n, void* user) {
  auto& s = *static_cast<DownloadState*>(user);
  const size_t len = size * n;
  announce(s);
  // Tested before writing, so the file never exceeds the limit. too_large separates this case from
  // a disk error, which also returns 0.
  if (s.written + len > kMaxPackage) {
    s.too_large = true;
    return 0;
  }
  if (std::fwrite(data, 1, len, s.file) != len) return 0;
  s.written += len;
  if (s.progress->chunk) s.progress->chunk(len);
  return len;
}

}  // namespace

core::Result<std::string> http_get_text(const std::string& url, const UpdaterConfig& config, long* status) {
  VT_TRY(auto h, make_handle(url, config));
  std::string body;
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(h.get());
  if (code == CURLE_WRITE_ERROR) return core::fail("Manifeste de mise à jour invalide : trop volumineux");
  if (code != CURLE_OK) return core::fail("Vérification des mises à jour impossible : " + curl_text(code, err));
  // An HTTP error status is not a failure here: the body is returned and the caller judges the
  // status, which is written only when the transfer succeeds.
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, status);
  return body;
}

core::Result<void> http_download(const std::string& url, const UpdaterConfig& config, const fs::path& to,
                                 const ProgressSink& progress) {
  VT_TRY(auto h, make_handle(url, config));
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(to.c_str(), "wb"));
  if (!file) return core::fail("Impossible d'écrire le paquet de mise à jour : " + core::path_text(to));
  DownloadState state{file.get(), h.get(), &progress, false};
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, err);
  // Turns statuses of 400 and above into an error, so a server's error page is not stored as the
  // package.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &state);
  const CURLcode code = curl_easy_perform(h.get());
  // Comes before the general test, because libcurl reports this case as a mere write error.
  if (state.too_large) return core::fail("Paquet de mise à jour trop volumineux");
  if (code != CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_HTTP_RETURNED_ERROR)
      return core::fail("Téléchargement de la mise à jour impossible (HTTP " + std::to_string(status) + ")");
    return core::fail("Téléchargement de la mise à jour impossible : " + curl_text(code, err));
  }
  announce(state);  // an empty package still starts
  // fflush hands the stdio buffer to the kernel and fsync pushes it to disk. `finished` is
  // reported only once both succeed.
  if (std::fflush(file.get()) != 0 || ::fsync(fileno(file.get())) != 0)
    return core::fail("Impossible d'écrire le paquet de mise à jour : " + core::path_text(to));
  if (progress.finished) progress.finished();
  return {};
}

core::Json release_json(const Release& release, const std::string& current_version) {
  // A missing date becomes JSON null, whereas missing notes stay an empty string.
  return core::Json{{"version", release.version},
                    {"currentVersion", current_version},
                    {"notes", release.notes},
                    {"date", release.date.empty() ? core::Json() : core::Json(release.date)}};
}

core::Result<std::optional<Release>> Updater::check() {
  if (config_.endpoint.empty()) return core::fail("Aucune adresse de mise à jour n'est configurée");
  long status = 0;
  VT_TRY(auto body, http_get_text(config_.endpoint, config_, &status));
  std::optional<Release> found;
  // Status 204 means there is no update: found stays empty and the kept release is cleared below.
  // The error returns leave kept_ as it was.
  if (status != 204) {
    if (status < 200 || status > 299)
      return core::fail("Vérification des mises à jour impossible (HTTP " + std::to_string(status) + ")");
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    const core::Json manifest = core::Json::parse(body, nullptr, false);
    if (manifest.is_discarded()) return core::fail("Manifeste de mise à jour invalide : JSON illisible");
    VT_TRY(auto release, read_manifest(manifest));
    VT_TRY(bool newer, is_newer(release.version, config_.current_version));
    if (newer) found = std::move(release);
  }
  std::lock_guard lock(mutex_);
  kept_ = found;
  return found;
}

core::Result<void> Updater::download_and_install(const ProgressSink& progress) {
  std::optional<Release> release;
  {
    std::lock_guard lock(mutex_);
    if (installing_) return core::fail("Une mise à jour est déjà en cours d'installation");
    if (!kept_) return core::fail("Aucune mise à jour à installer");
    release = kept_;
    installing_ = true;
  }
  // Clears installing_ on every return from here on. It is created only after the flag was set, so
  // a refused second call cannot clear the flag of the running one.
  struct Done {
    Updater* u;
    ~Done() {
      std::lock_guard lock(u->mutex_);
      u->installing_ = false;
    }
  } done{this};

  if (config_.public_key.empty()) return core::fail("Aucune clé publique de mise à jour n'est configurée");
  VT_TRY(auto key, parse_public_key(config_.public_key));
  // A signature that cannot be read stops the update before the download.
  VT_CHECK(parse_signature(release->signature));
  VT_CHECK(check_installable(config_.target));
  remove_stale_staging(config_.target);
  VT_TRY(auto staging, Staging::create(config_.target));
  VT_CHECK(http_download(release->url, config_, staging.package(), progress));
  VT_CHECK(install_package(staging, release->signature, key, config_.target));
  // Declared after `done`, so it is released before ~Done takes the same mutex; the opposite order
  // would deadlock.
  std::lock_guard lock(mutex_);
  // Forgotten only after a successful install, so a failed one can be retried without a new check.
  kept_.reset();
  return {};
}

}  // namespace vantel::update

// The update service against the web-service stand-in over HTTPS: check,
// download with progress, verification and install; a tampered package is
// refused and the installed folder stays as it was.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/json.hpp"
#include "support/minisign_keys.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "update/updater.hpp"

// POSIX leaves it to the program to declare this; posix_spawnp gets it so that node inherits the
// environment.
extern char** environ;

namespace vantel::update {
namespace {

namespace fs = std::filesystem;
using core::Json;

// The stand-in in test mode, on a free port, stopped at the end.
class Standin {
 public:
  // Starts node with its standard output on a pipe and waits for one line of JSON with the address
  // and the certificate file. A failure on the way returns early or leaves `base` empty, which
  // running() reports.
  explicit Standin(const fs::path& data) {
    const fs::path main = fs::path(VANTEL_SOURCE_DIR) / "webservice/dist/main.js";
    if (!fs::exists(main)) return;
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{"node", main.string(), "--port", "0", "--data", data.string(), "--test"};
    // posix_spawnp needs a char* array ended by a null pointer. The pointers reach into `args`, so
    // that vector must not change until the call is made.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      // After a failed spawn pid_ has no defined value; -1 keeps the destructor from signalling
      // anything.
      pid_ = -1;
      return;
    }
    // Reads one byte at a time up to the newline. The parent has closed its own write end, so a
    // child that ends without printing gives end of file and not an endless wait.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // With exceptions off, bad JSON gives a discarded value, which is not an object.
    Json info = Json::parse(line, nullptr, false);
    if (info.is_object()) {
      base = info.value("baseUrl", "");
      ca = info.value("caFile", "");
    }
  }
  ~Standin() {
    // A pid of -1 would make kill signal every process it may reach. waitpid then collects the
    // child, so it does not stay as a zombie and is gone before the next test.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  bool running() const { return !base.empty(); }

  // POST with a JSON body; answers the status.
  long post(const std::string& path, const Json& body) {
    CURL* h = curl_easy_init();
    // libcurl does not copy POSTFIELDS, so this string has to live until the transfer is over.
    const std::string text = body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    const std::string url = base + path;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Throws the answer's body away; returning less than s * n would make libcurl abort. The +
    // turns the lambda into a plain function pointer, which a variadic call needs.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    // Stays 0 if the transfer fails, so a comparison with 200 fails too.
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return status;
  }

  std::string base;
  std::string ca;

 private:
  pid_t pid_ = -1;
};

struct Events {
  std::vector<std::string> seen;
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  // The callbacks hold `this`, so the Events object has to outlive the sink's use.
  ProgressSink sink() {
    return ProgressSink{[this](std::optional<std::uint64_t> n) {
                          seen.push_back("Started");
                          length = n;
                        },
                        [this](std::uint64_t n) {
                          // Neighbouring Progress events are noted once, so the list does not
                          // depend on how many chunks arrive; the byte count adds up each of them.
                          if (seen.empty() || seen.back() != "Progress") seen.push_back("Progress");
                          received += n;
                        },
                        [this] { seen.push_back("Finished"); }};
  }
};

class Updater_ : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_ = std::make_unique<Standin>(tmp_ / "data");
    VANTEL_REQUIRE(standin_->running() ? "" : "the stand-in is not built (webservice/dist/main.js)");
    key_ = test::make_minisign_key(tmp_.path(), "release");
    test::write_text(app_ / "vantel2", "#!/bin/sh\necho 0.2.1\n");
    ::chmod((app_ / "vantel2").c_str(), 0755);
    test::write_text(app_ / "VERSION", "0.2.1");
    test::write_text(tmp_ / "release/vantel2", "#!/bin/sh\necho 0.3.0\n");
    ::chmod((tmp_ / "release/vantel2").c_str(), 0755);
    // Enough bytes for several chunks.
    test::write_file(tmp_ / "release/VERSION.pad", 300000);
    test::write_text(tmp_ / "release/VERSION", "0.3.0");
    ASSERT_TRUE(test::run_ok("tar -czf " + test::shell_quoted(package_.string()) + " -C " +
                             test::shell_quoted((tmp_ / "release").string()) + " ."));
    signature_ = test::minisign_sign(key_, package_, "timestamp:1766361600\tfile:vantel2-0.3.0.tar.gz");
  }

  Updater make(bool allow_http = false) {
    UpdaterConfig c;
    c.endpoint = standin_->base + "/api/updates/manifest.json";
    c.public_key = key_.public_base64;
    c.current_version = "0.2.1";
    c.ca_file = standin_->ca;
    c.allow_http = allow_http;
    c.target = InstallTarget{app_, "vantel2"};
    return Updater(c);
  }

  void publish(const fs::path& package, const std::string& signature, bool no_length = false) {
    ASSERT_EQ(standin_->post("/__test/update", Json{{"version", "0.3.0"},
                                                    {"notes", "Corrections"},
                                                    {"pub_date", "2026-12-20T10:00:00Z"},
                                                    {"packageFile", package.string()},
                                                    {"signature", signature},
                                                    {"noLength", no_length}}),
              200);
  }

  test::TempDir tmp_;
  std::unique_ptr<Standin> standin_;
  test::MinisignKey key_;
  fs::path app_ = tmp_ / "Vantel2";
  fs::path package_ = tmp_ / "vantel2-0.3.0.tar.gz";
  std::string signature_;
};

TEST_F(Updater_, NothingPublishedIsNoUpdate) {
  auto u = make();
  auto found = u.check();
  ASSERT_TRUE(found) << found.error_text();
  // Two layers: the check worked, and it found no release.
  EXPECT_FALSE(*found);
  // The temporary Events lives to the end of the full expression, so its callbacks stay valid
  // during the call.
  EXPECT_EQ(u.download_and_install(Events().sink()).error_text(), "Aucune mise à jour à installer");
}

TEST_F(Updater_, FindsDownloadsVerifiesAndInstalls) {
  publish(package_, signature_);
  auto u = make();
  auto found = u.check();
  ASSERT_TRUE(found) << found.error_text();
  ASSERT_TRUE(*found);
  EXPECT_EQ(release_json(**found, "0.2.1"),
            (Json{{"version", "0.3.0"}, {"currentVersion", "0.2.1"}, {"notes", "Corrections"},
                  {"date", "2026-12-20T10:00:00Z"}}));
  Events events;
  auto done = u.download_and_install(events.sink());
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(events.length, fs::file_size(package_));
  EXPECT_EQ(events.received, fs::file_size(package_));
  EXPECT_EQ(test::read_text(app_ / "VERSION"), "0.3.0");
  // Installed: a second check of the same manifest from the new version finds nothing.
  auto again = u.download_and_install(events.sink());
  // No check() comes between the two calls, so the release found earlier must be forgotten once
  // installed.
  EXPECT_EQ(again.error_text(), "Aucune mise à jour à installer");
}

TEST_F(Updater_, PackageWithoutAnnouncedLength) {
  publish(package_, signature_, /*no_length=*/true);
  auto u = make();
  ASSERT_TRUE(*u.check());
  Events events;
  ASSERT_TRUE(u.download_and_install(events.sink()));
  EXPECT_EQ(events.length, std::nullopt);
  EXPECT_EQ(events.received, fs::file_size(package_));
}

TEST_F(Updater_, TamperedPackageIsRefusedAndTheApplicationIsUnchanged) {
  std::string bytes = test::read_text(package_);
  bytes[bytes.size() / 3] ^= 0x01;
  const fs::path tampered = tmp_ / "tampered.tar.gz";
  std::ofstream(tampered, std::ios::binary) << bytes;
  publish(tampered, signature_);
  auto u = make();
  // The manifest itself is well formed, so check() succeeds and the mismatch shows up after the
  // download.
  ASSERT_TRUE(*u.check());
  Events events;
  auto done = u.download_and_install(events.sink());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error_text(), "La signature du paquet de mise à jour ne correspond pas");
  EXPECT_EQ(test::read_text(app_ / "VERSION"), "0.2.1");
  // Lists the folder around the application, where staging folders are made, so a leftover would
  // show up as an extra name. The sort is needed because directory_iterator gives no fixed order.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(tmp_.path())) beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Vantel2", "data", "release", "release.key", "release.pub",
                                              "tampered.tar.gz", "vantel2-0.3.0.tar.gz",
                                              "vantel2-0.3.0.tar.gz.minisig"}));
}

TEST_F(Updater_, PlainHttpIsRefusedOutsideTestMode) {
  UpdaterConfig c;
  c.endpoint = "http://127.0.0.1:9/api/updates/manifest.json";
  c.current_version = "0.2.1";
  Updater u(c);
  // The message quotes the address: the refusal is about its scheme, so nothing has to listen on
  // that port.
  EXPECT_EQ(u.check().error_text(),
            "Adresse de mise à jour refusée (HTTPS requis) : http://127.0.0.1:9/api/updates/manifest.json");
}

TEST_F(Updater_, AServiceFailureIsReported) {
  ASSERT_EQ(standin_->post("/__test/fault", Json{{"path", "/api/updates/manifest.json"}, {"status", 503}}), 200);
  EXPECT_EQ(make().check().error_text(), "Vérification des mises à jour impossible (HTTP 503)");
}

}  // namespace
}  // namespace vantel::update

// download_from_s3 and delete_image_files through the dispatcher, against
// s3rver and the fault stand-in (cut bodies, refused deletions, batches).
#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "support/invoke.hpp"
#include "support/require.hpp"
#include "support/temp_dir.hpp"
#include "unit/s3_cloud_support.hpp"

namespace vantel::s3 {
namespace {

namespace fs = std::filesystem;
using cloud_test::config_json;
using cloud_test::put;
using cloud_test::slurp;
using cloud_test::kA;
using cloud_test::kB;
using cloud_test::kC;
using core::Json;

class CloudFiles : public cloud_test::S3rverAndFault {
 protected:
  void SetUp() override {
    // Must come before a test's first command, since several tests compare the whole event list
    // and not just its last entry.
    events_.install();
    VANTEL_REQUIRE(s3rver_->unavailable());
    VANTEL_REQUIRE(fault_->unavailable());
  }
  void TearDown() override { fault_->set_faults(Json::object()); }

  // The item is `kA` and the version 3 in every call, so a test must store its object under `kA +
  // "/v3/"`. With prefix `acct` and variant `web.jpg` the key is `acct/<kA>/v3/web.jpg`; an empty
  // prefix drops the first segment and its slash.
  Json download_args(const S3Config& c, const std::string& variant, const std::string& prefix) {
    return {{"uuid", kA}, {"variant", variant}, {"destDir", dir_.path().string()}, {"s3Config", config_json(c)},
            {"accountPrefix", prefix}, {"version", 3}};
  }
  // Names left in the item's folder.
  std::vector<std::string> folder(const std::string& id) {
    std::vector<std::string> out;
    // With the error code, opening a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / id, ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to allow comparison with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TempDir dir_;
  cloud_test::Events& events_ = cloud_test::events();
};

TEST_F(CloudFiles, DownloadReplacesTheFileOnceComplete) {
  ASSERT_TRUE(s3rver_->create_bucket("dls"));
  // 3,145,745 bytes: an odd size, so it is no multiple of any even chunk size and the transfer has
  // to end on a partial chunk. The full comparison below would show a lost or repeated tail.
  const std::string big(3 * 1024 * 1024 + 17, 'b');
  put(*s3rver_, "dls", "acct/" + kA + "/v3/original.jpg", big);
  put(*s3rver_, "dls", kA + "/v3/preview.jpg", "");
  // An older file is already in place, so the test covers replacement and not just creation.
  test::write_text(dir_ / (kA + "/original.jpg"), "old original");

  auto answer = test::invoke("download_from_s3", download_args(s3rver_->config("dls"), "original.jpg", "acct"));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->get<std::string>(), (dir_ / (kA + "/original.jpg")).string());
  EXPECT_EQ(slurp(dir_ / (kA + "/original.jpg")), big);

  // Three levels without a prefix; an empty object gives an empty file.
  answer = test::invoke("download_from_s3", download_args(s3rver_->config("dls"), "preview.jpg", ""));
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(fs::file_size(dir_ / (kA + "/preview.jpg")), 0u);
  // The exact list also proves that neither download left a working file beside the two results.
  EXPECT_EQ(folder(kA), (std::vector<std::string>{"original.jpg", "preview.jpg"}));

  // A missing object leaves the local file as it was.
  const std::string err =
      test::invoke_error("download_from_s3", download_args(s3rver_->config("dls"), "original.jpg", "other"));
  // Prefix `other` asks for `other/<kA>/v3/original.jpg`, which was never stored. Only the start
  // of the message and the error code are checked, as the rest is the server's own wording.
  EXPECT_TRUE(err.starts_with("S3 download failed: Service error (HTTP 404): ")) << err;
  EXPECT_NE(err.find("NoSuchKey"), std::string::npos) << err;
  EXPECT_EQ(slurp(dir_ / (kA + "/original.jpg")), big);
  EXPECT_EQ(folder(kA), (std::vector<std::string>{"original.jpg", "preview.jpg"}));
}

TEST_F(CloudFiles, CutBodyLeavesTheOldFileAndNoTemporary) {
  ASSERT_TRUE(fault_->create_bucket("cut"));
  put(*fault_, "cut", "acct/" + kA + "/v3/web.jpg", std::string(200000, 'n'));
  test::write_text(dir_ / (kA + "/web.jpg"), "old web");
  // Set after the upload and limited to `get`, so the object is stored whole and only its download
  // breaks off.
  fault_->set_faults({{"cutBody", "get"}});
  EXPECT_EQ(test::invoke_error("download_from_s3", download_args(fault_->config("cut"), "web.jpg", "acct")),
            "streaming error");
  // The failure comes after the answer has begun, so the old content survives only if the received
  // bytes stay out of `web.jpg` until the body is complete.
  EXPECT_EQ(slurp(dir_ / (kA + "/web.jpg")), "old web");
  EXPECT_EQ(folder(kA), std::vector<std::string>{"web.jpg"});
}

TEST_F(CloudFiles, DownloadRefusesBadNamesBeforeAnything) {
  // Covers the empty name, both kinds of slash, two dots in a row even inside a name (`x..jpg`), a
  // lone dot, and control characters at the start, middle and end. `\x01` ends before `w` because
  // that is no hex digit; a following letter from a to f would become part of the escape.
  for (const char* v : {"", "../web.jpg", "a/b.jpg", "a\\b.jpg", "x..jpg", ".", "web\n.jpg", "\x01web.jpg", "web.jpg\r"}) {
    EXPECT_EQ(test::invoke_error("download_from_s3", download_args(fault_->config("cut"), v, "acct")),
              "Nom de fichier invalide : " + std::string(v));
  }
  Json a = download_args(fault_->config("cut"), "web.jpg", "acct");
  // The variant is valid here, so the refusal can only come from the identifier.
  a["uuid"] = "../" + kA;
  EXPECT_EQ(test::invoke_error("download_from_s3", a), "Identifiant de photo invalide : ../" + kA);
  // A refused call must not even create the item's folder, and the request log checked next must
  // stay empty.
  EXPECT_FALSE(fs::exists(dir_ / kA));
  EXPECT_TRUE(fault_->state()["requests"].empty());
}

TEST_F(CloudFiles, DeletionGoesInBatchesOfAThousand) {
  ASSERT_TRUE(fault_->create_bucket("many"));
  std::vector<std::string> keys;
  // The keys spread over three version folders, `i % 3` choosing v1 to v3: number 4 becomes
  // `v2/f4`. Deletion therefore has to find every version of the item, not just one.
  for (int i = 0; i < 2500; ++i) keys.push_back("acct/" + kA + "/v" + std::to_string(1 + i % 3) + "/f" + std::to_string(i));
  auto client = create_client(fault_->config("many"));
  ASSERT_TRUE(client);
  const auto put_ok = core::parallel_map(keys, [&](const std::string& k) {
    return (*client)->put_object("many", k, "application/octet-stream", "x").ok();
  });
  // All uploads must have succeeded, or the totals and batch sizes below would mean nothing.
  ASSERT_EQ(std::count(put_ok.begin(), put_ok.end(), true), 2500);
  // `kB` shares the bucket and the account prefix but is not in the call, so its object and local
  // file must both survive.
  put(*fault_, "many", "acct/" + kB + "/v1/thumb.jpg", "keep: not listed for deletion");
  test::write_text(dir_ / (kA + "/thumb.jpg"), "local");
  test::write_text(dir_ / (kB + "/thumb.jpg"), "other item");
  fault_->set_faults(Json::object());

  // `kC` has neither objects nor a local folder: it adds nothing to the count and is no error.
  auto answer = test::invoke("delete_image_files", {{"uuids", {kA, kC}}, {"destDir", dir_.path().string()},
                                                    {"s3Configs", {config_json(fault_->config("many"))}},
                                                    {"accountPrefix", "acct"}});
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(answer->dump(), "2500");
  // DeleteObjects takes at most 1000 keys per request, so 2500 keys need two full batches and one
  // of 500.
  EXPECT_EQ(fault_->state()["deleteBatches"].dump(), "[1000,1000,500]");
  // Progress is reported once for the bucket with its total, not once per batch.
  ASSERT_EQ(events_.list.size(), 1u);
  EXPECT_EQ(events_.list[0].first, "delete-progress");
  EXPECT_EQ(events_.list[0].second.dump(), R"({"bucket":"many","deleted":2500})");
  EXPECT_FALSE(fs::exists(dir_ / kA));
  EXPECT_TRUE(fs::exists(dir_ / (kB + "/thumb.jpg")));
  // An empty prefix lists the whole bucket, so anything left behind under another key would show
  // up too.
  auto left = list_bucket_keys(**client, "many", "");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::vector<std::string>{"acct/" + kB + "/v1/thumb.jpg"});
}

TEST_F(CloudFiles, OneFailingDestinationKeepsEveryLocalFile) {
  ASSERT_TRUE(fault_->create_bucket("refuses"));
  ASSERT_TRUE(s3rver_->create_bucket("fine"));
  // `refuses` gets one object per item and `fine` two, so a full deletion on `fine` counts 2 × 2 =
  // 4.
  for (const auto& id : {kA, kB}) {
    put(*fault_, "refuses", id + "/v1/thumb.jpg", "t");
    put(*s3rver_, "fine", id + "/v1/thumb.jpg", "t");
    put(*s3rver_, "fine", id + "/v2/web.jpg", "w");
    test::write_text(dir_ / (id + "/thumb.jpg"), "local");
  }
  // Only `kB`'s object is refused; one such key is enough to make the whole destination count as
  // failed.
  fault_->set_faults({{"deleteErrors", {kB + "/v1/thumb.jpg"}}});
  Json configs = {config_json(fault_->config("refuses")), config_json(s3rver_->config("fine")),
                  config_json(cloud_test::nowhere())};
  const std::string err = test::invoke_error(
      "delete_image_files",
      {{"uuids", {kA, kB}}, {"destDir", dir_.path().string()}, {"s3Configs", configs}, {"accountPrefix", ""}});
  // Failed destinations appear in the order of `configs`, joined by ` · `, and `fine` is not
  // named. The check stops at `dispatch failure: ` because what follows depends on the network
  // layer.
  const std::string head =
      "Suppression cloud incomplète — les fichiers locaux ont été conservés. refuses : suppression incomplète (1 "
      "objet(s) non supprimé(s) sur refuses (" +
      kB + "/v1/thumb.jpg: Access Denied)) · nowhere : listing impossible (dispatch failure: ";
  EXPECT_TRUE(err.starts_with(head)) << err;
  // The stopped server fails both items' listings alike: it is named once,
  // with its failure once.
  EXPECT_EQ(err.find("nowhere :"), err.rfind("nowhere :")) << err;
  EXPECT_EQ(err.find("listing impossible"), err.rfind("listing impossible")) << err;
  EXPECT_TRUE(err.ends_with(")")) << err;
  // Only the destination that was emptied completely reports progress. `fine` is still processed
  // although the one before it failed.
  EXPECT_EQ(events_.names(), std::vector<std::string>{"delete-progress"});
  EXPECT_EQ(events_.list[0].second.dump(), R"({"bucket":"fine","deleted":4})");
  // `kA` keeps its local file as well, although the refused key belongs to `kB`: the decision
  // covers the whole call, not each item.
  for (const auto& id : {kA, kB}) EXPECT_TRUE(fs::exists(dir_ / (id + "/thumb.jpg"))) << id;

  // One bad identifier refuses the whole call, even with a valid one ahead of it.
  EXPECT_EQ(test::invoke_error("delete_image_files", {{"uuids", {kA, "nope"}}, {"destDir", dir_.path().string()},
                                                      {"s3Configs", configs}, {"accountPrefix", ""}}),
            "Identifiant de photo invalide : nope");
}

// A listing or deletion answered 200 without its document (empty, an HTML
// page, an <Error>, another root) is a failed request: retried, reported, and
// the local folder stays with the objects still stored.
struct BadAnswer {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* op;  // the fault stand-in's operation
  std::string body;
  std::string text;  // the client layer's failure text
};

class CloudFilesBadAnswers : public CloudFiles, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(CloudFilesBadAnswers, DeletionKeepsTheLocalFolder) {
  const auto& c = GetParam();
  ASSERT_TRUE(fault_->create_bucket("docs"));
  put(*fault_, "docs", "acct/" + kA + "/v1/thumb.jpg", "t");
  test::write_text(dir_ / (kA + "/thumb.jpg"), "local");
  // Maps the operation to the body served with status 200. In the `delete` cases the listing still
  // works, so the command gets as far as the deletion.
  fault_->set_faults({{"okBody", {{c.op, c.body}}}});

  const Json config = config_json(fault_->config("docs"));
  const std::string err = test::invoke_error(
      "delete_image_files",
      {{"uuids", {kA}}, {"destDir", dir_.path().string()}, {"s3Configs", {config}}, {"accountPrefix", "acct"}});
  // The wording depends on the step that failed: finding the keys or removing them.
  const std::string what = std::string(c.op) == "list" ? "listing impossible" : "suppression incomplète";
  EXPECT_EQ(err, "Suppression cloud incomplète — les fichiers locaux ont été conservés. docs : " + what + " (" +
                     c.text + ")");
  // Three servings are three tries of one request, as there is a single item and a single
  // destination. Read this before the status check below, which runs into the same fault and would
  // add its own tries.
  EXPECT_EQ(fault_->state()["okBodyServed"][c.op], 3);  // retried as a server fault
  EXPECT_EQ(folder(kA), std::vector<std::string>{"thumb.jpg"});
  EXPECT_TRUE(events_.list.empty());

  // The status command also relies on a listing. It answers normally, with `connected` false, zero
  // totals and the same failure text, rather than failing itself.
  if (std::string(c.op) == "list") {
    auto status = test::invoke("check_s3_status", {{"s3Config", config}, {"accountPrefix", "acct"}});
    ASSERT_TRUE(status) << status.error_text();
    EXPECT_EQ(status->dump(), Json({{"connected", false}, {"totalObjects", 0}, {"totalSizeBytes", 0},
                                    {"error", c.text}})
                                  .dump());
  }
  // The fault must be off first, or the listing that checks the stored object would get the bad
  // body too.
  fault_->set_faults(Json::object());
  auto client = create_client(fault_->config("docs"));
  EXPECT_EQ(*list_bucket_keys(**client, "docs", ""), std::vector<std::string>{"acct/" + kA + "/v1/thumb.jpg"});
}

// `why` brings its own separator: `: InternalError: boom` for a service error, or a leading space
// before `answer holds no`.
std::string listing_text(const std::string& why) { return "Service error (HTTP 200): ListObjectsV2" + why; }
std::string delete_text(const std::string& why) { return "Service error (HTTP 200): DeleteObjects" + why; }
const std::string kHtml = "<html><head><title>Proxy</title></head><body>Bad gateway</body></html>";
const std::string kError = "<Error><Code>InternalError</Code><Message>boom</Message></Error>";

// Four bodies for each of the two operations. The `other_root` cases serve the root element of the
// opposite operation, so well-formed XML with the wrong root must fail as well.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CloudFilesBadAnswers,
    ::testing::Values(
        BadAnswer{"list_empty", "list", "", listing_text(" answer holds no ListBucketResult document: (empty body)")},
        BadAnswer{"list_html", "list", kHtml, listing_text(" answer holds no ListBucketResult document: " + kHtml)},
        BadAnswer{"list_error", "list", kError, listing_text(": InternalError: boom")},
        BadAnswer{"list_other_root", "list", "<DeleteResult/>",
                  listing_text(" answer holds no ListBucketResult document: <DeleteResult/>")},
        BadAnswer{"delete_empty", "delete", "", delete_text(" answer holds no DeleteResult document: (empty body)")},
        BadAnswer{"delete_html", "delete", kHtml, delete_text(" answer holds no DeleteResult document: " + kHtml)},
        BadAnswer{"delete_error", "delete", kError, delete_text(": InternalError: boom")},
        BadAnswer{"delete_other_root", "delete", "<ListBucketResult/>",
                  delete_text(" answer holds no DeleteResult document: <ListBucketResult/>")}),
    [](const auto& info) { return std::string(info.param.name); });

// An account prefix with an empty, `.` or `..` segment could address another
// bucket once a server or an HTTP stack squashes the path: every cloud
// command refuses it before any request.
class PrefixRefused : public CloudFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(PrefixRefused, ByEveryCloudCommand) {
  const std::string prefix = GetParam();
  const Json c = config_json(fault_->config("prefixes"));
  const std::string root = dir_.path().string();
  // The repair and backup commands receive complete keys, so the bad prefix reaches them both
  // inside the key and as `accountPrefix`.
  const std::string key = prefix + "/" + kA + "/v1/thumb.jpg";
  const Json image = {{"id", kA}, {"format", "jpg"}, {"version", 1}};
  const Json backup_image = {{"id", kA}, {"format", "jpg"}, {"version", 1}, {"originalBytes", 0}};
  const std::vector<std::pair<std::string, Json>> calls = {
      {"start_s3_sync", {{"uuids", {kA}}, {"destDir", root}, {"s3Configs", {c}}, {"accountPrefix", prefix}, {"version", 1}}},
      {"repair_s3_sync", {{"missingFiles", {key}}, {"destDir", root}, {"s3Config", c}, {"accountPrefix", prefix}}},
      {"backup_session", {{"sessionId", "s"}, {"missingKeys", {key}}, {"destConfig", c}, {"destDir", root},
                          {"accountPrefix", prefix}}},
      {"analyze_backups", {{"sessions", {{{"id", "s"}, {"images", {backup_image}}}}}, {"s3Configs", {c}},
                           {"accountPrefix", prefix}}},
      {"validate_s3_sync", {{"images", {image}}, {"s3Configs", {c}}, {"accountPrefix", prefix}}},
      {"check_s3_status", {{"s3Config", c}, {"accountPrefix", prefix}}},
      {"download_from_s3", {{"uuid", kA}, {"variant", "thumb.jpg"}, {"destDir", root}, {"s3Config", c},
                            {"accountPrefix", prefix}, {"version", 1}}},
      {"delete_image_files", {{"uuids", {kA}}, {"destDir", root}, {"s3Configs", {c}}, {"accountPrefix", prefix}}},
  };
  // Gives the deletion something to lose: the folder check at the end fails if a refused call
  // touched it.
  test::write_text(dir_ / (kA + "/thumb.jpg"), "local");
  // The message quotes the prefix alone, not the key built from it, and is the same for every
  // command: `a//b` gives `invalid object key: a//b`.
  for (const auto& [name, args] : calls) EXPECT_EQ(test::invoke_error(name, args), "invalid object key: " + prefix) << name;
  EXPECT_TRUE(fault_->state()["requests"].empty()) << fault_->state()["requests"].dump();
  EXPECT_TRUE(events_.list.empty());
  EXPECT_EQ(folder(kA), std::vector<std::string>{"thumb.jpg"});
}

// `a/`, `/a` and `a//b` hold an empty segment at the end, the start and the middle. The wholly
// empty prefix is absent because it is valid and means no prefix.
INSTANTIATE_TEST_SUITE_P(Prefixes, PrefixRefused,
                         ::testing::Values("..", "../other", "a/../../other", "a/../b", "./x", ".", "a//b", "a/",
                                           "/a", "a/."),
                         [](const auto& info) {
                           // Test names allow no dots or slashes, so `../other` becomes
                           // `pdotdot_other` and `a/.` becomes `pa_dot`. A new prefix must not map
                           // to a name already taken.
                           std::string n;
                           for (char ch : std::string(info.param))
                             n += ch == '.' ? "dot" : ch == '/' ? "_" : std::string(1, ch);
                           return "p" + n;
                         });

}  // namespace
}  // namespace vantel::s3

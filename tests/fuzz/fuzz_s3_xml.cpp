// The storage service's XML answers: listings, multipart creation and
// completion, delete results and error documents. A stand-in transport
// answers every request with the fuzz input.
#include <cstdint>
#include <memory>
#include <string>

#include "s3/client.hpp"

using namespace vantel;
using namespace vantel::s3;

namespace {
// Answers from memory, so no connection is made. The status and body come from the fuzz input,
// while the headers stay fixed so that header reading finds plausible values.
class Canned final : public detail::Transport {
 public:
  long status = 200;
  std::string body;
  detail::HttpResult perform(const detail::HttpRequest&) override {
    detail::HttpResult r;
    r.status = status;
    r.body = body;
    r.headers = {{"etag", "\"abc\""}, {"content-length", "12"}};
    return r;
  }
  // Fills in the head alone, through perform, and leaves the rest of the streamed result at its
  // defaults.
  detail::StreamedResult open(const detail::HttpRequest& req) override {
    detail::StreamedResult s;
    s.head = perform(req);
    return s;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto transport = std::make_unique<Canned>();
  // Taken before the transport is moved into the client, to set the answer through it afterwards.
  Canned* t = transport.get();
  // The low bit chooses success; otherwise the next bit chooses between errors: 0x01 gives 200,
  // 0x02 gives 403, 0x04 gives 404.
  t->status = (data[0] & 1) ? 200 : (data[0] & 2 ? 403 : 404);
  t->body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  S3Config cfg{"http://127.0.0.1:9", "bucket", "us-east-1", "AKID", "secret", std::nullopt};
  ClientOptions opts;
  // One attempt and no delay keep error answers from slowing each input down with retries.
  opts.retry.max_attempts = 1;
  opts.retry.base_delay = std::chrono::milliseconds(0);
  auto client = create_client(cfg, opts, std::move(transport));
  if (!client) return 0;
  const Client& c = **client;
  (void)list_bucket_keys(c, "bucket", "p/");
  (void)list_bucket_objects(c, "bucket", "");
  (void)get_bucket_stats(c, "bucket", "p/");
  (void)c.create_multipart_upload("bucket", "k", "image/jpeg");
  (void)c.upload_part("bucket", "k", "id", 1, "x");
  (void)c.complete_multipart_upload("bucket", "k", "id", {CompletedPart{"\"e\"", 1}});
  (void)delete_objects(c, "bucket", {"a", "b"});
  (void)head_object_size(c, "bucket", "k");
  return 0;
}

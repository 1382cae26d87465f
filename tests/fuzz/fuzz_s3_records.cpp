// The cloud records read from the page, in map and array form.
#include <cstdint>
#include <vector>

#include "core/json_read.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

using namespace vantel;

// One JSON value is tried as each record type in turn. A shape that does not fit gives an empty
// result and skips its follow-up call, so one input may exercise several readers or none beyond
// the parse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = core::Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  if (auto c = core::read_json<s3::S3Config>(json)) (void)c->display_id();
  if (auto i = core::read_json<s3::ImageInfo>(json)) (void)s3::required_files("acct", *i);
  if (auto b = core::read_json<s3::BackupImage>(json)) (void)s3::required_files("", *b);
  if (auto s = core::read_json<s3::SessionImages>(json))
    for (const auto& b : s->images) (void)s3::required_files("p", b);
  (void)core::read_json<std::vector<s3::S3Config>>(json);
  (void)core::read_json<std::vector<s3::SessionImages>>(json);
  return 0;
}

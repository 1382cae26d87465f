// Any command name and any JSON through the argument reading of the command
// table: every key with the type the commands read it as. No body runs.
#include <cstdint>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "imaging/watermark.hpp"
#include "lib/dispatcher.hpp"
#include "s3/records.hpp"

using namespace vantel;

namespace {
// Reads one key as required and as optional. The results are dropped: the target looks for
// crashes, not for wrong values.
template <class T>
void both(const core::Args& a, const char* key) {
  (void)a.get<T>(key);
  (void)a.get_optional<T>(key);
}
}  // namespace

// The first byte picks the command and the rest is the JSON text, so both can vary independently.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto table = lib::commands();
  std::string name(table[data[0] % table.size()].name);
  // First bytes 0xf0 to 0xff, 16 of the 256 values, replace the chosen command with a name meant
  // to be absent from the table.
  if (data[0] >= 0xf0) name = "no_such_command";
  auto json = core::Json::parse(data + 1, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  // The same input is read with the last constructor argument off and on.
  for (bool bytes : {false, true}) {
    core::Args a(name, json, bytes);
    for (const char* k : {"destConfig", "s3Config", "sourceConfig"}) both<s3::S3Config>(a, k);
    for (const char* k : {"accountPrefix", "destDir", "level", "sessionId", "uuid", "variant", "batch", "imagePath", "url"})
      both<std::string>(a, k);
    both<std::uint32_t>(a, "version");
    both<std::uint64_t>(a, "atMs");
    both<std::vector<s3::ImageInfo>>(a, "images");
    both<std::vector<s3::S3Config>>(a, "s3Configs");
    both<std::vector<s3::SessionImages>>(a, "sessions");
    for (const char* k : {"filePaths", "missingFiles", "missingKeys", "uuids"}) {
      both<std::vector<std::string>>(a, k);
      // The id check runs on lists that were read successfully; a failed read has nothing to
      // check.
      if (auto ids = a.get<std::vector<std::string>>(k)) (void)core::check_media_ids(*ids);
    }
    both<imaging::WatermarkConfig>(a, "watermark");
    if (auto d = a.get<std::string>("destDir")) (void)core::check_dest_dir(*d);
  }
  return 0;
}

// Object keys given by the page → local paths, and the media-id check.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/args.hpp"
#include "s3/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto cut = all.find('\n');
  std::string_view prefix = cut == std::string_view::npos ? std::string_view{} : all.substr(0, cut);
  std::string_view key = cut == std::string_view::npos ? all : all.substr(cut + 1);
  auto rel = vantel::s3::local_rel_from_key(key, prefix);
  if (rel) {
    // A relative path of exactly "{id}/{file}" with no climbing part.
    if (rel->empty() || rel->front() == '/' || rel->find("..") == 0 || rel->find("/../") != std::string::npos)
      __builtin_trap();
  }
  (void)vantel::s3::local_rel_from_key(key, "");
  (void)vantel::core::check_media_id(std::string(key));
  (void)vantel::s3::rendition_file_names(key);
  (void)vantel::s3::is_uploadable_variant(key);
  return 0;
}

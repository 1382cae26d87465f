/*
 * Reads HEIF containers through libheif and copies out their raw EXIF bytes. heif_exif_block works
 * on the handle that a successful open_heif_primary returned, and does not check it for null.
 */
#include "imaging/heif_util.hpp"

#include <string>

namespace vantel::imaging::detail {

core::Result<HeifPrimary> open_heif_primary(const std::filesystem::path& path) {
  HeifPrimary heif;
  heif.context.reset(heif_context_alloc());
  if (!heif.context) return core::fail("libheif: out of memory");
  heif_error err = heif_context_read_from_file(heif.context.get(), path.c_str(), nullptr);
  if (err.code != heif_error_Ok) return core::fail(std::string(err.message));
  heif_image_handle* handle = nullptr;
  err = heif_context_get_primary_image_handle(heif.context.get(), &handle);
  if (err.code != heif_error_Ok) return core::fail(std::string(err.message));
  // HeifPrimary declares the context before the handle, so on destruction the handle is released
  // first.
  heif.handle.reset(handle);
  return heif;
}

std::optional<std::vector<std::uint8_t>> heif_exif_block(const HeifPrimary& heif) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(heif.handle.get(), "Exif", &id, 1) < 1)
    return std::nullopt;
  const std::size_t size = heif_image_handle_get_metadata_size(heif.handle.get(), id);
  // Four bytes or fewer hold at most the offset field and no EXIF data.
  if (size <= 4) return std::nullopt;
  std::vector<std::uint8_t> raw(size);
  if (heif_image_handle_get_metadata(heif.handle.get(), id, raw.data()).code != heif_error_Ok)
    return std::nullopt;
  // The block starts with the big-endian offset of the TIFF header.
  const std::uint32_t offset = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                               (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]};
  // With a size of 100, 96 bytes follow the offset field: offset 6 returns the 90 bytes from index
  // 10 on, 96 returns an empty block and 97 is refused.
  if (offset > size - 4) return std::nullopt;
  return std::vector<std::uint8_t>(raw.begin() + 4 + offset, raw.end());
}

}  // namespace vantel::imaging::detail

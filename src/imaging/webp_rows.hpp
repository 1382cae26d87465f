// A still WebP decoded top to bottom (libwebp's incremental decoder), for
// sources too large to decode whole: 8-bit RGB rows, alpha dropped (the
// stored colour stays), as libvips' loader gives them, decoded once for
// every variant where libvips decoded the whole image for each. libwebp
// writes its rows into one buffer the size of the image: the buffer is
// reserved, not filled, the file fed to the decoder a little at a time,
// and the pages of rows handed over go back to the system, so a photo's
// decoded rows are held a few at a time. A file that packs many rows into
// a few bytes may still have them all written at once, and a lossless
// picture (or a lossless alpha plane) is kept whole inside the decoder:
// `decode_bytes` counts both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "imaging/pixel_rows.hpp"

namespace vantel::imaging {

struct WebpShape {
  int width = 0, height = 0;
  bool animated = false, alpha = false, lossless = false;
  // Bytes the decode may hold at once, at most.
  std::uint64_t decode_bytes() const;
};

core::Result<WebpShape> webp_shape(const std::filesystem::path& path);

class WebpRows : public RowReader {
 public:
  WebpRows();
  ~WebpRows() override;
  WebpRows(const WebpRows&) = delete;
  WebpRows& operator=(const WebpRows&) = delete;

  // A still image only.
  core::Result<void> open(const std::filesystem::path& path);
  core::Result<void> read_row(std::uint8_t* row) override;
  core::Result<void> finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantel::imaging

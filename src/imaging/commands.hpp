// Import, variants and video posters.
#pragma once

#include "core/command.hpp"

namespace vantel::imaging {

core::Answer prepare_images(core::Call& call);
core::Answer generate_variants(core::Call& call);
core::Answer set_video_poster(core::Call& call);

}  // namespace vantel::imaging

// Video encoding queue and posters.
#pragma once

#include "core/command.hpp"

namespace vantel::video {

core::Answer encode_videos(core::Call& call);
core::Answer set_video_poster(core::Call& call);

}  // namespace vantel::video

// Video encoding queue.
#pragma once

#include "core/command.hpp"

namespace vantel::video {

core::Answer encode_videos(core::Call& call);

}  // namespace vantel::video

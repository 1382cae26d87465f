// Video commands not built yet answer that they are unavailable.
#include "video/commands.hpp"

namespace vantel::video {

#define VT_UNBUILT(name) \
  core::Answer name(core::Call&) { return core::fail(core::command_unavailable(#name)); }

VT_UNBUILT(set_video_poster)

}  // namespace vantel::video

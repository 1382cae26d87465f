// Imaging commands not built yet answer that they are unavailable.
#include "imaging/commands.hpp"

namespace vantel::imaging {

#define VT_UNBUILT(name) \
  core::Answer name(core::Call&) { return core::fail(core::command_unavailable(#name)); }

VT_UNBUILT(generate_variants)

}  // namespace vantel::imaging

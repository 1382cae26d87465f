// Import and variants.
#pragma once

#include "core/command.hpp"

namespace vantel::imaging {

core::Answer prepare_images(core::Call& call);
core::Answer generate_variants(core::Call& call);

}  // namespace vantel::imaging

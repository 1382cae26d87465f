// Commands on the local media library: its default root, which variants each
// item holds locally, space used and freeing space.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/command.hpp"

namespace vantel::lib {

core::Answer get_cache_dir(core::Call& call);
core::Answer local_variants(core::Call& call);
core::Answer get_local_storage_stats(core::Call& call);
core::Answer flush_local_storage(core::Call& call);

// The default library root: Pictures (else the application cache) joined
// with VantelLibrary, created on demand.
core::Result<std::filesystem::path> default_library_root();

// Bytes of the regular files below `dir`, never following a symbolic link.
std::uint64_t dir_size(const std::filesystem::path& dir);

}  // namespace vantel::lib

// The eight cloud commands.
#pragma once

#include "core/command.hpp"

namespace vantel::s3 {

// Declares the entry points of the storage commands, each of which reads its arguments from the
// call and answers with a value or a failure.
core::Answer start_s3_sync(core::Call& call);
core::Answer repair_s3_sync(core::Call& call);
core::Answer backup_session(core::Call& call);
core::Answer analyze_backups(core::Call& call);
core::Answer validate_s3_sync(core::Call& call);
core::Answer check_s3_status(core::Call& call);
core::Answer download_from_s3(core::Call& call);
core::Answer delete_image_files(core::Call& call);

}  // namespace vantel::s3

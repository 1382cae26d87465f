// Cloud commands not built yet answer that they are unavailable.
#include "s3/commands.hpp"

namespace vantel::s3 {

#define VT_UNBUILT(name) \
  core::Answer name(core::Call&) { return core::fail(core::command_unavailable(#name)); }

VT_UNBUILT(repair_s3_sync)
VT_UNBUILT(backup_session)
VT_UNBUILT(analyze_backups)
VT_UNBUILT(validate_s3_sync)
VT_UNBUILT(check_s3_status)
VT_UNBUILT(download_from_s3)
VT_UNBUILT(delete_image_files)

}  // namespace vantel::s3

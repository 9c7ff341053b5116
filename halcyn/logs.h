#pragma once
// PvHalcyn's two logs: the auto-focus log (the auto-focus run, the selection
// and the copy-data messages sent over the console connection) and the
// auto-patch log (the patch download).
#include "tables_util/text_log.h"

namespace pv {

inline constexpr char kFocusLogPath[] = "c:\\PvDorvatine_AutoFocus.log";
inline constexpr char kPatchLogPath[] = "c:\\PvDorvatine_AutoPatch.log";

struct DriverLogs {
  TextLog focus{kFocusLogPath};
  TextLog patch{kPatchLogPath};
};

}  // namespace pv

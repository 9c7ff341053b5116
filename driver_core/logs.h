#pragma once
// The auto-focus and auto-patch logs: plain text files at fixed paths, opened
// in append mode, written and closed for every message. No time stamps; a log
// that cannot be opened is skipped silently.
namespace pv {

inline constexpr char kFocusLogPath[] = "c:\\PvDorvatine_AutoFocus.log";
inline constexpr char kPatchLogPath[] = "c:\\PvDorvatine_AutoPatch.log";

#if defined(__GNUC__)
#define PV_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define PV_PRINTF_FORMAT
#endif

// Appends the formatted text exactly as printf would produce it (callers end
// their formats with "\n").
void appendFocusLog(const char* format, ...) PV_PRINTF_FORMAT;
void appendPatchLog(const char* format, ...) PV_PRINTF_FORMAT;

// Empties the log (creating it when missing).
void clearFocusLog();
void clearPatchLog();

}  // namespace pv

#pragma once
// Messages to the console software: over the console connection while the
// last open succeeded, otherwise as copy-data messages to its windows.
#include <cstdint>
#include <functional>

#include "console_link/console_link.h"

namespace pv {

// The platform's copy-data record.
struct CopyDataRecord {
  std::uint32_t dwData = 0;
  std::uint32_t cbData = 0;
  const void* lpData = nullptr;
};

// Console-connection message identifiers.
enum LinkMessage : long {
  LinkStartPatch = 0,
  LinkPatchEntry = 1,
  LinkFinishPatch = 2,
  LinkClearPatch = 3,
  LinkPatchCount = 4,
  LinkCopyData = 5,
};

// Copy-data identifiers.
enum CopyDataId : std::uint32_t {
  CopyPatchDone = 25,
  CopySelection = 31,
  CopyBrowserPatchDone = 41,
};

inline constexpr char kRtInterfaceWindow[] = "RTInterface";
inline constexpr char kBrowserWindow[] = "Dorvatine_Browser";

// Sends the record as LinkCopyData when the link is open, otherwise to the
// "RTInterface" window; dropped silently when there is no such window. Always
// returns 1. `beforeLinkSend` (may be empty) runs just before a send over the
// link: the caller's log line.
int sendCopyData(ConsoleLink& link, const CopyDataRecord& record,
                 const std::function<void()>& beforeLinkSend = {});

// Sends the record to the top-level window whose class name and title are both
// `windowName`, and waits until it has been handled (bounded). Nothing is sent
// when there is no such window.
void sendWindowCopyData(const char* windowName, const CopyDataRecord& record);

}  // namespace pv

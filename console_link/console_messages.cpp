/*
 * Routes copy-data records to the console software: while the link's last open succeeded, as one
 * LinkCopyData message carrying identifier, byte count, then the bytes; otherwise to a top-level
 * window found by class name and title.
 */
#include "console_link/console_messages.h"

#include "ndk/ndk_message.h"
#include "platform/window_message.h"

namespace pv {

int sendCopyData(ConsoleLink& link, const CopyDataRecord& record,
                 const std::function<void()>& beforeLinkSend) {
  if (link.linkOpen()) {
    CNDKMessage message(LinkCopyData);
    message.Add(static_cast<unsigned long>(record.dwData));
    message.Add(static_cast<unsigned long>(record.cbData));
    message.Add(record.lpData, record.cbData);
    if (beforeLinkSend)
      beforeLinkSend();
    link.send(message);
    return 1;
  }
  sendWindowCopyData(kRtInterfaceWindow, record);
  return 1;
}

void sendWindowCopyData(const char* windowName, const CopyDataRecord& record) {
  platform::Window* window = nullptr;
  if (platform::windowFind(windowName, windowName, window) != 0 || !window)
    return;
  // A zero-length record passes no data pointer to the window call.
  const void* data = record.cbData > 0 ? record.lpData : nullptr;
  platform::windowSendCopyData(window, record.dwData, data, record.cbData, nullptr);
  platform::windowRelease(window);
}

}  // namespace pv

// Plays the console software's "RTInterface" window for the Wine test leg: a
// real top-level window of its own process that takes one copy-data message,
// answers it and writes what it got to a file.
//
// Usage: rt_interface_window.exe OUTPUT_FILE ANSWER
// The file holds one line: "dwData=<n> bytes=<hex>". Exit code 0 when a
// message arrived, 1 when none came within 20 seconds (stretched by the
// tests' time factor), 2 when the window could not be created. With the
// ANSWER "hang" the window is made and then never serviced, as by a program
// that hangs, for 20 seconds (stretched) or until the program is ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window_message.h"
#include "support/time_scale.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rt_interface_window OUTPUT_FILE ANSWER\n");
    return 2;
  }
  pv::platform::WindowEndpoint* window = nullptr;
  if (pv::platform::windowEndpointCreate("RTInterface", window) != 0) {
    std::fprintf(stderr, "rt_interface_window: cannot create the window\n");
    return 2;
  }
  if (std::strcmp(argv[2], "hang") == 0) {
    ::Sleep(DWORD(pvtest::scaledMs(20000)));  // its messages wait, unanswered
    pv::platform::windowEndpointClose(window);
    return 0;
  }
  auto answer = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  pv::platform::CopyDataMessage message;
  bool received =
      pv::platform::windowEndpointReceive(window, message, answer, pvtest::scaledMs(20000)) == 0;
  pv::platform::windowEndpointClose(window);
  if (!received)
    return 1;
  std::string hex;
  char digits[4];
  for (unsigned char value : message.data) {
    std::snprintf(digits, sizeof digits, "%02x", value);
    hex += digits;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out)
    return 2;
  std::fprintf(out, "dwData=%u bytes=%s\n", static_cast<unsigned>(message.dwData), hex.c_str());
  std::fclose(out);
  return 0;
}

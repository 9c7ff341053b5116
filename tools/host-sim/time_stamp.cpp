#include "tools/host-sim/time_stamp.h"

#include <cstdio>
#include <ctime>

namespace pv::hostsim {

std::string isoLocalTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
  std::tm local = *std::localtime(&seconds);  // copied at once: one buffer for both calls
  std::tm utc = *std::gmtime(&seconds);
  // The UTC fields read as local standard time are the offset too early.
  utc.tm_isdst = 0;
  long offset = static_cast<long>(std::difftime(seconds, std::mktime(&utc)));
  if (local.tm_isdst > 0)
    offset += 3600;
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(ms.count()),
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

}  // namespace pv::hostsim

// Local calendar time and the host's frame statistics.
#include <cstring>
#include <ctime>

#include "qvn.h"
#include "runtime_state.h"

extern "C" {

bool qvn_sys_local_time(LocalTime* out) {
  if (out == nullptr) return false;
  *out = LocalTime{};
  // out was zeroed above, so a clock failure leaves it all zeros, not stale values.
  time_t now = time(nullptr);
  struct tm local;
  // struct tm counts years from 1900 and months from 0: tm_year 124, tm_mon 0 becomes year 2024,
  // month 1.
  if (now == time_t(-1) || localtime_r(&now, &local) == nullptr) return false;
  *out = LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
  return true;
}

FrameStats qvn_sys_frame_stats(void) {
  const QuarnSystemBlock& sys = *qvn::views().system;
  // The system block holds vsync as a nonzero flag, which is turned into a bool here.
  return FrameStats{sys.fps, sys.fps_uncapped, sys.vsync != 0};
}

}  // extern "C"

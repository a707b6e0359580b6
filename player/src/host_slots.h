// The process-wide slots through which the frame loop and the mailbox service share state. Main thread only.
#pragma once

#include <cstdint>

namespace quarn {

struct HostSlots {
  uint8_t* memory = nullptr;  // set once the mailbox service is enabled
  bool quit = false;
  bool capture = false;
  bool cycle_scale = false;
  int32_t video_backend_request = -1;  // -1 none, 0 CPU, else the shader path
  int32_t fullscreen_request = -1;     // -1 none, 0 off, else on
  int32_t scale_request = -1;          // -1 none, else the factor
};

HostSlots& host_slots();

}  // namespace quarn

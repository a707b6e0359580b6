// The process-wide slots through which the frame loop and the argument-less mailbox service share state.
// Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assets/cart_files.h"

namespace quarn {

struct HostSlots {
  uint8_t* memory = nullptr;  // the mailbox service is inert until memory and cart files are set
  SharedCartFiles cart_files;
  std::optional<std::string> user_directory;
  std::shared_ptr<std::atomic<float>> music_gain;   // set only when audio runs
  std::shared_ptr<std::atomic<float>> second_gain;
  bool quit = false;
  bool capture = false;
  bool cycle_scale = false;
  int32_t video_backend_request = -1;  // -1 none, 0 CPU, else the shader path
  int32_t fullscreen_request = -1;     // -1 none, 0 off, else on
  int32_t scale_request = -1;          // -1 none, else the factor
  // Desktop services the system requests reach; absent until those services are connected.
  std::function<void(const std::string& folder)> open_folder;
  // Runs a request's step that may wait on the user folder's disk beside the frame loop; unset, the step runs
  // where it is asked (tests that look at its outcome right after).
  std::function<void(std::function<void()> step)> beside_frame_loop;
  std::function<void(bool keep_awake)> keep_display_awake;
};

HostSlots& host_slots();

}  // namespace quarn

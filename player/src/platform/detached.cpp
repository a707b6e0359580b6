/*
 * Starts each step on its own detached thread with ending signals masked there, or runs it inline
 * when no thread can start.
 */
#include "platform/detached.h"

#include <system_error>
#include <thread>

#include "quarn/end_signals.h"

namespace quarn::platform {

void run_detached(std::function<void()> step) {
  try {
    std::thread([step] {
      keep_end_signals_off_this_thread();
      step();
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws system_error when no thread can be made, so the step runs here and the
    // caller waits for it.
    step();
  }
}

}  // namespace quarn::platform

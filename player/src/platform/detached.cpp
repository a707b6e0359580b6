#include "platform/detached.h"

#include <atomic>
#include <memory>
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
    step();
  }
}

bool run_within(std::function<void()> step, std::chrono::milliseconds bound) {
  constexpr std::chrono::milliseconds kLook{10};
  auto done = std::make_shared<std::atomic<bool>>(false);
  run_detached([done, step = std::move(step)] {
    step();
    done->store(true);
  });
  for (auto waited = std::chrono::milliseconds(0); !done->load() && waited < bound; waited += kLook) {
    std::this_thread::sleep_for(kLook);
  }
  return done->load();
}

}  // namespace quarn::platform

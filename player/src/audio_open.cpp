#include "audio_open.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/end_request.h"
#include "platform/terminal.h"

namespace quarn {

struct AudioOpen {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;  // the open returned; `device` holds what it gave until it is taken
  bool taken = false;
  bool given_up = false;  // nobody will take it: the opening thread closes it
  audio::OpenedAudioDevice device;
};

namespace {

// On the opening thread: once answered, it holds the device until the player takes it or gives it up, so a
// device nobody takes is closed here, never on the frame loop. `hold` is false when the open runs on the
// player's own thread, which takes it next.
void open_device(AudioOpen& open, bool hold) {
  audio::OpenedAudioDevice device = audio::open_audio_device();
  std::unique_lock lock(open.mutex);
  open.answered = true;
  if (open.given_up) return;  // the lock goes first, then the device closes here
  open.device = std::move(device);
  open.changed.notify_all();
  if (!hold) return;
  open.changed.wait(lock, [&] { return open.taken || open.given_up; });
  device = std::move(open.device);
}

}  // namespace

std::shared_ptr<AudioOpen> begin_audio_open() {
  auto open = std::make_shared<AudioOpen>();
  try {
    std::thread([open] { open_device(*open, true); }).detach();
  } catch (const std::system_error&) {
    open_device(*open, false);  // no thread to spare: the open is waited for here, as it was before it had one
  }
  return open;
}

std::optional<audio::OpenedAudioDevice> wait_for_audio_open(AudioOpen& open,
                                                            std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kLook{20};
  std::unique_lock lock(open.mutex);
  while (!open.answered) {
    const auto now = std::chrono::steady_clock::now();
    // SDL_QuitRequested pumps the window's events and only looks at them: the frame loop still reads the
    // close when it comes to it.
    if (platform::end_requested() || SDL_QuitRequested()) {
      open.given_up = true;
      open.changed.notify_all();
      return std::nullopt;
    }
    if (now >= deadline) {
      platform::say_on_terminal("[QVN] The sound device did not answer within " +
                                std::to_string(kAudioOpenBound.count()) + " seconds; the game runs without sound.\n");
      return std::nullopt;
    }
    open.changed.wait_until(lock, std::min(deadline, now + kLook));
  }
  open.taken = true;
  open.changed.notify_all();
  return std::move(open.device);
}

std::optional<audio::OpenedAudioDevice> take_answered_audio(AudioOpen& open) {
  // The opening thread holds the lock only for a few steps; should it hold it now, the next frame looks.
  std::unique_lock lock(open.mutex, std::try_to_lock);
  if (!lock.owns_lock() || !open.answered || open.taken || open.given_up) return std::nullopt;
  open.taken = true;
  open.changed.notify_all();
  return std::move(open.device);
}

void give_up_audio_open(AudioOpen& open) {
  std::lock_guard lock(open.mutex);
  open.given_up = true;
  open.changed.notify_all();
}

}  // namespace quarn

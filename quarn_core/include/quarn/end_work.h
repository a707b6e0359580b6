// The threads besides the main one that may carry a part of the player's end: the writers of saves, whose
// write under way the end waits for. The watch on the end (the player's end_watch.h) counts every call they
// finish and the time they run as progress, as it counts the main thread's; a thread held in one call adds
// nothing. Header only:
// the game's writer and the host's note themselves here, in the one program.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace quarn {

inline constexpr std::size_t kEndWorkSlots = 8;

// The thread ids noted, 0 in a free slot.
inline std::array<std::atomic<pid_t>, kEndWorkSlots> end_work_threads{};

// Notes the calling thread for as long as it lives (a thread beyond the slots goes unnoted: its calls then
// count only as the steps the saves mark).
class EndWorkThread {
 public:
  EndWorkThread() {
    const pid_t self = ::gettid();
    for (std::atomic<pid_t>& slot : end_work_threads) {
      pid_t free = 0;
      if (slot.compare_exchange_strong(free, self)) {
        slot_ = &slot;
        return;
      }
    }
  }
  ~EndWorkThread() {
    if (slot_ != nullptr) slot_->store(0);
  }
  EndWorkThread(const EndWorkThread&) = delete;
  EndWorkThread& operator=(const EndWorkThread&) = delete;

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

}  // namespace quarn

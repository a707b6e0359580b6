// The signals that ask the player to end, and the threads that must not take them.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <array>

namespace quarn {

// The game saves and ends as when its window is closed.
inline constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// For a thread that may wait on a disk for ever (a read, a listing, a save): the kernel hands a signal sent
// to the process to any thread that does not block it, and one taken by a thread that never returns from
// its call may never act (the ThreadSanitizer runtime runs a handler only once that thread calls into it
// again). Blocked here, the ending signals go to a thread that acts on them.
inline void keep_end_signals_off_this_thread() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kEndSignals) ::sigaddset(&set, signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quarn

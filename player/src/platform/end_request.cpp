#include "platform/end_request.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/end_watch.h"
#include "platform/supervisor.h"

namespace quarn::platform {

namespace {

std::atomic<bool> end_signal_arrived{false};
std::atomic<bool> taking{false};

// The watch on the end starts here: a main thread stuck where it never looks at the request is cut as
// any stuck end is.
void note_end_signal(int) {
  end_signal_arrived.store(true);
  begin_end(EndCause::EndingSignal);
}

// The thread of the signals: it makes no other call, so it is always there to take the next one.
void take_end_signals(sigset_t signals) {
  for (;;) {
    siginfo_t info{};
    const int signal = ::sigwaitinfo(&signals, &info);
    if (signal > 0) note_end_signal(signal);
  }
}

}  // namespace

void catch_end_signals() {
  ::signal(SIGXFSZ, SIG_IGN);
  // The handler stays for a thread that does not keep the signals blocked (one a library made with a mask
  // of its own): there, as before, it notes the request.
  struct sigaction action {};
  action.sa_handler = note_end_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  sigset_t taken;
  ::sigemptyset(&taken);
  for (int signal : kEndSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
    ::sigaddset(&taken, signal);
  }
  if (taking.exchange(true)) return;
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &taken, &before);
  try {
    std::thread thread(take_end_signals, taken);
    ::pthread_setname_np(thread.native_handle(), "quarn-signals");
    thread.detach();
  } catch (const std::system_error&) {
    // Without a thread for them the signals go where the kernel sends them, to the handler.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    taking.store(false);
  }
}

bool end_requested() { return end_signal_arrived.load(); }

}  // namespace quarn::platform

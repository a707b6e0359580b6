#include "platform/end_request.h"

#include <atomic>
#include <csignal>

#include "platform/end_watch.h"
#include "platform/supervisor.h"

namespace quarn::platform {

namespace {

std::atomic<bool> end_signal_arrived{false};

// The watch on the end starts here: a main thread stuck where it never looks at the request is cut as
// any stuck end is.
void note_end_signal(int) {
  end_signal_arrived.store(true);
  begin_end(EndCause::EndingSignal);
}

}  // namespace

void catch_end_signals() {
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = note_end_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
  }
}

bool end_requested() { return end_signal_arrived.load(); }

}  // namespace quarn::platform

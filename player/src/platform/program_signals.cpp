/*
 * Carries the signal state a process began with to the programs it starts. The ignored
 * dispositions and blocked mask are read once, kept in a function-local static, and written to the
 * environment as two hex 64-bit masks "ignored:blocked". A process that reads the variable
 * rebuilds the sets from it, or reads its own signals when the text does not parse, and
 * give_signals_at_start turns the saved sets into spawn attributes.
 */
#include "platform/program_signals.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace quarn::platform {

namespace {

// Signals 1 to 64, a bit each (bit n - 1 for signal n), as the kernel's own process records show them.
constexpr int kHighestSignal = 64;

struct AtStart {
  sigset_t ignored;
  sigset_t blocked;
};

AtStart signals_now() {
  AtStart now;
  ::sigemptyset(&now.ignored);
  for (int signal = 1; signal <= kHighestSignal; ++signal) {
    struct sigaction action {};
    // A null new action only reads the disposition, and numbers sigaction rejects are left out.
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ::sigaddset(&now.ignored, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now.blocked);
  return now;
}

std::uint64_t bits_of(const sigset_t& set) {
  std::uint64_t bits = 0;
  for (int signal = 1; signal <= kHighestSignal; ++signal) {
    // Signal 1 sets bit 0, and signal 13 sets bit 12 (0x1000).
    if (::sigismember(&set, signal) == 1) bits |= std::uint64_t{1} << (signal - 1);
  }
  return bits;
}

sigset_t set_of(std::uint64_t bits) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int signal = 1; signal <= kHighestSignal; ++signal) {
    if ((bits >> (signal - 1)) & 1) ::sigaddset(&set, signal);
  }
  return set;
}

AtStart& at_start() {
  // Filled on first use, so a read before any note still gets the signals as they are then.
  static AtStart noted = signals_now();
  return noted;
}

}  // namespace

void note_signals_at_start() {
  at_start() = signals_now();
  char text[64];
  // Only SIGHUP ignored and nothing blocked gives "1:0".
  std::snprintf(text, sizeof text, "%" PRIx64 ":%" PRIx64, bits_of(at_start().ignored), bits_of(at_start().blocked));
  ::setenv(kSignalsAtStartVariable, text, 1);
}

void take_signals_at_start() {
  const char* text = std::getenv(kSignalsAtStartVariable);
  std::uint64_t ignored = 0, blocked = 0;
  // Both masks must parse, or the signals as they are now are taken instead.
  if (text != nullptr && std::sscanf(text, "%" SCNx64 ":%" SCNx64, &ignored, &blocked) == 2) {
    at_start() = AtStart{set_of(ignored), set_of(blocked)};
  } else {
    at_start() = signals_now();
  }
  ::unsetenv(kSignalsAtStartVariable);
}

const sigset_t& signals_ignored_at_start() { return at_start().ignored; }
const sigset_t& signals_blocked_at_start() { return at_start().blocked; }

int give_signals_at_start(posix_spawnattr_t& attributes) {
  sigset_t to_default;
  ::sigfillset(&to_default);
  for (int signal = 1; signal <= kHighestSignal; ++signal) {
    // Signals ignored at start stay out of the default set, so the ignored disposition the program
    // inherits stays ignored.
    if (::sigismember(&at_start().ignored, signal) == 1) ::sigdelset(&to_default, signal);
  }
  short flags = 0;
  // The existing flags are read first, so that setting ours keeps any already set.
  if (const int error = ::posix_spawnattr_getflags(&attributes, &flags); error != 0) return error;
  if (const int error = ::posix_spawnattr_setsigdefault(&attributes, &to_default); error != 0) return error;
  if (const int error = ::posix_spawnattr_setsigmask(&attributes, &at_start().blocked); error != 0) return error;
  return ::posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

}  // namespace quarn::platform

// The process-wide fatal-error path. A fatal error reports the failing thread, where it was raised, its
// message and a backtrace on standard error (the session log when supervised), then ends the process with
// exit status 101, which the supervisor turns into a crash report.
#pragma once

#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace quarn::platform {

inline constexpr int kFatalExitStatus = 101;

// Routes uncaught exceptions and std::terminate through the fatal report, and reports the fatal signals
// (catch_fatal_signals). Call once, first thing.
void install_fatal_error_hook();

// A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) or an abort (SIGABRT) writes, on the failing thread and without
// allocating, "thread '<name>' received signal N (NAME)", the address a fault was about and the instruction
// that made it, then "stack backtrace:" and the frames from where it struck (functions named as their files
// have them); the signal then ends the process as it would have. A signal that already has a handler (a
// sanitizer's) is left to it.
void catch_fatal_signals();

// The place it was raised is the caller's. The clang of the fuzz build has no std::source_location; there
// the compiler's own built-ins give the same place.
#if defined(__cpp_lib_source_location)
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());
#else
[[noreturn]] void fatal_error(std::string_view message, const char* file = __builtin_FILE(),
                              unsigned line = __builtin_LINE(), unsigned column = __builtin_COLUMN());
#endif

// With QUARN_TEST_PANIC set to exactly "window", raises the fatal error the window start-up would raise on a
// machine without the needed pixel formats. Exercises the whole crash path.
void maybe_test_panic();

}  // namespace quarn::platform

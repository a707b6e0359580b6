// The process-wide fatal-error path. A fatal error reports the failing thread, where it was raised, its
// message and a backtrace on standard error (the session log when supervised), then ends the process with
// exit status 101, which the supervisor turns into a crash report.
#pragma once

#include <source_location>
#include <string_view>

namespace quarn::platform {

inline constexpr int kFatalExitStatus = 101;

// Routes uncaught exceptions and std::terminate through the fatal report. Call once, first thing.
void install_fatal_error_hook();

[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// With QUARN_TEST_PANIC set to exactly "window", raises the fatal error the window start-up would raise on a
// machine without the needed pixel formats. Exercises the whole crash path.
void maybe_test_panic();

}  // namespace quarn::platform

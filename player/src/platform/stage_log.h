// Stage lines: the player announces each step of start-up and shutdown on standard error, so a session log
// or crash report can tell how far a run got.
#pragma once

#include <mutex>
#include <string_view>

namespace quarn::platform {

// The process-wide lock of standard error. Stage lines and fatal reports are written under it so that
// neither is ever split by the other. Re-entrant: a thread holding it may log a stage.
std::recursive_mutex& stderr_lock();

// Writes the whole text to standard error, unbuffered; a failed write is dropped. Callers that must not be
// interleaved hold stderr_lock().
void write_stderr(std::string_view text);

// Writes "[quarn:stage] <name>\n" to standard error. A failed write is ignored.
void log_stage(std::string_view name);
// "[quarn:first-frame] N", N the monotonic clock in nanoseconds: when the first picture has reached the
// window, for start-up benchmarks (the player then exits; see QUARN_EXIT_AFTER_FIRST_FRAME).
void log_first_frame();

}  // namespace quarn::platform

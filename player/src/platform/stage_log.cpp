/*
 * Stage and first-frame lines go to standard error whole, under one process-wide recursive lock; a
 * stage line is written before the end's progress is marked and its name is handed to
 * hold_for_test.
 */
#include "platform/stage_log.h"

#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/end_watch.h"
#include "platform/session_log.h"
#include "platform/test_hold.h"

namespace quarn::platform {

std::recursive_mutex& stderr_lock() {
  // A function-local static, built on first use, so a caller during static start-up still finds
  // it.
  static std::recursive_mutex lock;
  return lock;
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

void log_stage(std::string_view name) {
  std::string line = "[quarn:stage] ";
  line.append(name);
  line.push_back('\n');
  {
    std::lock_guard guard(stderr_lock());
    write_stderr(line);
  }
  mark_end_progress();  // the shutdown's own stage is a step of the run's end
  hold_for_test(name);
}

void log_first_frame() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds as one count: 2 s and 5 ns give 2000000005.
  const long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
  std::string line = "[quarn:first-frame] " + std::to_string(ns) + "\n";
  std::lock_guard guard(stderr_lock());
  write_stderr(line);
}

}  // namespace quarn::platform

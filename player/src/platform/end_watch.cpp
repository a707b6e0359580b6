#include "platform/end_watch.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/player_module_check.h"
#include "platform/run_end.h"
#include "platform/stage_log.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"
#include "quarn/end_work.h"

namespace quarn::platform {
namespace {

// How often the watch looks at the progress while an end runs.
constexpr std::chrono::milliseconds kLook{50};
constexpr int kNotSaved = -1;

std::atomic<int> end_cause{0};
std::atomic<uint64_t> host_steps{0};
std::atomic<int> saved_status{kNotSaved};
std::atomic<bool> cartridge_saved{false};
std::atomic<bool> finished{false};
std::atomic<uint64_t (*)()> save_steps_source{nullptr};
std::atomic<bool> watching{false};
// Posted once, when the end begins; sem_post is one of the calls a signal handler may make.
sem_t end_begun;

// A file of the kernel's process file system, read into `text` (empty when it cannot be read).
void read_proc_file(const char* path, char (&text)[4096]) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n = -1;
  if (fd >= 0) {
    n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
  }
  text[n > 0 ? n : 0] = '\0';
}

// How far the thread `tid` of this process has come, in whatever it advances: each call it finished that had
// to wait (on a disk, a device, another thread) and each time it was taken off the CPU counts one, and so
// does every nanosecond it ran or waited to run (a thread that computes, or waits for the CPU on a loaded
// machine, switches nowhere). A thread held in one call adds nothing, however long; one whose calls each take
// seconds adds at each call. Nothing for a thread that is gone.
uint64_t advance_of(pid_t tid) {
  char path[64];
  char text[4096];
  uint64_t total = 0;
  std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
  read_proc_file(path, text);
  for (const std::string_view field : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
    if (const char* at = std::strstr(text, field.data())) total += std::strtoull(at + field.size(), nullptr, 10);
  }
  // The time it ran, and the time it waited runnable for a CPU, in nanoseconds.
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
  read_proc_file(path, text);
  char* rest = text;
  total += std::strtoull(rest, &rest, 10);
  total += std::strtoull(rest, &rest, 10);
  return total;
}

// The end's progress: the steps it marks and those of the game's saves, and how far the threads that carry
// it (the main thread, and the writers of saves whose write under way it waits for) have come, so that an
// end on a disk that answers slowly, or one that computes, is seen to move however few steps it marks.
uint64_t progress() {
  uint64_t (*save_steps)() = save_steps_source.load();
  uint64_t total = host_steps.load() + (save_steps != nullptr ? save_steps() : 0) + advance_of(::getpid());
  for (const std::atomic<pid_t>& thread : end_work_threads) {
    if (const pid_t tid = thread.load(); tid != 0) total += advance_of(tid);
  }
  return total;
}

// Waits on nothing and takes no lock a stuck thread may hold: the thread that is stuck may be the one writing
// standard error, and the terminal may lie on the disk that does not answer. What the line says is lost is
// only what was not saved: once the game's own end has run, that is the window's size, place and scale.
[[noreturn]] void cut_the_end() {
  const std::string seconds = std::to_string(kEndStall.count());
  if (const int status = saved_status.load(); status != kNotSaved) {
    const std::string line =
        "[QVN] The run's end made no progress for " + seconds + " seconds after the game had saved; it ends here.\n";
    (void)finished_within(std::chrono::seconds(1), [line] { write_stderr(line); });
    end_process_now(status);
  }
  const bool display_lost = end_cause.load() == static_cast<int>(EndCause::DisplayLost);
  const std::string window_lost = "; the window's size, place and scale were not remembered.\n";
  std::string line;
  if (cartridge_saved.load()) {
    line = display_lost ? "Quarn: the connection to the display was lost and the game's end did not finish by "
                          "itself after the game had saved" + window_lost
                        : "Quarn: the game's end made no progress for " + seconds +
                              " seconds and was cut short after the game had saved" + window_lost;
  } else {
    line = display_lost ? "Quarn: the connection to the display was lost and the game did not end by itself; what "
                          "it had not saved is lost.\n"
                        : "Quarn: the game's end made no progress for " + seconds +
                              " seconds and was cut short; what it had not saved is lost.\n";
  }
  say_on_terminal_without_waiting(line);
  report_to_supervisor(display_lost ? kReportDisplayLost : kReportEndCut);
  end_process_now(kFailedRunStatus);
}

void watch_the_end() {
  while (::sem_wait(&end_begun) != 0 && errno == EINTR) {
  }
  // Counted in looks rather than read off a clock: a process stopped meanwhile (a debugger, a test's hold,
  // a suspended machine) made no progress, but its end was not stuck either.
  constexpr int64_t kLooks = std::chrono::milliseconds(kEndStall) / kLook;
  uint64_t last = progress();
  int64_t looks_without_progress = 0;
  while (!finished.load()) {
    std::this_thread::sleep_for(kLook);
    if (const uint64_t current = progress(); current != last) {
      last = current;
      looks_without_progress = 0;
    } else if (++looks_without_progress >= kLooks && !finished.load()) {
      cut_the_end();
    }
  }
}

}  // namespace

void start_end_watch(uint64_t (*save_steps)()) {
  save_steps_source.store(save_steps);
  if (watching.load() || ::sem_init(&end_begun, 0, 0) != 0) return;
  try {
    std::thread(watch_the_end).detach();
  } catch (const std::system_error&) {
    ::sem_destroy(&end_begun);
    return;  // without a thread to watch it, the end runs unwatched, as it would have without one
  }
  watching.store(true);
  // An end begun before the watch was there.
  if (end_cause.load() != 0) ::sem_post(&end_begun);
}

void begin_end(EndCause cause) {
  int none = 0;
  if (!end_cause.compare_exchange_strong(none, static_cast<int>(cause))) return;
  if (watching.load()) ::sem_post(&end_begun);
}

void mark_end_progress() { host_steps.fetch_add(1); }

void note_cartridge_saved() {
  cartridge_saved.store(true);
  mark_end_progress();
}

void note_game_saved(int status) {
  saved_status.store(status);
  mark_end_progress();
}

void end_watch_done() { finished.store(true); }

}  // namespace quarn::platform

// The player normally runs as two processes of one executable: this supervisor, which only waits, and a
// child that runs the game with its output going to the session log.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <sys/types.h>
#include <vector>

#include "platform/session_log.h"
#include "quarn/end_signals.h"

namespace quarn::platform {

// The signals that ask the player to end; the supervisor passes them on to its child.
using quarn::kEndSignals;

// Why a child did not end cleanly. `category` is one of the two fixed texts below.
struct ExitReport {
  std::string detail;
  std::string category;
};

inline constexpr const char* kCategoryUnexpectedExit = "unexpected exit";
inline constexpr const char* kCategorySignal = "process terminated by signal";

// The status of a run that failed in a way it has already told the user, on the terminal it was launched from
// (a cartridge that cannot be loaded, a display lost before the game could end by itself): no crash. A child
// that ends with it and said so on its report (one of kRunReports) makes the supervisor end with the same
// status and write no crash report.
inline constexpr int kFailedRunStatus = 2;

// From the wait status word of the child; nothing for a clean exit.
std::optional<ExitReport> classify_exit(int status);

// How to start the child: the program and its arguments, argv[0] first. The session log, as its standard
// output and error, and the supervision variables are added when it starts.
struct ChildCommand {
  std::string program;
  std::vector<std::string> arguments;
  // The player module the child loads first, when it reports on that load: a child that cannot load it,
  // or dies while loading it, is reported as such on this process's standard error.
  std::string module;
  // Whether this process's own standard output and error go to the terminal through the child's pipe to it
  // once the child has started (the supervisor's own, whose terminal may be a file on the user's disk: a
  // process that holds such a file open cannot end while the disk does not answer).
  bool streams_through_terminal_pipe = false;
};

// How a supervised child went: the log handed back, still open, when the child could not be started; else
// the status this process should end with (0, or 1 when the child could not load the player).
struct ChildRun {
  std::optional<SessionLog> handed_back;
  int status = 0;
  // Whether the supervisor's own steps after the child's end (the log's last lines and name, the crash
  // report) finished within their bound; one held by the disk is left to itself.
  bool steps_finished = true;
};

// Starts the child with its output in `log` and waits for it; then, when it failed, writes the crash report and
// shows the dialog, else finishes the log.
ChildRun run_supervised_child(const std::filesystem::path& user_dir, SessionLog log, ChildCommand command);

// The whole supervised run. Nothing: the supervisor could not be set up and this process must run the player
// itself; else the child has run (or its module was refused, or another player holds the user folder) and
// this process ends with that status. `argv` is
// this process's own command line; the child gets the same arguments after the program name.
// `module_build_id` is the build id the player module beside the executable must carry.
std::optional<int> run_supervisor(int argc, const char* const* argv, std::string_view module_build_id);

// The running executable as the kernel knows it (whatever the PATH or the working directory); without the
// kernel's process file system, the name this program was started by, made absolute. Nothing when neither
// tells.
std::optional<std::string> own_executable_path();
// The name a program was started by as a whole path (relative names from the working directory); nothing
// when that path does not lead to a file.
std::optional<std::string> path_of_started_name(const char* name);

// Pointers to the texts, ending with a null pointer, as exec-style calls take them.
std::vector<char*> c_string_vector(std::vector<std::string>& texts);

// Waits for a child to end, resuming an interrupted wait; its wait status, or nothing when waiting failed.
std::optional<int> wait_for_child(pid_t pid);

// While it lives, the ending signals that reach this process go on to the one child it is given, so that the
// child, and with it this process, ends as asked; a signal ignored when it began stays ignored. One at a time.
class EndSignalsPassedOn {
 public:
  // Holds the signals back until child_started, so that none arriving while the child starts is lost.
  EndSignalsPassedOn();
  ~EndSignalsPassedOn();
  EndSignalsPassedOn(const EndSignalsPassedOn&) = delete;
  EndSignalsPassedOn& operator=(const EndSignalsPassedOn&) = delete;

  void child_started(pid_t child);
  // Waits for the child to end, passing signals on until then, and reaps it; its wait status, or nothing
  // when waiting failed.
  std::optional<int> reap(pid_t child);
  // The same, for at most `bound` (counted in looks); nothing when it has not ended by then (it is then left
  // unreaped, and no signal is passed on to it any more).
  std::optional<int> reap_within(pid_t child, std::chrono::milliseconds bound);
  // The last signal passed on, 0 when none.
  int passed_on() const;

 private:
  sigset_t unblocked_{};
  std::array<struct sigaction, kEndSignals.size()> previous_{};
  std::array<bool, kEndSignals.size()> installed_{};
};

// How long the supervisor gives each of its own steps that may wait on a disk: the log's last lines and its
// name, the crash report, the lock that says a crash report is showing, the end of a child that said it let
// go. Counted in looks.
inline constexpr std::chrono::milliseconds kStepBound{5000};

// Runs `job` on a thread of its own (which keeps the ending signals off) and waits at most `bound` for it,
// counted in looks (a process stopped meanwhile is not counted as waiting): whether it finished. A job that
// did not, or that found no thread to run on, is left to itself: it owns everything it uses.
template <class Job>
bool finished_within(std::chrono::milliseconds bound, Job job) {
  constexpr std::chrono::milliseconds kLook{20};
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  try {
    std::thread([done, job = std::move(job)]() mutable {
      keep_end_signals_off_this_thread();
      job();
      std::lock_guard guard(done->mutex);
      done->done = true;
      done->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(done->mutex);
  for (auto waited = std::chrono::milliseconds(0); !done->done;) {
    if (waited >= bound) return false;
    if (done->changed.wait_for(lock, kLook) == std::cv_status::timeout) waited += kLook;
  }
  return true;
}

// Merges "NAME=value" entries into an environment block, each replacing an inherited one of the same name.
std::vector<std::string> environment_with(const char* const* inherited,
                                          const std::vector<std::string>& additions);

}  // namespace quarn::platform

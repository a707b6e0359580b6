// The player normally runs as two processes of one executable: this supervisor, which only waits, and a
// child that runs the game with its output going to the session log.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

  // The signal mask the child starts with: this thread's before the signals were held back, with the ending
  // signals as they were when this process began (mask_for_programs).
  const sigset_t& child_mask() const { return child_mask_; }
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
  sigset_t child_mask_{};
  std::array<struct sigaction, kEndSignals.size()> previous_{};
  std::array<bool, kEndSignals.size()> installed_{};
};

// Merges "NAME=value" entries into an environment block, each replacing an inherited one of the same name.
std::vector<std::string> environment_with(const char* const* inherited,
                                          const std::vector<std::string>& additions);

}  // namespace quarn::platform

// The player normally runs as two processes of one executable: this supervisor, which only waits, and a
// child that runs the game with its output going to the session log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/session_log.h"

namespace quarn::platform {

// Why a child did not end cleanly. `category` is one of the two fixed texts below.
struct ExitReport {
  std::string detail;
  std::string category;
};

inline constexpr const char* kCategoryUnexpectedExit = "unexpected exit";
inline constexpr const char* kCategorySignal = "process terminated by signal";

// From the wait status word of the child; nothing for a clean exit.
std::optional<ExitReport> classify_exit(int status);

// How to start the child: the program and its arguments, argv[0] first. The session log, as its standard
// output and error, and the supervision variables are added when it starts.
struct ChildCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Starts the child with its output in `log`, waits for it and, when it failed, writes the crash report and
// shows the dialog. Hands the log back, still open, only when the child could not be started.
std::optional<SessionLog> run_supervised_child(const std::filesystem::path& user_dir, SessionLog log,
                                               ChildCommand command);

// The whole supervised run. true: the supervisor could not be set up and this process must run the player
// itself; false: the child has run and this process should end with status 0. `argv` is this process's
// own command line; the child gets the same arguments after the program name.
bool run_supervisor(int argc, const char* const* argv);

// The running executable as the kernel knows it (whatever the PATH or the working directory); nothing when
// the kernel does not say.
std::optional<std::string> own_executable_path();

// Pointers to the texts, ending with a null pointer, as exec-style calls take them.
std::vector<char*> c_string_vector(std::vector<std::string>& texts);

// Waits for a child to end, resuming an interrupted wait; its wait status, or nothing when waiting failed.
std::optional<int> wait_for_child(pid_t pid);

// Merges "NAME=value" entries into an environment block, each replacing an inherited one of the same name.
std::vector<std::string> environment_with(const char* const* inherited,
                                          const std::vector<std::string>& additions);

}  // namespace quarn::platform

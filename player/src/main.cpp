// The process entry. Unless this is already the supervised child, the process becomes the supervisor of one
// (which starts this executable again); otherwise, or when supervision cannot be set up, it loads the player
// module that lies beside the executable and runs the player in this process.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/folder_lock.h"
#include "platform/player_module_check.h"
#include "platform/program_signals.h"
#include "platform/session_log.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"
#include "user_dir.h"

// The build id of the module this executable was built with (generated at build time).
extern const char* const kPlayerModuleBuildId;

namespace {

using namespace quarn::platform;

// Tells the supervisor, when it asked, how the module's load went. A module that failed closes the
// descriptor; one that loaded leaves it, named in the environment, to the player, which reports on it
// again as the run ends (and keeps it from the programs it starts).
void report_module_load(std::string_view outcome, bool loaded) {
  const char* fd_text = std::getenv(kModuleReportVariable);
  if (fd_text == nullptr) return;
  const int fd = std::atoi(fd_text);
  if (fd < 0) {
    ::unsetenv(kModuleReportVariable);
    return;
  }
  (void)write_all(fd, outcome);
  if (loaded) return;
  ::unsetenv(kModuleReportVariable);
  ::close(fd);
}

// The module is found through the executable's own path, never through the search path or the working
// directory. Its functions are bound when first called, as an executable's are: binding all of them, and
// those of every library it brings, at load would cost the start about a millisecond. Its libraries join the
// global scope, as an executable's would: a preloaded tool that wraps an SDL or GL function finds the real
// one with RTLD_NEXT.
int run_player_module(int argc, char** argv) {
  const std::optional<std::string> executable = own_executable_path();
  const std::string module = executable ? player_module_beside(*executable) : kPlayerModule;
  std::optional<std::string> failure;
  if (!executable) {
    failure = "the executable's own path is unknown";
  } else {
    failure = check_player_module(module, kPlayerModuleBuildId);
  }
  void* entry = nullptr;
  if (!failure) {
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle != nullptr) entry = ::dlsym(handle, kPlayerEntry);
    if (entry == nullptr) {
      const char* error = ::dlerror();
      failure = error != nullptr ? error : "unknown error";
    }
  }
  if (failure) {
    report_module_load(*failure, false);
    (void)write_all(STDERR_FILENO, module_failure_line(module, *failure));
    return 1;
  }
  report_module_load(kModuleLoaded, true);
  return reinterpret_cast<int (*)(int, char**)>(entry)(argc, argv);
}

void note_broken_pipe(int) {}

// A write to a connection whose other end is gone (the X server's, the terminal's, a pipe's) fails with
// EPIPE and is answered as any failed write is (on the display's connection: the lost display's path),
// instead of ending the process. Caught rather than ignored, so that the programs a run starts get the
// usual disposition back; one ignored when the process started stays ignored.
void catch_broken_pipes() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = note_broken_pipe;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The supervisor forks its keeper (platform/supervisor.cpp), which starts threads of its own; in a process the
// ThreadSanitizer runtime counts as having threads already (a preloaded tool's, its own), the runtime would
// end such a child. The keeper takes no lock another thread may hold at the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

int main(int argc, char** argv) {
  // What the programs this process starts are given back, whatever it changes below.
  note_signals_at_start();
  // Past a file-size limit a write fails and is reported as any failed write, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  catch_broken_pipes();
  if (std::getenv("QUARN_SUPERVISED") == nullptr) {
    hand_terminal_to_child();
    if (std::optional<int> status = run_supervisor(argc, argv, kPlayerModuleBuildId)) return *status;
    close_terminal_copy();  // this process runs the player: its own standard error is the terminal
    keep_folder_lock_for_player();  // and the folder's lock it took is the player's
    quarn::hand_no_folder_said_to_player();  // as is what it said of the folder
  }
  return run_player_module(argc, argv);
}

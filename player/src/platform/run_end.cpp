#include "platform/run_end.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/supervisor.h"
#include "platform/folder_lock.h"
#include "platform/player_module_check.h"
#include "platform/save_file.h"
#include "platform/terminal.h"

namespace quarn::platform {
namespace {

// How long an end waits for the removal of its unfinished saves: the disk may never answer.
constexpr std::chrono::milliseconds kRemovalBound{1000};

std::atomic<int> window_connection{-1};

}  // namespace

void note_window_connection(int fd) { window_connection.store(fd); }

void let_go_of_the_run(int status) {
  release_user_folder();
  report_to_supervisor(std::string(kReportLetGo) + std::to_string(status) + "\n");
}

void end_process_now(int status) {
  (void)finished_within(kRemovalBound, remove_unfinished_saves);
  let_go_of_the_run(status);
  // Never waits: the server sees the connection end and takes the window away.
  if (const int fd = window_connection.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  std::_Exit(status);
}

}  // namespace quarn::platform

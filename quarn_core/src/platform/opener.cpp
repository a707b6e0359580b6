/*
 * Hands a path to xdg-open in a new process and returns the spawn error text, or nothing once the
 * process has started, without waiting for it to finish.
 */
#include "quarn/platform/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace quarn::platform {

std::optional<std::string> open_with_desktop(const std::string& path) {
  std::string program = "xdg-open";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ); error != 0) {
    return std::string(std::strerror(error));
  }
  // A detached thread reaps the child so it does not linger as a zombie, and it calls waitpid
  // again whenever a signal interrupts it.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace quarn::platform

#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/session_log.h"

namespace quarn::platform {

namespace {

// Above the descriptors the supervisor gives its child on purpose (output, error, the load report).
constexpr int kLowestTerminalFd = 10;

int& claimed_terminal() {
  static int fd = -1;
  return fd;
}

}  // namespace

void hand_terminal_to_child() {
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD, kLowestTerminalFd);
  if (fd >= 0) ::setenv(kTerminalFdVariable, std::to_string(fd).c_str(), 1);
}

void claim_terminal() {
  const char* text = std::getenv(kTerminalFdVariable);
  if (text == nullptr) return;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || number < kLowestTerminalFd || number > 1 << 20) return;
  const int fd = static_cast<int>(number);
  if (std::getenv("QUARN_SUPERVISED") == nullptr) {
    // The process that meant to supervise runs the player itself: its own standard error is the terminal, and
    // the copy it made goes, so that the programs the game starts do not inherit it.
    struct stat copy, own;
    if (::fstat(fd, &copy) == 0 && ::fstat(STDERR_FILENO, &own) == 0 && copy.st_dev == own.st_dev &&
        copy.st_ino == own.st_ino) {
      ::close(fd);
    }
    return;
  }
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
  claimed_terminal() = fd;
}

void say_on_terminal(std::string_view line) {
  (void)write_all(STDERR_FILENO, line);
  if (claimed_terminal() >= 0) (void)write_all(claimed_terminal(), line);
}

}  // namespace quarn::platform

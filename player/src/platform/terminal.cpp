#include "platform/terminal.h"

#include <fcntl.h>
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

// The supervisor's copy of its standard error for its child.
int& terminal_copy() {
  static int fd = -1;
  return fd;
}

}  // namespace

void hand_terminal_to_child() {
  ::unsetenv(kTerminalFdVariable);  // one inherited from elsewhere names nothing of this process's
  if (terminal_copy() < 0) terminal_copy() = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, kLowestTerminalFd);
}

int terminal_for_child() { return terminal_copy(); }

void close_terminal_copy() {
  if (terminal_copy() >= 0) ::close(terminal_copy());
  terminal_copy() = -1;
}

void claim_terminal() {
  const char* text = std::getenv(kTerminalFdVariable);
  const bool supervised = std::getenv("QUARN_SUPERVISED") != nullptr;
  long number = -1;
  if (text != nullptr) {
    char* end = nullptr;
    number = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') number = -1;
  }
  // What the game starts (the folder opener, a game of its own) is no supervised child of this supervisor.
  ::unsetenv(kTerminalFdVariable);
  ::unsetenv("QUARN_SUPERVISED");
  if (!supervised || number < kLowestTerminalFd || number > 1 << 20) return;
  const int fd = static_cast<int>(number);
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
  claimed_terminal() = fd;
}

void say_on_terminal(std::string_view line) {
  (void)write_all(STDERR_FILENO, line);
  if (claimed_terminal() >= 0) (void)write_all(claimed_terminal(), line);
}

}  // namespace quarn::platform

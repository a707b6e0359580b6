#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/player_module_check.h"
#include "platform/session_log.h"
#include "platform/supervisor.h"

namespace quarn::platform {

namespace {

// Above the descriptors the supervisor gives its child on purpose (output, error, the load report).
constexpr int kLowestTerminalFd = 10;

int& claimed_terminal() {
  static int fd = -1;
  return fd;
}

// The descriptor on which a supervised child reports to its supervisor.
int& claimed_report() {
  static int fd = -1;
  return fd;
}

// The supervisor's ends of its child's pipe to the terminal.
int& terminal_copy() {
  static int fd = -1;
  return fd;
}
int& terminal_reader() {
  static int fd = -1;
  return fd;
}

}  // namespace

void hand_terminal_to_child() {
  ::unsetenv(kTerminalFdVariable);  // one inherited from elsewhere names nothing of this process's
  if (terminal_copy() >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  // A full pipe refuses a line at once rather than holding its writer.
  terminal_copy() = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kLowestTerminalFd);
  ::close(ends[1]);
  if (terminal_copy() < 0 || ::fcntl(terminal_copy(), F_SETFL, O_NONBLOCK) != 0) {
    if (terminal_copy() >= 0) ::close(terminal_copy());
    terminal_copy() = -1;
    ::close(ends[0]);
    return;
  }
  terminal_reader() = ends[0];
}

int terminal_for_child() { return terminal_copy(); }

std::array<int, 2> terminal_ends() { return {terminal_copy(), terminal_reader()}; }

int take_terminal_reader() { return std::exchange(terminal_reader(), -1); }

void close_terminal_copy() {
  if (terminal_copy() >= 0) ::close(terminal_copy());
  terminal_copy() = -1;
  if (terminal_reader() >= 0) ::close(terminal_reader());
  terminal_reader() = -1;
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
  const char* report_text = std::getenv(kModuleReportVariable);
  const int report = report_text != nullptr && supervised ? std::atoi(report_text) : -1;
  // What the game starts (the folder opener, a game of its own) is no supervised child of this supervisor.
  for (const char* name : {kTerminalFdVariable, kModuleReportVariable, "QUARN_SUPERVISED", "QUARN_SESSION_LOG"}) {
    ::unsetenv(name);
  }
  if (report >= 0 && ::fcntl(report, F_SETFD, FD_CLOEXEC) == 0) claimed_report() = report;
  if (!supervised || number < kLowestTerminalFd || number > 1 << 20) return;
  const int fd = static_cast<int>(number);
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
  claimed_terminal() = fd;
}

void report_to_supervisor(std::string_view what) {
  if (claimed_report() < 0) return;
  std::string line = "\n";
  line.append(what);
  (void)write_all(claimed_report(), line);
}

std::vector<std::string> environment_without_own_names(const char* const* inherited) {
  std::vector<std::string> environment;
  for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("QUARN_")) environment.emplace_back(*entry);
  }
  return environment;
}

void say_on_terminal(std::string_view line) {
  (void)write_all(STDERR_FILENO, line);
  if (claimed_terminal() >= 0) (void)write_all(claimed_terminal(), line);
}

void say_on_terminal_without_waiting(std::string_view line) {
  constexpr std::chrono::milliseconds kBound{1000};
  (void)finished_within(kBound, [text = std::string(line)] { say_on_terminal(text); });
}

}  // namespace quarn::platform

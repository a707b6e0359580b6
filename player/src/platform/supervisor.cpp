#include "platform/supervisor.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/crash_report.h"
#include "user_dir.h"

extern char** environ;

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

std::string signal_suffix(int signal) {
  switch (signal) {
    case 4: return " (SIGILL)";
    case 6: return " (SIGABRT)";
    case 8: return " (SIGFPE)";
    case 11: return " (SIGSEGV)";
    default: return "";
  }
}

// Starts the child with `out` and `err` as its standard output and error; its process id, or nothing.
std::optional<pid_t> start_child(ChildCommand& command, int out, int err, std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  std::optional<pid_t> started;
  if (::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO) == 0) {
    std::vector<char*> argv = c_string_vector(command.arguments);
    std::vector<char*> envp = c_string_vector(environment);
    pid_t pid;
    if (::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      started = pid;
    }
  }
  ::posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace

std::optional<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::optional<ExitReport> classify_exit(int status) {
  if (status == 0) return std::nullopt;
  const int signal = status & 0x7F;
  if (signal != 0 && signal != 0x7F) {
    return ExitReport{"signal " + std::to_string(signal) + signal_suffix(signal), kCategorySignal};
  }
  const int code = signal == 0 ? (status >> 8) & 0xFF : -1;
  return ExitReport{"exit code " + std::to_string(code), kCategoryUnexpectedExit};
}

std::vector<char*> c_string_vector(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<int> wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

std::vector<std::string> environment_with(const char* const* inherited, const std::vector<std::string>& additions) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> environment;
  for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const std::string& added) { return name_of(added) == name_of(text); });
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), additions.begin(), additions.end());
  return environment;
}

std::optional<SessionLog> run_supervised_child(const fs::path& user_dir, SessionLog log, ChildCommand command) {
  // Both streams share the log's one file position, so the child's lines land in the order written.
  const int out = ::fcntl(log.fd(), F_DUPFD_CLOEXEC, 3);
  const int err = out < 0 ? -1 : ::fcntl(log.fd(), F_DUPFD_CLOEXEC, 3);
  if (err < 0) {
    if (out >= 0) ::close(out);
    return log;
  }
  std::vector<std::string> environment =
      environment_with(environ, {"QUARN_SUPERVISED=1", "QUARN_SESSION_LOG=" + log.temporary_path().string()});
  const std::optional<pid_t> child = start_child(command, out, err, environment);
  ::close(out);
  ::close(err);
  if (!child) return log;

  const std::optional<int> status = wait_for_child(*child);
  const std::optional<ExitReport> report = status ? classify_exit(*status) : std::nullopt;
  if (report) {
    report_crash(user_dir, std::move(log), *child, *report);
  } else {
    finish_session_log(std::move(log));
  }
  return std::nullopt;
}

bool run_supervisor(int argc, const char* const* argv) {
  const fs::path user_dir = user_data_dir();
  Fallible<SessionLog> log = open_session_log(user_dir, "native_player");
  if (!log) return true;
  const std::optional<std::string> program = own_executable_path();
  if (!program) return true;  // the log closes with its header only

  ChildCommand command{*program, {*program}};
  for (int i = 1; i < argc; ++i) command.arguments.emplace_back(argv[i]);
  // A log handed back means the child never started: it closes here and this process runs the player.
  return run_supervised_child(user_dir, std::move(*log.value), std::move(command)).has_value();
}

}  // namespace quarn::platform

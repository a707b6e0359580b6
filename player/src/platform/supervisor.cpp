#include "platform/supervisor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/crash_report.h"
#include "platform/error_dialog.h"
#include "platform/output_relay.h"
#include "platform/folder_lock.h"
#include "platform/player_module_check.h"
#include "platform/process_start.h"
#include "platform/program_signals.h"
#include "platform/terminal.h"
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

// The descriptor on which the child reports the module's load.
constexpr int kReportFd = 3;
// How often the supervisor looks at what it waits for (a child's end, a pipe), and counts its waits in.
constexpr std::chrono::milliseconds kLook{20};
// The keeper's waits: it finishes each step whenever the disk answers, however late.
constexpr std::chrono::hours kNoBound{24 * 365};

// The child while it runs, for the handler that passes the ending signals on; and the last signal passed on.
std::atomic<pid_t> running_child{0};
std::atomic<int> passed_on_signal{0};
// An ending signal that came while no child ran: it is raised again, for the disposition it would have met,
// when the signals stop being passed on.
std::atomic<int> signal_without_child{0};

void pass_signal_on(int signal) {
  const int saved = errno;
  if (const pid_t child = running_child.load(); child > 0) {
    passed_on_signal.store(signal);
    ::kill(child, signal);
  } else {
    signal_without_child.store(signal);
  }
  errno = saved;
}

// The child's descriptors above its standard streams: the load report, and, above the numbers the player's
// own start takes (where it looks for them), its copy of the way to the terminal and the folder's lock.
constexpr int kChildTerminalFd = 10;
constexpr int kChildLockFd = 11;

// Starts the child with `out` and `err` as its standard output and error, the other descriptors given (-1:
// none) under the numbers above and nothing else of this process's, and the signals as this process began
// with them; its process id, or nothing.
std::optional<pid_t> start_child(ChildCommand& command, int out, int err, int report, int terminal, int lock,
                                 std::vector<std::string>& environment) {
  std::vector<int> given(kChildLockFd + 1, -1);
  given[STDIN_FILENO] = STDIN_FILENO;
  given[STDOUT_FILENO] = out;
  given[STDERR_FILENO] = err;
  given[kReportFd] = report;
  given[kChildTerminalFd] = terminal;
  given[kChildLockFd] = lock;
  const Started started = start_program(command.program, command.arguments, environment, given);
  if (started.pid < 0) return std::nullopt;
  return started.pid;
}

}  // namespace

std::optional<std::string> path_of_started_name(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string path = resolved;
  std::free(resolved);
  return path;
}

std::optional<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // The kernel keeps the name the program was started by, whatever is mounted.
    if (n < 0) return path_of_started_name(reinterpret_cast<const char*>(::getauxval(AT_EXECFN)));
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

EndSignalsPassedOn::EndSignalsPassedOn() {
  passed_on_signal.store(0);
  signal_without_child.store(0);
  sigset_t ending;
  ::sigemptyset(&ending);
  for (int signal : kEndSignals) ::sigaddset(&ending, signal);
  // Held back until the child's id is known, so that none arriving during the start is lost.
  ::pthread_sigmask(SIG_BLOCK, &ending, &unblocked_);
  struct sigaction action {};
  action.sa_handler = pass_signal_on;
  // Not restarted: the waits (each retried on EINTR) return to their callers when a signal arrives, so a
  // run-time that defers handlers to its next library call (a sanitizer's) still runs this one.
  action.sa_flags = 0;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    struct sigaction current {};
    ::sigaction(kEndSignals[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    ::sigaction(kEndSignals[i], &action, &previous_[i]);
    installed_[i] = true;
  }
}

void EndSignalsPassedOn::child_started(pid_t child) {
  running_child.store(child);
  ::pthread_sigmask(SIG_SETMASK, &unblocked_, nullptr);
}

std::optional<int> EndSignalsPassedOn::reap(pid_t child) {
  // Waits until the child has ended, leaving it unreaped: until then its id goes to no other process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  running_child.store(0);
  return wait_for_child(child);
}

std::optional<int> EndSignalsPassedOn::reap_within(pid_t child, std::chrono::milliseconds bound) {
  for (auto waited = std::chrono::milliseconds(0); waited < bound; waited += kLook) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      return reap(child);
    }
    std::this_thread::sleep_for(kLook);
  }
  running_child.store(0);
  return std::nullopt;
}

int EndSignalsPassedOn::passed_on() const { return passed_on_signal.load(); }

EndSignalsPassedOn::~EndSignalsPassedOn() {
  // Held back while the dispositions go back, so that a signal pending now (one that came while the child
  // was being started, when that failed) meets the disposition from before, not the pass-on with no child.
  sigset_t ending;
  ::sigemptyset(&ending);
  for (int signal : kEndSignals) ::sigaddset(&ending, signal);
  ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  running_child.store(0);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kEndSignals[i], &previous_[i], nullptr);
  }
  if (const int signal = signal_without_child.exchange(0); signal != 0) ::raise(signal);
  ::pthread_sigmask(SIG_SETMASK, &unblocked_, nullptr);
}

namespace {

// How a started child ended.
struct ChildEnd {
  pid_t pid = 0;
  std::optional<int> status;  // its wait status; nothing when waiting for it failed
  int passed_on_signal = 0;   // the last ending signal passed on to it, 0 when none
  // What it said of loading the player module ("ok", or why not; empty when it died first); nothing when it
  // was not asked to say.
  std::optional<std::string> load_report;
};

// The wait status of a child whose main thread has ended while a thread of it is still held in the kernel
// (a page it wrote that goes back to a disk that does not answer keeps a process from ending): the kernel
// keeps it with the main thread. Nothing while the main thread runs.
std::optional<int> status_of_ended_main_thread(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // The state is the stat's third field, the exit status its 52nd.
  for (int number = 3; fields >> field; ++number) {
    if (number == 3 && field != "Z") return std::nullopt;
    if (number == 52) return std::atoi(field.c_str());
  }
  return std::nullopt;
}

// What the child said on its report descriptor: read until the child closes it (by ending), or says it let go
// of the run (a thread of it held by a disk may keep it from ending for long). The status it said it ends
// with, when it did. A child whose main thread ended and that still has not gone kStepBound later (in looks)
// is not waited for any longer: its wait status goes to `ended_held`.
std::optional<int> read_reports(int fd, std::string& text, pid_t child, std::optional<int>& ended_held) {
  const std::string marker = std::string("\n") + kReportLetGo;
  char buffer[512];
  auto waited_since_ended = std::chrono::milliseconds(0);
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(kLook.count()));
    if (polled < 0 && errno != EINTR) return std::nullopt;
    if (polled == 0) {
      if (const std::optional<int> status = status_of_ended_main_thread(child)) {
        waited_since_ended += kLook;
        if (waited_since_ended >= kStepBound) {
          ended_held = status;
          return std::nullopt;
        }
      }
    }
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    const std::size_t line_end = text.find('\n', at + 1);
    if (line_end == std::string::npos) continue;
    const std::string status = text.substr(at + marker.size(), line_end - at - marker.size());
    text.erase(at);
    return std::atoi(status.c_str());
  }
}

// Starts the child with `out` as its standard output and error and waits until it has ended and is reaped
// (or, once it let go, for at most kStepBound), passing the ending signals on to it meanwhile. Nothing when it
// could not be started.
std::optional<ChildEnd> run_child(int out, const SessionLog& log, ChildCommand& command,
                                  const std::function<void()>& started) {
  int report[2] = {-1, -1};
  if (!command.module.empty() && ::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> additions = {"QUARN_SUPERVISED=1", "QUARN_SESSION_LOG=" + log.temporary_path().string()};
  if (report[1] >= 0) additions.push_back(std::string(kModuleReportVariable) + "=" + std::to_string(kReportFd));
  const int terminal = terminal_for_child();
  if (terminal >= 0) additions.push_back(std::string(kTerminalFdVariable) + "=" + std::to_string(kChildTerminalFd));
  const int lock = folder_lock_for_child();
  if (lock >= 0) additions.push_back(std::string(kFolderLockFdVariable) + "=" + std::to_string(kChildLockFd));
  std::vector<std::string> environment = environment_with(environ, additions);
  // Only while the child runs: once it is reaped, an ending signal ends the supervisor and its dialog.
  EndSignalsPassedOn signals;
  // Both streams are the one pipe, so the child's lines land in the order written.
  const std::optional<pid_t> child =
      start_child(command, out, out, report[1], terminal, lock, environment);
  if (report[1] >= 0) ::close(report[1]);
  if (!child) {
    if (report[0] >= 0) ::close(report[0]);
    return std::nullopt;
  }
  signals.child_started(*child);
  started();
  ChildEnd end;
  end.pid = *child;
  std::optional<int> let_go;
  std::optional<int> ended_held;
  // The child says "ok" once the module is loaded, or why it could not load it; nothing when it died first.
  if (report[0] >= 0) {
    end.load_report.emplace();
    let_go = read_reports(report[0], *end.load_report, *child, ended_held);
    ::close(report[0]);
  }
  if (ended_held) {
    end.status = signals.reap_within(*child, std::chrono::milliseconds(0));
    if (!end.status) end.status = *ended_held;
  } else if (let_go) {
    end.status = signals.reap_within(*child, kStepBound);
    if (!end.status) end.status = (*let_go & 0xFF) << 8;  // as the exit it said it makes
  } else {
    end.status = signals.reap(*child);
  }
  end.passed_on_signal = signals.passed_on();
  return end;
}

// How the child's end is answered: the status this process ends with, the report of a crash, and the line
// that names a player module that did not load.
struct ChildAnswer {
  int status = 0;
  std::optional<ExitReport> exit_report;
  std::string module_line;
};

// What to say and do about how the child ended: a player module that did not load is named on the terminal, a
// crash gets its report and the dialog, anything else finishes the log.
ChildAnswer answer_child_end(const std::string& module, ChildEnd end) {
  // A child that a passed-on signal ended before it could save ended as asked: that is no crash.
  const bool ended_as_asked = end.status && WIFSIGNALED(*end.status) && WTERMSIG(*end.status) == end.passed_on_signal;
  // The first line of the child's report is the module's load; the run's own reports follow, a line each.
  std::vector<std::string> said;
  if (end.load_report) {
    const size_t first_end = end.load_report->find('\n');
    for (size_t start = first_end; start != std::string::npos;) {
      const size_t next = end.load_report->find('\n', start + 1);
      said.push_back(end.load_report->substr(start + 1, next == std::string::npos ? next : next - start - 1));
      start = next;
    }
    end.load_report->resize(std::min(first_end, end.load_report->size()));
  }
  // A failed run is one the child said it failed, and ended as such: an exit status alone may mean a crash.
  const bool failed_as_said =
      end.status && WIFEXITED(*end.status) && WEXITSTATUS(*end.status) == kFailedRunStatus &&
      std::any_of(std::begin(kRunReports), std::end(kRunReports),
                  [&said](const char* report) { return std::find(said.begin(), said.end(), report) != said.end(); });
  ChildAnswer answer;
  answer.status = failed_as_said ? kFailedRunStatus : 0;
  answer.exit_report = end.status && !ended_as_asked && !failed_as_said ? classify_exit(*end.status) : std::nullopt;
  if (end.load_report && *end.load_report != kModuleLoaded && !ended_as_asked) {
    const std::string reason = !end.load_report->empty() ? *end.load_report
                               : answer.exit_report     ? "it died while loading (" + answer.exit_report->detail + ")"
                                                        : "it ended while loading";
    answer.module_line = module_failure_line(module, reason);
    answer.status = 1;
  }
  return answer;
}

// Reads from `fd` until `stop` ends what was read or the input ends, for at most `left` in looks, which it
// takes the looks it spent from: whether `stop` came.
bool read_until(int fd, char stop, std::string& text, std::chrono::milliseconds& left) {
  while (text.find(stop) == std::string::npos) {
    if (left <= std::chrono::milliseconds(0)) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(kLook.count()));
    if (polled < 0 && errno != EINTR) return false;
    if (polled == 0) left -= kLook;
    if (polled <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The keeper answers in records, each ended by a NUL, which no path holds, so no answer can be taken for
// another: first the path the dialog is to name, then kStepsDone once its last step is done.
constexpr char kAnswerEnd = '\0';
constexpr std::string_view kStepsDone = "steps done";

// The keeper's next answer on `fd`, after what `pending` holds already (the rest of an earlier read), read
// within the looks `left`; nothing when it did not come (the keeper is held, or ended).
std::optional<std::string> next_answer(int fd, std::string& pending, std::chrono::milliseconds& left) {
  if (!read_until(fd, kAnswerEnd, pending, left)) return std::nullopt;
  const std::size_t end = pending.find(kAnswerEnd);
  std::string answer = pending.substr(0, end);
  pending.erase(0, end + 1);
  return answer;
}

// The supervisor's keeper: a process of its own, forked before the child starts, that does every step of the
// supervisor that touches the user's disk (the log's writing, its last lines and its name, the crash report,
// the lock that says it shows, the copy to the terminal), so that the supervisor itself holds nothing there
// and ends within its bound whatever the disk does. The keeper finishes each step once the disk answers, and
// ends then. It is told how the child ended (a line: whether it crashed, the detail, the category and the
// child's id), answers with the path the dialog is to name, and once the supervisor has gone (or shown its
// dialog), and what came for the terminal is on it, answers kStepsDone and ends.
[[noreturn]] void keep_the_disk_steps(OutputRelay& relay, SessionLog log, const fs::path& user_dir, int told,
                                      int answers) {
  // An ending signal is the game's to answer; the steps here finish all the same.
  for (int signal : kEndSignals) ::signal(signal, SIG_IGN);
  relay.start();
  std::chrono::milliseconds unbounded = kNoBound;
  std::string line;
  const bool ended = read_until(told, '\n', line, unbounded);
  relay.child_ended();
  if (!ended) std::_Exit(0);  // no child ran: the supervisor runs the player itself, with the log
  line.resize(line.find('\n'));
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  fields.resize(4);
  const fs::path temporary = log.temporary_path();
  std::optional<CrashReportShowing> showing;
  fs::path shown = temporary;
  // Everything the child wrote reaches the log before the log is finished or copied into the report.
  if (relay.wait_written(kNoBound)) {
    // A keeper in place of one that ended early has the log its writer opened again.
    if (log.fd() < 0) log = SessionLog(log.temporary_path(), log.final_path(), relay.log_fd());
    if (fields[0] == "crash") {
      shown = file_crash_report(user_dir, std::move(log), static_cast<pid_t>(std::atol(fields[3].c_str())),
                                ExitReport{fields[1], fields[2]});
    } else {
      (void)finish_session_log(std::move(log));
    }
  }
  // A launch meanwhile finds the folder still held, and is told why.
  if (fields[0] == "crash") showing.emplace(user_dir);
  (void)write_all(answers, shown.string() + kAnswerEnd);
  // The dialog has closed, or the supervisor has gone.
  std::string rest;
  (void)read_until(told, '\n', rest, unbounded);
  showing.reset();
  if (relay.wait_terminal_written(kNoBound)) (void)write_all(answers, std::string(kStepsDone) + kAnswerEnd);
  std::_Exit(0);
}

// The line with which a keeper started in place of one that ended early begins its part of the log.
constexpr const char* kKeeperGoneLine =
    "[quarn] The session log's keeper ended early; what the game wrote just before this line may be lost.\n";

// Opens the log for a keeper in place of one that ended early, and says there, on a line of its own, where
// output may have been lost; -1 when it cannot be opened.
int open_log_again(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string line = kKeeperGoneLine;
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    const int reading = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (reading >= 0 && ::pread(reading, &last, 1, info.st_size - 1) != 1) last = '\n';
    if (reading >= 0) ::close(reading);
  }
  if (last != '\n') line.insert(line.begin(), '\n');
  (void)write_all(fd, line);
  return fd;
}

// This process's ends of a keeper's two pipes: what it is told, and what it answers (which ends when it does).
struct KeeperEnds {
  int told = -1;
  int answers = -1;
};

// Starts a keeper, through a process that ends at once, so that it is no child of this process: the child is
// this process's only one, and a keeper is never left to it to reap. One `in_place` of a keeper that ended
// early opens the log again (its disk may not answer: that is the new keeper's wait) and says there where
// output was lost; without the log it reads the output all the same, so that the game never waits on it.
// Nothing when it could not be started.
std::optional<KeeperEnds> start_keeper(OutputRelay& relay, SessionLog& log, const fs::path& user_dir, bool in_place) {
  int told[2] = {-1, -1}, answers[2] = {-1, -1};
  if (::pipe2(told, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    ::close(told[0]);
    ::close(told[1]);
    return std::nullopt;
  }
  // Its standard streams, its two pipes, the output's pipe, the log and the way to the terminal: not the user
  // folder's lock (the supervisor holds it for the run, and a keeper that waits on a disk would hold it on),
  // nor this process's ends of the pipes to another keeper or to the child.
  std::vector<int> kept = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, told[0], answers[1], log.fd()};
  for (const int fd : relay.descriptors()) kept.push_back(fd);
  for (const int fd : terminal_ends()) kept.push_back(fd);
  const pid_t starter = fork_keeping(kept);
  if (starter == 0) {
    if (fork_keeping(kept) != 0) std::_Exit(0);
    if (in_place) {
      // The way to the terminal went with the keeper that copied it: this one's own standard error is that
      // pipe, and must not be copied into itself.
      if (const int reader = take_terminal_reader(); reader >= 0) ::close(reader);
      relay.open_log_first([path = log.temporary_path()] { return open_log_again(path); });
    }
    keep_the_disk_steps(relay, std::move(log), user_dir, told[0], answers[1]);
  }
  ::close(told[0]);
  ::close(answers[1]);
  const std::optional<int> starter_end = starter > 0 ? wait_for_child(starter) : std::nullopt;
  if (!starter_end || *starter_end != 0) {
    ::close(told[1]);
    ::close(answers[0]);
    return std::nullopt;
  }
  return KeeperEnds{told[1], answers[0]};
}

// While the child runs, watches the keeper: one that ends early (killed, out of memory) is followed by one in
// its place, which goes on reading the child's output, so that a game that writes more than the pipe holds
// never waits on it. Stopped (and joined) once the child has ended; the keeper in place then is the one to
// tell.
class KeeperWatch {
 public:
  KeeperWatch(OutputRelay& relay, SessionLog& log, const fs::path& user_dir, KeeperEnds keeper)
      : relay_(relay), log_(log), user_dir_(user_dir), keeper_(keeper) {}
  ~KeeperWatch() { (void)stop(); }
  KeeperWatch(const KeeperWatch&) = delete;
  KeeperWatch& operator=(const KeeperWatch&) = delete;

  void start() {
    try {
      thread_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      // Unwatched, as before a keeper could be replaced.
    }
  }
  // The child has ended: the watch stops, and the keeper in place is handed over.
  KeeperEnds stop() {
    {
      std::lock_guard guard(mutex_);
      child_running_ = false;
    }
    if (thread_.joinable()) thread_.join();
    return keeper_;
  }

 private:
  void watch() {
    keep_end_signals_off_this_thread();
    for (;;) {
      int answers;
      {
        std::lock_guard guard(mutex_);
        if (!child_running_) return;
        answers = keeper_.answers;
      }
      // A keeper says nothing while the child runs: its end of the pipe closes only when it ends.
      pollfd gone{answers, POLLIN, 0};
      if (::poll(&gone, 1, static_cast<int>(kLook.count())) <= 0) continue;
      std::lock_guard guard(mutex_);
      if (!child_running_) return;
      const std::optional<KeeperEnds> next = start_keeper(relay_, log_, user_dir_, true);
      if (!next) return;  // none can be started: the output waits in the pipe, as it would have
      ::close(keeper_.told);
      ::close(keeper_.answers);
      keeper_ = *next;
    }
  }

  OutputRelay& relay_;
  SessionLog& log_;
  const fs::path& user_dir_;
  std::mutex mutex_;
  bool child_running_ = true;
  KeeperEnds keeper_;
  std::thread thread_;
};

}  // namespace

ChildRun run_supervised_child(const fs::path& user_dir, SessionLog log, ChildCommand command) {
  OutputRelay relay(log.fd());
  if (!relay.ok()) return {std::move(log), 0};
  const std::optional<KeeperEnds> first_keeper = start_keeper(relay, log, user_dir, false);
  if (!first_keeper) return {std::move(log), 0};
  KeeperWatch keeper_watch(relay, log, user_dir, *first_keeper);
  // From here on this process holds nothing on the user's disk: the log is the keeper's, and (when asked)
  // this process's own streams go to the terminal through the child's pipe to it, which the keeper copies.
  const int pipe_to_terminal = command.streams_through_terminal_pipe ? terminal_for_child() : -1;
  int streams_before[2] = {-1, -1};
  if (pipe_to_terminal >= 0) {
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      streams_before[stream - 1] = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
      ::dup2(pipe_to_terminal, stream);
    }
  }
  const auto let_go_of_streams = [&](bool restore) {
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      const int before = std::exchange(streams_before[stream - 1], -1);
      if (before < 0) continue;
      if (restore) ::dup2(before, stream);
      ::close(before);
    }
  };
  // Closed once the child runs, while the disk still answers (a close waits for it); handed back open when
  // the child does not start.
  std::optional<ChildEnd> end = run_child(relay.child_end(), log, command, [&] {
    log.close();
    let_go_of_streams(false);
    keeper_watch.start();
  });
  const KeeperEnds keeper = keeper_watch.stop();
  const int told[2] = {-1, keeper.told};
  const int answers[2] = {keeper.answers, -1};
  if (!end) {
    let_go_of_streams(true);
    ::close(told[1]);
    ::close(answers[0]);
    return {std::move(log), 0};
  }
  relay.hand_over();
  const ChildAnswer answer = answer_child_end(command.module, std::move(*end));
  if (!answer.module_line.empty()) {
    const int terminal = terminal_for_child();
    (void)write_all(terminal >= 0 ? terminal : STDERR_FILENO, answer.module_line);
  }
  // What this process said for the terminal is in the pipe: its copy of the pipe goes, so that the keeper's
  // copy ends once the child's has gone too.
  close_terminal_copy();
  const std::string told_line = answer.exit_report ? "crash\t" + answer.exit_report->detail + "\t" +
                                                         answer.exit_report->category + "\t" +
                                                         std::to_string(end->pid) + "\n"
                                                   : std::string("clean\t\t\t\n");
  // The dialog's program is looked for while the keeper writes the report: a folder of PATH that does not
  // answer is passed by within the same bound.
  if (answer.exit_report) look_for_dialog_programs();
  (void)write_all(told[1], told_line);
  // One bound for the keeper's steps: the log's last lines and name, the report, then (once the dialog has
  // closed, which it waits for) the lock's end and the terminal's copy. Counted in looks, the dialog's time aside.
  std::chrono::milliseconds left = kStepBound;
  std::string pending;
  const std::optional<std::string> named = next_answer(answers[0], pending, left);
  // Until the keeper has named the report, its name is not known: the dialog names the folder it goes into
  // (the log's temporary name goes once the keeper has finished it).
  const fs::path shown = named ? fs::path(*named) : log.temporary_path().parent_path();
  if (answer.exit_report) show_error_dialog("szorbix", answer.exit_report->category, shown.string());
  ::close(told[1]);
  if (pipe_to_terminal >= 0) {
    // The last of this process's ways to the terminal: its copy there ends once the child's has gone too.
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      if (nothing >= 0) ::dup2(nothing, stream);
    }
    if (nothing >= 0) ::close(nothing);
  }
  const bool all_done = named && next_answer(answers[0], pending, left) == kStepsDone;
  ::close(answers[0]);
  return {std::nullopt, answer.status, all_done};
}

std::optional<int> run_supervisor(int argc, const char* const* argv, std::string_view module_build_id) {
  const fs::path user_dir = user_data_dir();
  // One player per user folder: checked before anything in it is touched, and held until this process and
  // its child have both ended.
  if (hold_user_folder(user_dir, true) == FolderHold::InUse) {
    say_folder_in_use(user_dir);
    return 1;
  }
  Fallible<SessionLog> log = open_session_log(user_dir, "native_player");
  if (!log) {
    write_all(STDERR_FILENO, "Quarn: the game runs without its session log: " + log.error + "\n");
    return std::nullopt;
  }
  const std::optional<std::string> program = own_executable_path();
  if (!program) return std::nullopt;  // the log closes with its header only

  ChildCommand command{*program, {*program}, player_module_beside(*program), true};
  for (int i = 1; i < argc; ++i) command.arguments.emplace_back(argv[i]);
  if (std::optional<std::string> refused = check_player_module(command.module, module_build_id)) {
    // Said on the terminal and in the log, which the crash report and its dialog then show.
    const std::string line = module_failure_line(command.module, *refused);
    write_all(STDERR_FILENO, line);
    write_all(log.value->fd(), line);
    report_crash(user_dir, std::move(*log.value), ::getpid(), ExitReport{"exit code 1", kCategoryUnexpectedExit});
    return 1;
  }
  // A log handed back means the child never started: it closes here and this process runs the player.
  ChildRun run = run_supervised_child(user_dir, std::move(*log.value), std::move(command));
  if (run.handed_back) return std::nullopt;
  // The user folder is free once the child has ended, also while a thread of it is held by the disk.
  release_user_folder();
  if (!run.steps_finished) std::_Exit(run.status);  // a step held by the disk: this process ends here
  return run.status;
}

}  // namespace quarn::platform

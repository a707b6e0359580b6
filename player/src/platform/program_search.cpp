#include "platform/program_search.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/process_start.h"

namespace quarn::platform {

namespace {

// How often a waiting caller, and the lookers' starter, look, and count their waits in.
constexpr std::chrono::milliseconds kLook{20};
// The looks a folder is given before the next one is looked in beside it. Only a look in which its looker
// waits in the kernel counts: one that waits for the processor on a busy machine is not held by its folder.
constexpr int kStepLooks = 10;
// The C library's search path when the environment names none.
constexpr const char* kDefaultPath = "/bin:/usr/bin";
// The most names one search looks for: a bit each in an answer.
constexpr std::size_t kMostNames = 32;

// What a looker says: its folder's place in PATH and which of the names are there (bit n for the n-th).
// Smaller than a pipe's atomic write, so that answers never mix.
struct Answer {
  std::uint32_t folder;
  std::uint32_t held;
};

bool is_executable_file(const char* path) {
  struct stat info;
  return ::access(path, X_OK) == 0 && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the process `pid` waits in the kernel (asleep, or on a disk) rather than runs or waits for the
// processor; true when that cannot be told. Only calls a forked child may make.
bool waits_in_kernel(pid_t pid) {
  char path[32] = "/proc/";
  char digits[16];
  int count = 0;
  for (auto left = static_cast<unsigned>(pid); count == 0 || left != 0; left /= 10) digits[count++] = static_cast<char>('0' + left % 10);
  int at = 6;
  while (count > 0) path[at++] = digits[--count];
  for (const char c : {'/', 's', 't', 'a', 't', '\0'}) path[at++] = c;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[256];
  const ssize_t n = ::read(fd, stat, sizeof stat);
  ::close(fd);
  // The state follows the program's name, which is in parentheses and may hold any character.
  for (ssize_t i = n - 1; i >= 0; --i) {
    if (stat[i] == ')') return i + 2 < n && (stat[i + 2] == 'S' || stat[i + 2] == 'D');
  }
  return true;
}

// The lookers' starter: looks in the folders one after another, each by a looker of its own that keeps nothing
// but the pipe it answers on, and passes every answer on to the caller on `caller`. The next folder is looked
// in once the one before has answered that it does not hold the first name, or has not answered within a
// step; none once a folder holds the first name. Ends once every looker started has answered, or the caller
// no longer reads. Only calls a forked child may make.
[[noreturn]] void look_in_turn(const std::vector<std::vector<std::string>>& candidates, int caller) {
  int answers[2];
  if (::pipe2(answers, O_CLOEXEC | O_NONBLOCK) != 0) ::_exit(0);
  const std::size_t folders = candidates.size();
  std::size_t next = 0, started = 0, answered = 0;
  bool found = false;
  pid_t latest = -1;  // the looker of the folder looked in last, while the next waits for it
  int waited = 0;
  for (;;) {
    if (!found && next < folders && latest < 0) {
      const std::size_t folder = next++;
      latest = fork_keeping(std::span<const int>(&answers[1], 1));
      if (latest == 0) {
        Answer answer{static_cast<std::uint32_t>(folder), 0};
        for (std::size_t name = 0; name < candidates[folder].size(); ++name) {
          if (is_executable_file(candidates[folder][name].c_str())) answer.held |= std::uint32_t{1} << name;
        }
        (void)!::write(answers[1], &answer, sizeof answer);
        ::_exit(0);
      }
      if (latest > 0) ++started;
      latest = latest > 0 ? latest : -1;  // one that could not be started is passed by
      waited = 0;
      continue;
    }
    if (answered == started && (found || next == folders)) ::_exit(0);
    pollfd ready[2] = {{answers[0], POLLIN, 0}, {caller, 0, 0}};
    const int polled = ::poll(ready, 2, static_cast<int>(kLook.count()));
    if (polled < 0 && errno != EINTR) ::_exit(0);
    if (polled > 0 && (ready[1].revents & (POLLERR | POLLHUP)) != 0) ::_exit(0);
    Answer answer;
    while (::read(answers[0], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer)) {
      (void)!::write(caller, &answer, sizeof answer);
      ++answered;
      found = found || (answer.held & 1) != 0;
      if (answer.folder + 1 == next) latest = -1;
    }
    if (polled == 0 && latest > 0 && waits_in_kernel(latest) && ++waited >= kStepLooks) latest = -1;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

}  // namespace

struct SearchState {
  std::vector<std::string> names;
  std::vector<std::string> folders;  // PATH's, in order
  std::vector<bool> answered;        // by folder
  std::vector<std::uint32_t> held;   // by folder: the names there, a bit each
  std::chrono::steady_clock::time_point began;
  int answers = -1;  // from the lookers' starter

  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
  ~SearchState() {
    // The starter ends once it sees that nobody reads.
    if (answers >= 0) ::close(answers);
  }

  // Takes the answers that came; false when no more will come.
  bool take_answers() {
    Answer answer;
    for (;;) {
      const ssize_t n = ::read(answers, &answer, sizeof answer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n != static_cast<ssize_t>(sizeof answer)) return false;
      if (answer.folder < folders.size()) {
        answered[answer.folder] = true;
        held[answer.folder] = answer.held;
      }
    }
  }
};

std::vector<std::string> path_folders(const char* path) {
  std::vector<std::string> folders;
  const std::string text = path != nullptr ? path : kDefaultPath;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    const std::string folder = text.substr(start, colon == std::string::npos ? colon : colon - start);
    folders.push_back(folder.empty() ? "." : folder);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
}

ProgramSearch::ProgramSearch(std::string name) : ProgramSearch(std::vector<std::string>{std::move(name)}) {}

ProgramSearch::ProgramSearch(std::vector<std::string> names) : state_(std::make_shared<SearchState>()) {
  SearchState& state = *state_;
  state.began = std::chrono::steady_clock::now();
  names.resize(std::min(names.size(), kMostNames));
  state.names = std::move(names);
  state.folders = path_folders(std::getenv("PATH"));
  state.answered.assign(state.folders.size(), false);
  state.held.assign(state.folders.size(), 0);
  std::vector<std::vector<std::string>> candidates;
  for (const std::string& folder : state.folders) {
    candidates.emplace_back();
    for (const std::string& name : state.names) candidates.back().push_back(folder + "/" + name);
  }
  const auto is_path = [](const std::string& name) { return name.find('/') != std::string::npos; };
  if (std::all_of(state.names.begin(), state.names.end(), is_path)) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Through a process that ends at once: the starter and its lookers are no children of this process's, and
  // a held one is left to itself. None of them keeps anything of this process's but the pipe it answers on.
  const pid_t between = fork_keeping(std::span<const int>(&ends[1], 1));
  if (between == 0) {
    if (fork_keeping(std::span<const int>(&ends[1], 1)) == 0) look_in_turn(candidates, ends[1]);
    ::_exit(0);
  }
  ::close(ends[1]);
  if (between < 0) {
    ::close(ends[0]);
    return;
  }
  state.answers = ends[0];
  while (::waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> ProgramSearch::path(std::size_t which, std::chrono::milliseconds bound) const {
  SearchState& state = *state_;
  if (which >= state.names.size()) return std::nullopt;
  const std::string& name = state.names[which];
  if (name.find('/') != std::string::npos) return name;
  const std::uint32_t bit = std::uint32_t{1} << which;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.began);
  const std::chrono::milliseconds left = std::max(bound - spent, kLook);
  // The first folder that holds it, once every one before it has answered; or, passing by those that have
  // not, of those that did.
  const auto first = [&](bool passing_by) -> std::optional<std::optional<std::string>> {
    for (std::size_t i = 0; i < state.folders.size(); ++i) {
      if (state.answered[i] && (state.held[i] & bit) != 0) return std::optional<std::string>(state.folders[i] + "/" + name);
      if (!state.answered[i] && !passing_by) return std::nullopt;
    }
    return std::optional<std::string>();
  };
  bool more = state.answers >= 0;
  for (auto waited = std::chrono::milliseconds(0);;) {
    if (more) more = state.take_answers();
    if (auto decided = first(false)) return *decided;
    if (!more || waited >= left) return *first(true);
    pollfd ready{state.answers, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(kLook.count()));
    if (polled == 0) waited += kLook;
  }
}

}  // namespace quarn::platform

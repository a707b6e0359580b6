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

namespace quarn::platform {

namespace {

// How often a waiting caller looks, and counts its wait in.
constexpr std::chrono::milliseconds kLook{20};
// The C library's search path when the environment names none.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

enum class Found { NotYet, No, Yes };

// What a looker says: the folder's place in PATH and whether the program is there. Smaller than a pipe's
// atomic write, so the lookers' answers never mix.
struct Answer {
  std::uint32_t index;
  char yes;
};

bool is_executable_file(const char* path) {
  struct stat info;
  return ::access(path, X_OK) == 0 && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

struct SearchState {
  std::vector<std::string> candidates;  // the program's path in each folder, in PATH's order
  std::vector<Found> found;
  std::optional<std::string> named;  // a name with a "/": no search
  std::chrono::steady_clock::time_point began;
  int answers = -1;  // the lookers' pipe

  SearchState() = default;
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
  ~SearchState() {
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
      if (answer.index < found.size()) found[answer.index] = answer.yes != 0 ? Found::Yes : Found::No;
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

ProgramSearch::ProgramSearch(std::string name) : state_(std::make_shared<SearchState>()) {
  state_->began = std::chrono::steady_clock::now();
  if (name.find('/') != std::string::npos) {
    state_->named = std::move(name);
    return;
  }
  for (const std::string& folder : path_folders(std::getenv("PATH"))) state_->candidates.push_back(folder + "/" + name);
  state_->found.assign(state_->candidates.size(), Found::NotYet);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fill(state_->found.begin(), state_->found.end(), Found::No);
    return;
  }
  // Through a process that ends at once: the lookers are no children of this process's. They make only calls
  // a child of a process with threads may make.
  const pid_t starter = ::fork();
  if (starter == 0) {
    ::close(ends[0]);
    for (std::size_t i = 0; i < state_->candidates.size(); ++i) {
      if (::fork() != 0) continue;
      const Answer answer{static_cast<std::uint32_t>(i), is_executable_file(state_->candidates[i].c_str()) ? 'y' : '\0'};
      (void)!::write(ends[1], &answer, sizeof answer);
      ::_exit(0);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  state_->answers = ends[0];
  if (starter < 0) {
    std::fill(state_->found.begin(), state_->found.end(), Found::No);
    return;
  }
  while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> ProgramSearch::path(std::chrono::milliseconds bound) const {
  SearchState& state = *state_;
  if (state.named) return state.named;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.began);
  const std::chrono::milliseconds left = std::max(bound - spent, kLook);
  // The first folder that holds it, once every one before it has answered; or, passing by those that have
  // not, of those that did.
  const auto first = [&](bool passing_by) -> std::optional<std::optional<std::string>> {
    for (std::size_t i = 0; i < state.found.size(); ++i) {
      if (state.found[i] == Found::Yes) return std::optional<std::string>(state.candidates[i]);
      if (state.found[i] == Found::NotYet && !passing_by) return std::nullopt;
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

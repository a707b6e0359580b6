#include "platform/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/session_log.h"
#include "platform/terminal.h"

namespace quarn::platform {

struct RelayState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> pending;
  std::size_t pending_bytes = 0;
  std::uint64_t dropped = 0;
  bool child_gone = false;
  bool reading_done = false;
  bool written_all = false;
  bool terminal_done = true;  // everything that came for the terminal is on it (or there is no such way)
  int read_end = -1;
  int log_fd = -1;
};

namespace {

// How often the reader looks whether the child has gone, and the waits count their time.
constexpr std::chrono::milliseconds kLook{20};
constexpr std::size_t kPiece = 64 * 1024;
// What of a line the echo looks at; the game's line about an option is far shorter.
constexpr std::size_t kMostEchoed = 4096;

// A line for the terminal: into the child's pipe to it, which the terminal's own thread copies there, so the
// reader never waits on the terminal's file; straight to it when there is no such pipe.
void to_terminal(const std::string& line) {
  const int pipe = terminal_for_child();
  if (pipe < 0) {
    (void)write_all(STDERR_FILENO, line);
  } else {
    (void)write_all(pipe, line);  // a full pipe refuses it: the terminal has not taken what came before
  }
}

// The lines of the output that go to the terminal as well, assembled across the pipe's pieces.
class TerminalEcho {
 public:
  void feed(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t newline = bytes.find('\n', at);
      const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
      if (line_.size() < kMostEchoed) line_.append(bytes.substr(at, std::min(end - at, kMostEchoed - line_.size())));
      if (newline == std::string_view::npos) break;
      if (line_.back() == '\n' && is_launch_option_warning(line_)) to_terminal(line_);
      line_.clear();
      at = end;
    }
  }

 private:
  std::string line_;
};

void read_pipe(const std::shared_ptr<RelayState>& state) {
  TerminalEcho echo;
  std::string piece(kPiece, '\0');
  for (;;) {
    pollfd ready{state->read_end, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(kLook.count()));
    if (polled < 0 && errno != EINTR) break;
    if (polled <= 0) {
      std::lock_guard guard(state->mutex);
      // Nothing left in the pipe of a child that has gone: what its own children may write later is theirs.
      if (polled == 0 && state->child_gone) break;
      continue;
    }
    const ssize_t n = ::read(state->read_end, piece.data(), piece.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const std::string_view got(piece.data(), static_cast<std::size_t>(n));
    echo.feed(got);
    std::lock_guard guard(state->mutex);
    if (state->pending_bytes + got.size() > kRelayMostHeld) {
      state->dropped += got.size();
      continue;
    }
    state->pending.emplace_back(got);
    state->pending_bytes += got.size();
    state->changed.notify_all();
  }
  ::close(state->read_end);
  // Nothing more is echoed: the copy to the terminal ends once the child's end of its pipe has gone too.
  close_terminal_copy();
  std::lock_guard guard(state->mutex);
  state->reading_done = true;
  state->changed.notify_all();
}

// Copies what the child (and the echo) sent for the terminal onto this process's standard error, until
// every writing end has gone.
void copy_to_terminal(const std::shared_ptr<RelayState>& state, int from) {
  std::string piece(kPiece, '\0');
  for (;;) {
    const ssize_t n = ::read(from, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)write_all(STDERR_FILENO, std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
  ::close(from);
  std::lock_guard guard(state->mutex);
  state->terminal_done = true;
  state->changed.notify_all();
}

void write_log(const std::shared_ptr<RelayState>& state) {
  bool failed = false;  // a log that cannot be written (a full disk) takes nothing more
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return !state->pending.empty() || state->dropped != 0 || state->reading_done; });
    std::string text;
    if (!state->pending.empty()) {
      text = std::move(state->pending.front());
      state->pending.pop_front();
      state->pending_bytes -= text.size();
    } else if (state->dropped != 0) {
      text = "[quarn] " + std::to_string(state->dropped) +
             " bytes of the game's output were lost here: the session log's disk did not keep up.\n";
      state->dropped = 0;
    } else {
      break;
    }
    lock.unlock();
    if (!failed) failed = !write_all(state->log_fd, text);
    lock.lock();
  }
  state->written_all = true;
  state->changed.notify_all();
}

}  // namespace

bool is_launch_option_warning(std::string_view line) {
  return line.starts_with("SZORBIX: ") && line.find(" ignored: ") != std::string_view::npos;
}

OutputRelay::OutputRelay(int log_fd) : state_(std::make_shared<RelayState>()) {
  state_->log_fd = log_fd;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  read_end_ = ends[0];
  write_end_ = ends[1];
  // Room for a burst of lines while the reader is not scheduled; the kernel may give less.
  (void)::fcntl(write_end_, F_SETPIPE_SZ, 1024 * 1024);
}

OutputRelay::~OutputRelay() {
  if (write_end_ >= 0) ::close(write_end_);
  if (read_end_ >= 0) ::close(read_end_);
}

bool OutputRelay::ok() const { return read_end_ >= 0; }

int OutputRelay::child_end() const { return write_end_; }

void OutputRelay::start() {
  if (write_end_ >= 0) ::close(write_end_);
  write_end_ = -1;
  state_->read_end = std::exchange(read_end_, -1);
  // Taken before the reader starts: the reader lets go of the terminal's pipe as it ends.
  const int terminal = take_terminal_reader();
  state_->terminal_done = terminal < 0;
  // Neither thread is ever waited for: a writer held by a disk that does not answer is given up.
  try {
    std::thread(read_pipe, state_).detach();
  } catch (const std::system_error&) {
    ::close(state_->read_end);
    std::lock_guard guard(state_->mutex);
    state_->reading_done = true;
  }
  try {
    std::thread(write_log, state_).detach();
  } catch (const std::system_error&) {
    std::lock_guard guard(state_->mutex);
    state_->written_all = true;  // nothing will be written: nothing is waited for
  }
  if (terminal >= 0) {
    try {
      std::thread(copy_to_terminal, state_, terminal).detach();
    } catch (const std::system_error&) {
      ::close(terminal);
      std::lock_guard guard(state_->mutex);
      state_->terminal_done = true;
    }
  }
}

void OutputRelay::child_ended() {
  std::lock_guard guard(state_->mutex);
  state_->child_gone = true;
}

namespace {

// Waits until `done` holds, or until `bound` has passed in looks of the relay.
template <typename Done>
bool wait_for(RelayState& state, std::chrono::milliseconds bound, Done done) {
  std::unique_lock lock(state.mutex);
  // Only a look that ran out counts: the reader's news of more output wakes this wait early, and must not
  // use the bound up.
  for (auto waited = std::chrono::milliseconds(0); !done();) {
    if (waited >= bound) return false;
    if (state.changed.wait_for(lock, kLook) == std::cv_status::timeout) waited += kLook;
  }
  return true;
}

}  // namespace

bool OutputRelay::wait_written(std::chrono::milliseconds bound) {
  return wait_for(*state_, bound, [this] { return state_->written_all; });
}

bool OutputRelay::wait_terminal_written(std::chrono::milliseconds bound) {
  return wait_for(*state_, bound, [this] { return state_->terminal_done; });
}

}  // namespace quarn::platform

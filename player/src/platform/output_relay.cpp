#include "platform/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/session_log.h"
#include "platform/terminal.h"
#include "quarn/end_signals.h"

namespace quarn::platform {

// A piece of the child's output on its way to the log, after the bytes that were lost right before it.
struct HeldOutput {
  std::string text;
  std::uint64_t lost_before = 0;
};

struct RelayState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<HeldOutput> pending;
  std::size_t pending_bytes = 0;
  std::size_t most_held = kRelayMostHeld;
  std::uint64_t lost = 0;  // bytes lost so far, in the log's gaps
  bool child_gone = false;
  bool reading_done = false;
  bool written_all = false;
  bool terminal_done = true;  // everything that came for the terminal is on it (or there is no such way)
  int read_end = -1;
  int log_fd = -1;
  std::function<int()> open_log;  // opens the log first, when it is to be opened by the writer
};

namespace {

// How often the reader looks whether the child has gone, and the waits count their time.
constexpr std::chrono::milliseconds kLook{20};
constexpr std::size_t kPiece = 64 * 1024;
// What of a line the echo looks at; the game's line about an option is far shorter.
constexpr std::size_t kMostEchoed = 4096;
// How far past the bound on what is held a line cut by it is still taken whole.
constexpr std::size_t kMostLineFinished = 64 * 1024;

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

// Which of the output the relay takes into memory while the log's disk does not keep up: everything until
// the bound on what is held; then the line under way to its end, and no more until room is made (half the
// bound free again) and a new line begins. So the log holds whole lines on both sides of a gap, and the gap
// is said where it is.
class HeldOutputGate {
 public:
  // Takes `bytes` into `state` as far as it goes (the caller holds the state's lock).
  void take(std::string_view bytes, RelayState& state) {
    while (!bytes.empty()) {
      switch (flow_) {
        case Flow::Taking: {
          const std::size_t room = state.most_held > state.pending_bytes ? state.most_held - state.pending_bytes : 0;
          if (bytes.size() <= room) {
            hold(bytes, state);
            return;
          }
          hold(bytes.substr(0, room), state);
          bytes.remove_prefix(room);
          flow_ = at_line_start_ ? Flow::Dropping : Flow::Finishing;
          finishing_left_ = kMostLineFinished;
          break;
        }
        case Flow::Finishing: {
          const std::size_t newline = bytes.find('\n');
          const std::size_t line_end = newline == std::string_view::npos ? bytes.size() : newline + 1;
          const std::size_t taken = std::min(line_end, finishing_left_);
          hold(bytes.substr(0, taken), state);
          finishing_left_ -= taken;
          bytes.remove_prefix(taken);
          if (at_line_start_ || finishing_left_ == 0) flow_ = Flow::Dropping;
          break;
        }
        case Flow::Dropping: {
          std::size_t dropped = bytes.size();
          if (state.pending_bytes <= state.most_held / 2) {
            // Room again: the output is taken from the start of its next line.
            const std::size_t newline = at_line_start_ ? 0 : bytes.find('\n');
            if (newline != std::string_view::npos) {
              dropped = at_line_start_ ? 0 : newline + 1;
              flow_ = Flow::Taking;
            }
          }
          drop(bytes.substr(0, dropped), state);
          bytes.remove_prefix(dropped);
          break;
        }
      }
    }
  }

  // The output has ended: a gap at its end is said too.
  void finish(RelayState& state) {
    if (lost_ == 0) return;
    state.pending.push_back(HeldOutput{{}, lost_});
    lost_ = 0;
  }

 private:
  enum class Flow { Taking, Finishing, Dropping };

  void hold(std::string_view bytes, RelayState& state) {
    if (bytes.empty()) return;
    state.pending.push_back(HeldOutput{std::string(bytes), lost_});
    state.pending_bytes += bytes.size();
    lost_ = 0;
    at_line_start_ = bytes.back() == '\n';
  }

  void drop(std::string_view bytes, RelayState& state) {
    if (bytes.empty()) return;
    lost_ += bytes.size();
    state.lost += bytes.size();
    at_line_start_ = bytes.back() == '\n';
  }

  Flow flow_ = Flow::Taking;
  bool at_line_start_ = true;
  std::size_t finishing_left_ = 0;
  std::uint64_t lost_ = 0;  // dropped since the last piece held
};

void read_pipe(const std::shared_ptr<RelayState>& state) {
  keep_end_signals_off_this_thread();
  TerminalEcho echo;
  HeldOutputGate gate;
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
    gate.take(got, *state);
    state->changed.notify_all();
  }
  ::close(state->read_end);
  // Nothing more is echoed: the copy to the terminal ends once the child's end of its pipe has gone too.
  close_terminal_copy();
  std::lock_guard guard(state->mutex);
  gate.finish(*state);
  state->reading_done = true;
  state->changed.notify_all();
}

// Writes as much of `bytes` as the log takes: how much that was, and the error that stopped it (0 when none).
std::pair<std::size_t, int> write_what_goes(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {done, n == 0 ? EIO : errno};
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

// What the log lost at one place, and why.
struct Gap {
  std::uint64_t bytes = 0;
  bool held_too_much = false;  // the bound on what is held was reached
  int failed_write = 0;        // the error of a write the log did not take

  std::string line() const {
    std::string why;
    if (held_too_much) why = "the session log's disk did not keep up";
    if (failed_write != 0) {
      if (!why.empty()) why += ", and ";
      why += "the session log could not be written (" + std::string(std::strerror(failed_write)) + ")";
    }
    return "[quarn] " + std::to_string(bytes) + " bytes of the game's output were lost here: " + why + ".\n";
  }
};

// Writes the output into the log as the log takes it. A write that fails (a full disk, a file-size limit)
// loses what it did not write, to the end of its line; each later piece is tried again, and once the log
// takes one, the gap is said first, on a line of its own, where it is.
void write_log(const std::shared_ptr<RelayState>& state) {
  keep_end_signals_off_this_thread();
  if (state->open_log) {
    const int fd = state->open_log();
    std::lock_guard guard(state->mutex);
    state->log_fd = fd;
  }
  Gap gap;
  bool at_line_start = true;  // the log's last byte written ends a line
  bool skip_to_line = false;  // the rest of a line cut by a failed write goes too
  // Writes the gap's line (when there is a gap) and `text`; what the log did not take is lost.
  const auto write = [&](std::string_view text) {
    std::string out;
    if (gap.bytes != 0) {
      if (!at_line_start) out.push_back('\n');
      out += gap.line();
    }
    const std::size_t said = out.size();
    out.append(text);
    const auto [written, error] = write_what_goes(state->log_fd, out);
    if (written > 0) at_line_start = out[written - 1] == '\n';
    if (said != 0 && written >= said) gap = Gap{};
    if (error == 0) return;
    const std::size_t lost = text.size() - (written > said ? written - said : 0);
    gap.bytes += lost;
    gap.failed_write = error;
    skip_to_line = lost != 0 && !text.empty() && text.back() != '\n';
    std::lock_guard guard(state->mutex);
    state->lost += lost;
  };
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return !state->pending.empty() || state->reading_done; });
    if (state->pending.empty()) break;
    HeldOutput held = std::move(state->pending.front());
    state->pending.pop_front();
    state->pending_bytes -= held.text.size();
    lock.unlock();
    if (held.lost_before != 0) {
      gap.bytes += held.lost_before;
      gap.held_too_much = true;
    }
    std::string_view text = held.text;
    if (skip_to_line) {
      const std::size_t newline = text.find('\n');
      const std::size_t skipped = newline == std::string_view::npos ? text.size() : newline + 1;
      skip_to_line = newline == std::string_view::npos;
      gap.bytes += skipped;
      {
        std::lock_guard guard(state->mutex);
        state->lost += skipped;
      }
      text.remove_prefix(skipped);
    }
    if (!text.empty()) write(text);
    lock.lock();
  }
  lock.unlock();
  // A gap at the end of the output is said too, once.
  if (gap.bytes != 0) write({});
  lock.lock();
  state->written_all = true;
  state->changed.notify_all();
}

// Copies what the child (and the echo) sent for the terminal onto this process's standard error, until
// every writing end has gone.
void copy_to_terminal(const std::shared_ptr<RelayState>& state, int from) {
  keep_end_signals_off_this_thread();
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

}  // namespace

bool is_launch_option_warning(std::string_view line) {
  return line.starts_with("SZORBIX: ") && line.find(" ignored: ") != std::string_view::npos;
}

OutputRelay::OutputRelay(int log_fd, std::size_t most_held) : state_(std::make_shared<RelayState>()) {
  state_->log_fd = log_fd;
  state_->most_held = most_held;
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

void OutputRelay::open_log_first(std::function<int()> open) { state_->open_log = std::move(open); }

int OutputRelay::log_fd() const {
  std::lock_guard guard(state_->mutex);
  return state_->log_fd;
}

int OutputRelay::child_end() const { return write_end_; }

void OutputRelay::start() {
  if (write_end_ >= 0) ::close(write_end_);
  write_end_ = -1;
  state_->read_end = std::exchange(read_end_, -1);
  // Taken before the reader starts: the reader lets go of the terminal's pipe as it ends.
  const int terminal = take_terminal_reader();
  state_->terminal_done = terminal < 0;
  // No thread is ever waited for: a writer held by a disk that does not answer is given up.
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

void OutputRelay::hand_over() {
  if (write_end_ >= 0) ::close(write_end_);
  if (read_end_ >= 0) ::close(read_end_);
  write_end_ = read_end_ = -1;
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

std::uint64_t OutputRelay::lost() const {
  std::lock_guard guard(state_->mutex);
  return state_->lost;
}

}  // namespace quarn::platform

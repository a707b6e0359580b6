// The supervised child's output on its way to the session log. The child writes both its streams into one
// pipe, so its lines keep the order in which they were written (the libraries' and the programs' it starts
// included), and never waits on the log's disk: a reader thread of the supervisor takes everything from the
// pipe into memory at once, and a writer thread writes it into the log, however long the disk takes. What the
// child wrote before it died is in the pipe or in memory, so it reaches the log and the crash report whole.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace quarn::platform {

// What the relay holds in memory at most while the log's disk does not keep up; more is dropped, in whole
// lines, counted, and said in the log where it was dropped once the disk answers again. So is what a write
// the log does not take (a full disk) loses: the log goes on once it takes writes again.
inline constexpr std::size_t kRelayMostHeld = 64 * 1024 * 1024;

struct RelayState;

class OutputRelay {
 public:
  // A pipe for the child's output, to be written into `log_fd` (the relay writes it from here on; the caller
  // keeps the descriptor open until the relay is done or given up). Check ok().
  explicit OutputRelay(int log_fd, std::size_t most_held = kRelayMostHeld);
  ~OutputRelay();
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

  bool ok() const;
  // The log is the descriptor `open` gives, called by the writer before it writes (before start: a log opened
  // again in another process, whose disk may not answer while the reader takes the output all the same).
  void open_log_first(std::function<int()> open);
  // The log's descriptor, once the writer has it.
  int log_fd() const;
  // The pipe's writing end, the child's standard output and standard error (close-on-exec here).
  int child_end() const;
  // This process's ends of the pipe, while it holds them.
  std::array<int, 2> descriptors() const { return {read_end_, write_end_}; }
  // The child has started with its copy of the writing end: this process's copy goes, and the relay's threads
  // start, the copy of the child's pipe to the terminal among them. A line that says the game ignored a
  // launch option goes to the terminal the game was started from too, through that pipe.
  void start();
  // The relay runs in another process (forked once the pipe was made): this process's ends of the pipe go.
  void hand_over();
  // The child has ended: the reader takes what is still in the pipe, and stops (a program the child started
  // may hold the pipe open for much longer).
  void child_ended();
  // Waits until everything taken from the pipe is in the log, or until `bound` has passed in looks of the
  // relay (a process stopped meanwhile is not counted as waiting): whether it all was written.
  bool wait_written(std::chrono::milliseconds bound);
  // The same for what came for the terminal (through the child's pipe to it, see hand_terminal_to_child):
  // whether it is all on the terminal.
  bool wait_terminal_written(std::chrono::milliseconds bound);
  // The bytes of the output lost so far (held beyond the bound, or not taken by the log).
  std::uint64_t lost() const;

 private:
  std::shared_ptr<RelayState> state_;
  int read_end_ = -1;
  int write_end_ = -1;
};

// "SZORBIX: <option> ignored: <why>": the game's line about a launch option it ignores, which the user who
// typed the option sees on the terminal as well as in the log.
bool is_launch_option_warning(std::string_view line);

}  // namespace quarn::platform

// Every process the player and its supervisor start goes through here, so that each keeps of their
// descriptors only what it is given: a process that holds a copy of another's pipe keeps that pipe's reader
// from its end (a keeper waiting for its supervisor's word, a terminal's copy), and one that holds a lock
// keeps the lock, for as long as it lives, which for a process held by a disk is as long as the disk does not
// answer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn::platform {

// Closes every descriptor of this process but those in `kept` (-1 entries are none). Makes only calls a
// child forked from a process with threads may make.
void close_all_descriptors_but(std::span<const int> kept);

// Forks; the new process (given 0) has closed every descriptor but those in `kept` before this returns there.
// It runs this program's code: forked from a process with threads, it makes only the calls a signal handler
// may make, or takes no lock another thread may have held at the fork. The process id here, or -1.
pid_t fork_keeping(std::span<const int> kept);

// Starts the program at `program` (found already: the start walks no folder) with `arguments` (its name
// first) and `environment`, and the signals as this process began with them. Its descriptor n is this
// process's `given[n]` (-1: none); it has no other. Its process id, or the error number.
struct Started {
  pid_t pid = -1;
  int error = 0;
};
Started start_program(const std::string& program, std::vector<std::string> arguments,
                      std::vector<std::string> environment, std::span<const int> given);

// This process's standard streams, as a started program's first three descriptors.
inline constexpr int kStandardStreams[] = {0, 1, 2};

}  // namespace quarn::platform

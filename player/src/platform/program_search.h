// Programs found along PATH without waiting on a folder of it that does not answer. A search as exec makes it
// looks in each folder in turn, and one under a home on a network mount that went away (Debian's ~/.profile
// puts ~/.local/bin first on PATH) holds it, and its caller, for ever.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/supervisor.h"

namespace quarn::platform {

struct SearchState;

// A search for programs along PATH, begun at once beside whatever the caller does meanwhile: each folder is
// looked in by a process of its own, which keeps nothing of the caller's but the pipe it answers on, so that
// one that does not answer holds neither the search nor the caller, nor anything the caller had open (a
// process with a thread held by a disk in the kernel cannot even end until the disk answers). The folders are
// looked in one after another, in PATH's order: the next once the one before has answered, or has not within
// a short step; none after a folder that holds the first name. The lookers are no children of the caller's: a
// held one is left to itself, and ends once its disk answers. A name that holds "/" is no search: it is the
// program's path.
class ProgramSearch {
 public:
  explicit ProgramSearch(std::string name);
  // Several names at once, the one wanted most first: the search stops at the folder that holds it, so a
  // later name is found only in the folders up to that one.
  explicit ProgramSearch(std::vector<std::string> names);

  // The path of the `which`-th name in the first folder of PATH, in order, that holds an executable file of
  // that name, of the folders that answered. Waits until every folder before it has answered, for at most
  // `bound` since the search began (a look at least), counted in looks: a folder that has not answered by
  // then is passed by. Nothing when no folder that answered holds the program.
  std::optional<std::string> path(std::size_t which = 0, std::chrono::milliseconds bound = kStepBound) const;

 private:
  std::shared_ptr<SearchState> state_;
};

// The folders of a PATH value, in order, as exec reads them: an empty entry is the working directory.
std::vector<std::string> path_folders(const char* path);

}  // namespace quarn::platform

/*
 * Starts other processes so that each holds only the descriptors it is handed.
 * close_all_descriptors_but closes every gap between the sorted kept descriptors, and fork_keeping
 * runs it in a new child at once. start_program builds posix_spawn file actions that place each
 * given descriptor at its slot and close the rest, applies the start-time signals from
 * give_signals_at_start, and spawns.
 */
#include "platform/process_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/program_signals.h"
#include "platform/supervisor.h"

namespace quarn::platform {

namespace {

// More than any start keeps.
constexpr std::size_t kMostKept = 32;

// Closes the descriptors from `low` to `high`, both included.
void close_between(unsigned low, unsigned high) {
  if (low > high) return;
  if (::close_range(low, high, 0) == 0) return;
  // A kernel without the call: each one that can be open.
  rlimit limit{};
  // The fallback loop stops at the soft descriptor limit, capped at 1 << 20, or at 1 << 16 when
  // the limit is unknown or unlimited.
  const unsigned most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur, 1u << 20))
                            : 1u << 16;
  for (unsigned fd = low; fd <= high && fd < most; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void close_all_descriptors_but(std::span<const int> kept) {
  std::array<int, kMostKept> sorted{};
  std::size_t count = 0;
  for (const int fd : kept) {
    // Negative entries are skipped, and any entry past the first 32 is not kept.
    if (fd >= 0 && count < sorted.size()) sorted[count++] = fd;
  }
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count));
  unsigned low = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto fd = static_cast<unsigned>(sorted[i]);
    // Kept {5, 2} sorts to {2, 5}: closes 0 to 1, low becomes 3, closes 3 to 4, low becomes 6,
    // then 6 upward. With a duplicate such as {2, 2}, the second 2 is not above low 3, so nothing
    // is closed twice.
    if (fd > low) close_between(low, fd - 1);
    low = std::max(low, fd + 1);
  }
  close_between(low, ~0u);
}

pid_t fork_keeping(std::span<const int> kept) {
  const pid_t pid = ::fork();
  if (pid == 0) close_all_descriptors_but(kept);
  return pid;
}

Started start_program(const std::string& program, std::vector<std::string> arguments,
                      std::vector<std::string> environment, std::span<const int> given) {
  // Each descriptor given first under a number above all of the program's, so that placing one never
  // overwrites another still to be placed.
  const int above = static_cast<int>(given.size());
  std::vector<int> lifted(given.size(), -1);
  for (std::size_t n = 0; n < given.size(); ++n) {
    // Copies land at `above` or higher, e.g. 3 or more for three given, so no dup2 into slots 0 to
    // n-1 can overwrite a source not yet placed.
    if (given[n] >= 0) lifted[n] = ::fcntl(given[n], F_DUPFD_CLOEXEC, above);
  }
  Started started;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  started.error = ::posix_spawn_file_actions_init(&actions);
  if (started.error == 0) {
    started.error = ::posix_spawnattr_init(&attributes);
    // Frees the file actions when the attributes fail, so nothing initialised is left undestroyed.
    if (started.error != 0) ::posix_spawn_file_actions_destroy(&actions);
  }
  if (started.error == 0) {
    // A descriptor not given is closed, whether it was open or not.
    for (std::size_t n = 0; n < given.size() && started.error == 0; ++n) {
      const int fd = static_cast<int>(n);
      started.error = lifted[n] >= 0 ? ::posix_spawn_file_actions_adddup2(&actions, lifted[n], fd)
                                     : ::posix_spawn_file_actions_addclose(&actions, fd);
    }
    // Closes every child descriptor from `above` up, which also takes out the lifted copies.
    if (started.error == 0) started.error = ::posix_spawn_file_actions_addclosefrom_np(&actions, above);
    if (started.error == 0) started.error = give_signals_at_start(attributes);
    if (started.error == 0) {
      std::vector<char*> argv = c_string_vector(arguments);
      std::vector<char*> envp = c_string_vector(environment);
      started.error = ::posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    }
    if (started.error != 0) started.pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  // This process's lifted copies go whether the spawn succeeded or not.
  for (const int fd : lifted) {
    if (fd >= 0) ::close(fd);
  }
  return started;
}

}  // namespace quarn::platform

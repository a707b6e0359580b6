// The processes of one run of the player that a test started, wherever they went: each run carries a mark of
// its own in its environment, which every process it starts inherits (the game, the supervisor's keeper, the
// dialogs), so that the run's end finds what is left of it, whoever became its parent. A run's harness lets go
// of what its test held, ends the processes the test started that did not end, and then checks that nothing of
// the run is left: a process still there fails the test that left it, named, and is ended.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"

namespace quarn::testing::run_processes {

namespace fs = std::filesystem;

// The variable that marks a run. Not one of the player's own names, which it keeps from the programs it starts.
inline constexpr const char* kMarkName = "TEST_RUN_MARK";

// How long a run's processes may take to end once what held them was let go: only one that never ends takes
// so long.
inline constexpr std::chrono::minutes kLeftBound{1};

// A mark no other run has, in this process or in any other: "TEST_RUN_MARK=<this process's id>.<count>".
inline std::string new_mark() {
  static std::atomic<int> count{0};
  return std::string(kMarkName) + "=" + std::to_string(::getpid()) + "." + std::to_string(++count);
}

// The processes whose environment holds the entry `mark` ("NAME=value", whole), this one aside. A process
// that has ended but was not yet reaped shows no environment, and is not among them.
inline std::vector<pid_t> marked(const std::string& mark) {
  std::vector<pid_t> found;
  for_each_entry("/proc", [&](const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) != 0; })) return;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) return;
    const std::string environment = read_file(entry.path() / "environ");
    for (size_t at = 0; at < environment.size();) {
      const size_t stop = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, stop - at, mark) == 0) {
        found.push_back(pid);
        break;
      }
      at = stop + 1;
    }
  });
  return found;
}

// The processes that hold a descriptor of what this process's descriptor `fd` is (a pipe, a file, a
// folder), this one aside.
inline std::vector<pid_t> holders_of(int fd) {
  std::error_code error;
  const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  std::vector<pid_t> found;
  if (error) return found;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) != 0; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    // A process that ends meanwhile takes its descriptors with it.
    std::error_code gone;
    for (fs::directory_iterator held(entry->path() / "fd", gone), last; !gone && held != last; held.increment(gone)) {
      std::error_code unreadable;
      if (fs::read_symlink(held->path(), unreadable) == target && !unreadable) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// One line naming the process `pid`: its command line, its state and parent, and where it waits (the kernel
// function it sleeps in and the call it is in, by number).
inline std::string described(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  std::string command = read_file(proc / "cmdline");
  std::replace(command.begin(), command.end(), '\0', ' ');
  while (!command.empty() && command.back() == ' ') command.pop_back();
  const std::string stat = read_file(proc / "stat");
  const size_t name_end = stat.rfind(')');
  std::string state = "?", parent = "?", threads = "?";
  if (name_end != std::string::npos) {
    // Fields from the third on: state, parent, ...; the number of threads is the twentieth.
    std::istringstream fields(stat.substr(name_end + 2));
    std::vector<std::string> field;
    for (std::string f; fields >> f;) field.push_back(f);
    if (field.size() > 17) {
      state = field[0];
      parent = field[1];
      threads = field[17];
    }
  }
  std::string call = read_file(proc / "syscall");
  call = call.substr(0, call.find(' '));
  while (!call.empty() && call.back() == '\n') call.pop_back();
  return "pid " + std::to_string(pid) + " (" + command + "), state " + state + ", parent " + parent + ", " + threads +
         " thread(s), waiting in " + read_file(proc / "wchan") + " (system call " + call + ")";
}

// Looks until none of `mark`'s processes is left, for at most `bound`; those still there.
inline std::vector<pid_t> left_after(const std::string& mark, std::chrono::steady_clock::duration bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::vector<pid_t> left = marked(mark);
  while (!left.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = marked(mark);
  }
  return left;
}

// Checks, once the test has let go of what it held and ended what it started, that no process of the run
// marked `mark` is left: each one left fails the running test, named, and is ended (SIGKILL).
inline void expect_none_left(const std::string& mark, const std::string& run) {
  const std::vector<pid_t> left = left_after(mark, kLeftBound);
  if (left.empty()) return;
  std::string named;
  for (pid_t pid : left) named += "  " + described(pid) + "\n";
  ADD_FAILURE() << run << " left " << left.size() << " process(es) running " << kLeftBound.count()
                << " minute(s) after its test let go of what it held and ended what it started (" << mark
                << "):\n" << named << "each is ended now.";
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  const std::vector<pid_t> still = left_after(mark, kLeftBound);
  std::string still_named;
  for (pid_t pid : still) still_named += "  " + described(pid) + "\n";
  EXPECT_TRUE(still.empty()) << "still there after SIGKILL (held in the kernel?):\n" << still_named;
}

// Ends the running process `pid`, a child of this one, and every child it has: stopped first, so that it starts
// none meanwhile; its children are ended before it, while they are still its own to list. Reaps it.
inline void end_with_its_children(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGSTOP);
  // Each thread's own children.
  for (const fs::path& task : files_in("/proc/" + std::to_string(pid) + "/task")) {
    std::istringstream children(read_file(task / "children"));
    for (pid_t child = 0; children >> child;) ::kill(child, SIGKILL);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace quarn::testing::run_processes

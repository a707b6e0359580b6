// Fixtures shared by the platform tests: scratch folders, whole-file reads and fake desktop programs that
// record how they were called.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::testing {

namespace fs = std::filesystem;

// How long a test waits for what another process or thread does: only a hang takes this long, however
// busy the machine is.
inline constexpr std::chrono::minutes kHangBound{5};

// Looks at `done` every few milliseconds until it holds; false only when it still did not after kHangBound.
template <typename Done>
bool eventually(Done done) {
  const auto end = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quarn_platform_test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the process `pid` is stopped (as a run held by QUARN_TEST_HOLD stops itself); false once it ended.
inline bool process_stopped(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") T") == 0;
}

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes an executable `name` into `bin` that records its arguments (program name first, each ended by a
// NUL) into a new file "<record_dir>/<name>.<pid>" and exits with `status`.
inline void install_recording_program(const fs::path& bin, const std::string& name, const fs::path& record_dir,
                                      int status = 0) {
  fs::create_directories(bin);
  const fs::path program = bin / name;
  write_file(program, "#!/bin/sh\nprintf '%s\\0' \"" + name + "\" \"$@\" > '" + record_dir.string() + "/" + name +
                          ".'$$\nexit " + std::to_string(status) + "\n");
  fs::permissions(program, fs::perms::owner_all);
}

// A fake program that records the environment, the signals it ignores and blocks (the kernel's "SigIgn:" and
// "SigBlk:" lines) and the open descriptors (number and target, one a line) it was started with, in
// "<name>.env", "<name>.sig" and "<name>.fds" (written last).
inline void install_inspecting_program(const fs::path& bin, const std::string& name, const fs::path& record_dir) {
  fs::create_directories(bin);
  const std::string base = (record_dir / name).string();
  write_file(bin / name, "#!/bin/sh\n/usr/bin/env > '" + base + ".env'\n/usr/bin/grep -E '^Sig(Ign|Blk):' /proc/$$/status > '" +
                             base + ".sig'\nexec /usr/bin/find /proc/self/fd -mindepth 1 "
                             "-maxdepth 1 -printf '%f %l\\n' > '" + base + ".fds'\n");
  fs::permissions(bin / name, fs::perms::owner_all);
}

// The ordinary signals (1 to 31, a bit each, signal n at bit n - 1) that a "SigIgn:" or "SigBlk:" line of a
// process's status names (`status`: the kernel's status text, or an inspecting program's record of it); the
// C library's own signals above them are not the program's.
inline unsigned long long ordinary_signals(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return ~0ULL;
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16) & 0x7FFFFFFFULL;
}

// The descriptor numbers a recorded program had open.
inline std::vector<std::string> descriptors_of(const fs::path& fds) {
  std::vector<std::string> numbers;
  for (const std::string& line : lines_of(read_file(fds))) numbers.push_back(line.substr(0, line.find(' ')));
  return numbers;
}

using Calls = std::vector<std::vector<std::string>>;

// Calls `visit` with each entry of the folder `dir` that can be listed. A folder that cannot be opened, or
// that goes away during the walk (a process's folder in /proc as the process ends, one its program removes),
// ends the walk where it stands: a walk never throws (a range-for's step does, whatever its start was given).
template <typename Visit>
void for_each_entry(const fs::path& dir, Visit visit) {
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error)) visit(*entry);
}

// The recorded calls of `name`, each as its argument vector.
inline Calls recorded_calls(const fs::path& record_dir, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  for_each_entry(record_dir, [&](const fs::directory_entry& entry) {
    if (!entry.path().filename().string().starts_with(name + ".")) return;
    const std::string bytes = read_file(entry.path());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(bytes.substr(start, end - start));
    }
    calls.push_back(arguments);
  });
  return calls;
}

// The entries of a folder that can be listed: none when it cannot be, those seen when it goes away meanwhile.
inline std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for_each_entry(dir, [&](const fs::directory_entry& entry) { files.push_back(entry.path()); });
  return files;
}

// How the supervisor calls zenity after a crash, for a path without markup characters.
inline std::vector<std::string> expected_zenity_call(const std::string& category, const std::string& path) {
  return {"zenity", "--error", "--title", "szorbix stopped unexpectedly", "--text",
          "The player ended unexpectedly (" + category + ").\n\nA diagnostic report was saved to:\n" + path};
}

}  // namespace quarn::testing

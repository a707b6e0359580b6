#include "platform/stage_log.h"

#include <unistd.h>

#include <string>

namespace quarn::platform {

std::recursive_mutex& stderr_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void log_stage(std::string_view name) {
  std::string line = "[quarn:stage] ";
  line.append(name);
  line.push_back('\n');
  std::lock_guard guard(stderr_lock());
  write_stderr(line);
}

}  // namespace quarn::platform

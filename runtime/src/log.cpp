// The leveled log. It is off unless a switch turns it on, so in normal runs every call returns at once.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

LogSwitches g_log;

struct LevelName {
  const char* name;
  const char* symbol;
};
constexpr LevelName kLevels[] = {
    {"TRACE", "\u26aa"}, {"DEBUG", "\U0001f7e2"}, {"INFO ", "\U0001f535"},
    {"WARN ", "\U0001f7e0"}, {"ERROR", "\U0001f534"}, {"FATAL", "\u26ab"},
};
constexpr LevelName kUnknownLevel = {"UNK", ""};

// Through the sandboxed file calls, so the log can never be pointed outside the user directory.
void append_to_file(const char* line) {
  if (g_log.path[0] == '\0') return;
  if (FILE* f = qvn_file_open(g_log.path, "ab")) {
    fputs(line, f);
    qvn_file_close(f);
  }
}

}  // namespace

LogSwitches& log_switches() { return g_log; }
void reset_log_state() { g_log = LogSwitches{}; }

}  // namespace qvn

extern "C" void qvn_log(uint32_t level, const char* fmt, ...) {
  using namespace qvn;
  if (!g_log.on || level < g_log.min_level || fmt == nullptr) return;
  char message[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  const LevelName& lv = level < std::size(kLevels) ? kLevels[level] : kUnknownLevel;

  char line[2048];
  if (g_log.timestamps) {
    char stamp[16] = "UNKNOWN";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    snprintf(line, sizeof line, "* [%s] **[%s]** %s %s\n", stamp, lv.name, lv.symbol, message);
  } else {
    snprintf(line, sizeof line, "* **[%s]** %s %s\n", lv.name, lv.symbol, message);
  }
  auto* mutex = static_cast<std::mutex*>(g_log.mutex);
  if (mutex != nullptr) mutex->lock();
  append_to_file(line);
  if (g_log.echo) printf("[%s] %s %s\n", lv.name, lv.symbol, message);
  if (mutex != nullptr) mutex->unlock();
}

#include "platform/fatal_error.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/stage_log.h"

namespace quarn::platform {

namespace {

// The process's own name, which a thread that was never given one carries (inherited when it started).
std::string process_name() {
  char name[64] = {};
  const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  std::string text(name, n > 0 ? static_cast<size_t>(n) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string current_thread_name() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0' && name != process_name()) {
    return name;
  }
  return "<unnamed>";
}

// One frame as backtrace_symbols gives it, "object(symbol+offset) [address]", with a C++ symbol in readable
// form.
std::string readable_frame(const char* frame) {
  std::string text = frame;
  const size_t open = text.find('(');
  const size_t end = open == std::string::npos ? open : text.find_first_of("+)", open);
  if (end == std::string::npos || end == open + 1) return text;
  const std::string symbol = text.substr(open + 1, end - open - 1);
  int status = -1;
  char* readable = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status == 0 && readable != nullptr) text.replace(open + 1, symbol.size(), readable);
  std::free(readable);
  return text;
}

void write_report(std::string_view message, const char* file, unsigned line, unsigned column) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::string head = "thread '" + current_thread_name() + "' failed at " + file + ":" + std::to_string(line) +
                     ":" + std::to_string(column) + ":\n";
  head.append(message);
  head.append("\nstack backtrace:\n");
  std::lock_guard guard(stderr_lock());
  std::fflush(stdout);
  write_stderr(head);
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    std::string frame = "  " + std::to_string(i) + ": " + (symbols ? readable_frame(symbols[i]) : "?") + "\n";
    write_stderr(frame);
  }
  std::free(symbols);
  write_stderr("\n");
}

[[noreturn]] void on_terminate() {
  std::string message = "terminate called";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      message = "uncaught exception of unknown type";
    }
  }
  write_report(message, "<unknown>", 0, 0);
  std::_Exit(kFatalExitStatus);
}

}  // namespace

void install_fatal_error_hook() {
  // Standard output goes line by line so that, in the session log, its lines keep their order with the
  // unbuffered standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::set_terminate(on_terminate);
}

// Never inlined, so that every build's backtrace names it as the frame that raised the error.
#if defined(__cpp_lib_source_location)
[[gnu::noinline]] void fatal_error(std::string_view message, std::source_location where) {
  write_report(message, where.file_name(), where.line(), where.column());
  std::_Exit(kFatalExitStatus);
}
#else
[[gnu::noinline]] void fatal_error(std::string_view message, const char* file, unsigned line, unsigned column) {
  write_report(message, file, line, column);
  std::_Exit(kFatalExitStatus);
}
#endif

void maybe_test_panic() {
  const char* value = std::getenv("QUARN_TEST_PANIC");
  if (value != nullptr && std::string_view(value) == "window") fatal_error("WGL_ARB_pixel_format is required");
}

}  // namespace quarn::platform

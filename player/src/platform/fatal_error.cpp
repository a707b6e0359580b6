#include "platform/fatal_error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <ucontext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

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

// A symbol in readable form: a C++ name demangled, any other as it is.
std::string readable_symbol(const char* symbol) {
  int status = -1;
  char* readable = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  std::string text = status == 0 && readable != nullptr ? readable : symbol;
  std::free(readable);
  return text;
}

// The function that holds `address`, from the symbol table of the file `info` names: `found` is called with
// its name and its start (an offset into the loaded file) while the file is mapped; false when the file has no
// symbol table (a stripped library) or no function there. Allocates nothing, for the report of a fatal signal.
template <class Found>
bool function_in_file(const Dl_info& info, uintptr_t address, Found found) {
  const int fd = ::open(info.dli_fname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* map = ::fstat(fd, &st) == 0 && st.st_size > 0
                  ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return false;
  const auto* bytes = static_cast<const uint8_t*>(map);
  const size_t size = static_cast<size_t>(st.st_size);
  const auto fits = [&](uint64_t at, uint64_t length) { return at <= size && length <= size - at; };
  const uint64_t offset = address - reinterpret_cast<uintptr_t>(info.dli_fbase);
  bool named = false;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  if (fits(0, sizeof(Elf64_Ehdr)) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
      header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_shentsize == sizeof(Elf64_Shdr) &&
      fits(header->e_shoff, uint64_t{header->e_shnum} * sizeof(Elf64_Shdr))) {
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum && !named; ++i) {
      const Elf64_Shdr& table = sections[i];
      if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum || !fits(table.sh_offset, table.sh_size)) {
        continue;
      }
      const Elf64_Shdr& names = sections[table.sh_link];
      if (!fits(names.sh_offset, names.sh_size)) continue;
      const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + table.sh_offset);
      for (size_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
        const Elf64_Sym& symbol = symbols[k];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || offset < symbol.st_value ||
            offset - symbol.st_value >= symbol.st_size || symbol.st_name >= names.sh_size) {
          continue;
        }
        const char* name = reinterpret_cast<const char*>(bytes + names.sh_offset + symbol.st_name);
        found(std::string_view(name, strnlen(name, names.sh_size - symbol.st_name)), symbol.st_value);
        named = true;
        break;
      }
    }
  }
  ::munmap(map, size);
  return named;
}

// One frame of the stack: the address the unwinder gives, and whether it is a signal frame's (the faulting
// instruction itself) rather than a return address.
struct StackFrame {
  uintptr_t address = 0;
  bool signal_frame = false;
};

struct StackTrace {
  std::array<StackFrame, 64> frames;
  size_t count = 0;
};

_Unwind_Reason_Code collect_frame(struct _Unwind_Context* context, void* data) {
  auto& trace = *static_cast<StackTrace*>(data);
  int before_instruction = 0;
  const uintptr_t address = _Unwind_GetIPInfo(context, &before_instruction);
  if (address == 0) return _URC_END_OF_STACK;
  trace.frames[trace.count++] = {address, before_instruction != 0};
  return trace.count == trace.frames.size() ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// One frame as "object(function+offset) [address]", the function named from the object's own symbol table
// when it has one (the loader's, which dladdr reads, names only exported functions, and for any other gives
// the nearest one of those, or none). A return address is looked up one byte back, in the call that made
// it: after a call that never returns it is already the next function's first byte.
std::string frame_text(const StackFrame& frame) {
  char address[32];
  std::snprintf(address, sizeof address, "[%#llx]", static_cast<unsigned long long>(frame.address));
  const uintptr_t lookup = frame.signal_frame ? frame.address : frame.address - 1;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || info.dli_fname == nullptr) return address;
  const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::string name;
  uintptr_t start = base;
  const bool in_file = function_in_file(info, lookup, [&](std::string_view symbol, uint64_t at) {
    name = readable_symbol(std::string(symbol).c_str());
    start = base + at;
  });
  if (!in_file && info.dli_sname != nullptr) {
    name = readable_symbol(info.dli_sname);
    start = reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  char offset[32];
  std::snprintf(offset, sizeof offset, "+%#llx", static_cast<unsigned long long>(frame.address - start));
  return std::string(info.dli_fname) + "(" + name + offset + ") " + address;
}

void write_report(std::string_view message, const char* file, unsigned line, unsigned column) {
  StackTrace trace;
  _Unwind_Backtrace(collect_frame, &trace);
  std::string head = "thread '" + current_thread_name() + "' failed at " + file + ":" + std::to_string(line) +
                     ":" + std::to_string(column) + ":\n";
  head.append(message);
  head.append("\nstack backtrace:\n");
  std::lock_guard guard(stderr_lock());
  std::fflush(stdout);
  write_stderr(head);
  for (size_t i = 0; i < trace.count; ++i) {
    write_stderr("  " + std::to_string(i) + ": " + frame_text(trace.frames[i]) + "\n");
  }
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

// A line built in place, for the report of a fatal signal, which may come in the middle of the allocator:
// nothing is allocated, and what does not fit the buffer is cut.
class FixedLine {
 public:
  FixedLine& add(std::string_view text) {
    const size_t n = std::min(text.size(), sizeof text_ - size_);
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  FixedLine& number(unsigned long long value) {
    char digits[24];
    size_t n = 0;
    do {
      digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return add(std::string_view(digits + sizeof digits - n, n));
  }
  FixedLine& hex(unsigned long long value) {
    char digits[24];
    size_t n = 0;
    do {
      digits[sizeof digits - ++n] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0);
    return add("0x").add(std::string_view(digits + sizeof digits - n, n));
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[4096];
  size_t size_ = 0;
};

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"}};

// The failing thread's name as current_thread_name() gives it, read without allocating.
void add_thread_name(FixedLine& line) {
  if (::syscall(SYS_gettid) == ::getpid()) {
    line.add("main");
    return;
  }
  char name[17] = {};
  ::prctl(PR_GET_NAME, name, 0, 0, 0);
  char process[64] = {};
  if (const int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC); fd >= 0) {
    const ssize_t n = ::read(fd, process, sizeof process - 1);
    ::close(fd);
    if (n > 0 && process[n - 1] == '\n') process[n - 1] = '\0';
  }
  line.add(name[0] != '\0' && std::strcmp(name, process) != 0 ? name : "<unnamed>");
}

// One frame as frame_text() gives it, with the function's name as its file has it (not demangled: that
// allocates).
void write_frame_line(size_t index, const StackFrame& frame) {
  FixedLine line;
  line.add("  ").number(index).add(": ");
  const uintptr_t lookup = frame.signal_frame ? frame.address : frame.address - 1;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0 && info.dli_fname != nullptr) {
    const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    uintptr_t start = base;
    line.add(info.dli_fname).add("(");
    const bool in_file = function_in_file(info, lookup, [&](std::string_view symbol, uint64_t at) {
      line.add(symbol);
      start = base + at;
    });
    if (!in_file && info.dli_sname != nullptr) {
      line.add(info.dli_sname);
      start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
    line.add("+").hex(frame.address - start).add(") ");
  }
  line.add("[").hex(frame.address).add("]\n");
  write_stderr(line.text());
}

// The standard-error lock, unless another thread keeps it for long (one stuck in a write): the report is then
// written without it rather than never.
bool hold_stderr_briefly() {
  for (int look = 0; look < 50; ++look) {
    if (stderr_lock().try_lock()) return true;
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

// On the failing thread: the signal, where it struck (the address a fault was about and the instruction that
// made it) and the stack from the frame it stopped, then the signal ends the process as it would have
// without the report (its disposition is the default again), so the supervisor sees the signal.
void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  FixedLine head;
  head.add("thread '");
  add_thread_name(head);
  head.add("' received signal ").number(static_cast<unsigned>(signal));
  for (const FatalSignal& fatal : kFatalSignals) {
    if (fatal.number == signal) head.add(" (").add(fatal.name).add(")");
  }
  if (info != nullptr && info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS)) {
    head.add(" at address ").hex(reinterpret_cast<uintptr_t>(info->si_addr));
  } else if (info != nullptr && info->si_code <= 0) {
    head.add(" sent by process ").number(static_cast<unsigned>(info->si_pid));
  }
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* machine = static_cast<const ucontext_t*>(context);
    head.add(", instruction ").hex(static_cast<unsigned long long>(machine->uc_mcontext.gregs[REG_RIP]));
  }
#else
  (void)context;
#endif
  head.add(":\nstack backtrace:\n");
  StackTrace trace;
  _Unwind_Backtrace(collect_frame, &trace);
  // From the frame the signal stopped: this handler's and the kernel's return path come before it.
  size_t first = 0;
  while (first < trace.count && !trace.frames[first].signal_frame) ++first;
  if (first == trace.count) first = 0;
  const bool held = hold_stderr_briefly();
  write_stderr(head.text());
  for (size_t i = first; i < trace.count; ++i) write_frame_line(i - first, trace.frames[i]);
  write_stderr("\n");
  if (held) stderr_lock().unlock();
  // Pending until this handler returns; a fault's instruction would meet it again anyway.
  ::raise(signal);
}

// Room for the report of a main thread whose stack ran out.
alignas(16) char signal_stack[64 * 1024];

}  // namespace

void catch_fatal_signals() {
  // The unwinder and the loader's lookups make their one-time set-up now, not first in a failing process.
  StackTrace trace;
  _Unwind_Backtrace(collect_frame, &trace);
  Dl_info info{};
  (void)::dladdr(reinterpret_cast<void*>(&catch_fatal_signals), &info);
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t own{};
    own.ss_sp = signal_stack;
    own.ss_size = sizeof signal_stack;
    ::sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  ::sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) {
    struct sigaction before {};
    // A handler already there (a sanitizer's) reports the signal itself.
    if (::sigaction(fatal.number, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) != 0 ||
        before.sa_handler != SIG_DFL) {
      continue;
    }
    ::sigaction(fatal.number, &action, nullptr);
  }
}

void install_fatal_error_hook() {
  // Standard output goes line by line so that, in the session log, its lines keep their order with the
  // unbuffered standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::set_terminate(on_terminate);
  catch_fatal_signals();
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

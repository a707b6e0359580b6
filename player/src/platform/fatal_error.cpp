#include "platform/fatal_error.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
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

// "name+0xoffset" for the function that holds `address`, from the symbol table of the file it was loaded
// from; nothing when the file has none (a stripped library) or no function there.
std::optional<std::string> function_in_file(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
  const int fd = ::open(info.dli_fname, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  void* map = ::fstat(fd, &st) == 0 && st.st_size > 0
                  ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                  : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(map);
  const size_t size = static_cast<size_t>(st.st_size);
  const auto fits = [&](uint64_t at, uint64_t length) { return at <= size && length <= size - at; };
  const uint64_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::optional<std::string> found;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  if (fits(0, sizeof(Elf64_Ehdr)) && std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
      header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_shentsize == sizeof(Elf64_Shdr) &&
      fits(header->e_shoff, uint64_t{header->e_shnum} * sizeof(Elf64_Shdr))) {
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
    for (unsigned i = 0; i < header->e_shnum && !found; ++i) {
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
        char at[32];
        std::snprintf(at, sizeof at, "+0x%llx", static_cast<unsigned long long>(offset - symbol.st_value));
        found = std::string(name, strnlen(name, names.sh_size - symbol.st_name)) + at;
        break;
      }
    }
  }
  ::munmap(map, size);
  return found;
}

// backtrace_symbols' "object(symbol+offset) [address]" with the symbol and offset from the object's own
// symbol table, when it has one: the loader's, which backtrace_symbols reads, names only exported functions
// (and for any other gives the nearest one of those, or none).
std::string named_frame(const char* frame, void* address) {
  std::string text = frame;
  const size_t open = text.find('(');
  if (open == std::string::npos) return text;
  const size_t close = text.find(')', open);
  const std::optional<std::string> name = close == std::string::npos ? std::nullopt : function_in_file(address);
  if (name) text.replace(open + 1, close - open - 1, *name);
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
    std::string frame = "  " + std::to_string(i) + ": " + (symbols ? readable_frame(named_frame(symbols[i], frames[i]).c_str()) : "?") + "\n";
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

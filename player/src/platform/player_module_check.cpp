/*
 * Checks that a file is the player module built together with this executable, by finding the GNU
 * build id in the note segments of a 64-bit ELF file and comparing it, as lowercase hex, with the
 * expected id. elf_build_id walks the program headers and reads each note segment, which
 * build_id_in_notes scans. check_player_module opens the file non-blocking, so a FIFO at the path
 * does not hang the open, and requires a regular file. It turns each failure into a reason, which
 * module_failure_line wraps into a message.
 */
#include "platform/player_module_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quarn::platform {

namespace {

// A note segment larger than this is skipped, never read into memory.
constexpr std::size_t kLargestNoteSegment = 1 << 16;

// Loops because pread may return fewer bytes than asked. A zero read (end of file) or an error
// gives false, so a truncated file fails.
bool read_at(int fd, void* into, std::size_t size, off_t at) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::optional<std::string> build_id_in_notes(const std::vector<unsigned char>& notes) {
  // A note's name and descriptor are each padded to 4 bytes: a size of 4 stays 4, and 5 becomes 8.
  const auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
    Elf64_Nhdr header;
    std::memcpy(&header, notes.data() + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    const std::size_t desc_at = name_at + align4(header.n_namesz);
    const std::size_t next = desc_at + align4(header.n_descsz);
    // A note running past the segment ends the scan with no id, so hex_of never reads beyond the
    // vector.
    if (desc_at > notes.size() || next > notes.size() || header.n_descsz > notes.size()) return std::nullopt;
    // A name size of 4 covers "GNU" with its terminating zero byte.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(&notes[name_at], "GNU", 4) == 0) {
      return hex_of(notes.data() + desc_at, header.n_descsz);
    }
    at = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> elf_build_id(int fd) {
  Elf64_Ehdr file;
  // A 32-bit file, or one whose program header size differs from Elf64_Phdr, counts as no module.
  if (!read_at(fd, &file, sizeof file, 0) || std::memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 ||
      file.e_ident[EI_CLASS] != ELFCLASS64 || file.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  for (unsigned i = 0; i < file.e_phnum; ++i) {
    Elf64_Phdr segment;
    // A program header that cannot be read ends the walk, while an unreadable note segment skips
    // only that segment.
    if (!read_at(fd, &segment, sizeof segment, static_cast<off_t>(file.e_phoff + i * sizeof segment))) break;
    if (segment.p_type != PT_NOTE || segment.p_filesz > kLargestNoteSegment) continue;
    std::vector<unsigned char> notes(segment.p_filesz);
    if (!read_at(fd, notes.data(), notes.size(), static_cast<off_t>(segment.p_offset))) continue;
    if (std::optional<std::string> id = build_id_in_notes(notes)) return id;
  }
  return std::nullopt;
}

std::optional<std::string> check_player_module(const std::string& path, std::string_view expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat info {};
  std::optional<std::string> failure;
  if (::fstat(fd, &info) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = "it is not a regular file";
  } else if (const std::optional<std::string> id = elf_build_id(fd); !id) {
    failure = "it is not a player module";
  } else if (*id != expected) {
    failure = "it belongs to another build of the player (build id " + *id + ", this executable's is " +
              std::string(expected) + ")";
  }
  ::close(fd);
  return failure;
}

std::string module_failure_line(const std::string& path, std::string_view reason) {
  return "Quarn: the player cannot be loaded from " + path + ": " + std::string(reason) + "\n";
}

std::string player_module_beside(const std::string& executable) {
  // "/opt/q/quarn" gives "/opt/q/" plus kPlayerModule. With no '/', rfind's npos plus one wraps to
  // 0, leaving kPlayerModule alone.
  return std::string(executable, 0, executable.rfind('/') + 1) + kPlayerModule;
}

}  // namespace quarn::platform

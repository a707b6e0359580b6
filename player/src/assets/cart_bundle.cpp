#include "assets/cart_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "assets/lz4_frame_reader.h"
#include "assets/page_store.h"
#include "quarn/cart_bundle_format.h"
#include "quarn/console_memory.h"
#include "quarn/utf8.h"

namespace quarn {

namespace {

constexpr uint8_t kMagic[6] = {'Q', 'U', 'A', 'R', 'N', 0};
constexpr size_t kChunk = 64 * 1024;

// The archive reader's functions, from a library loaded when the first bundle is unpacked.
#define QUARN_ARCHIVE_FUNCTIONS(X)                                                                            \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_format_tar) X(archive_read_open)          \
  X(archive_read_next_header) X(archive_read_data) X(archive_read_data_block) X(archive_set_error)          \
  X(archive_error_string) X(archive_entry_pathname) X(archive_entry_pathname_utf8) X(archive_entry_filetype) \
  X(archive_entry_size_is_set) X(archive_entry_size)

struct ArchiveApi {
#define QUARN_ARCHIVE_DECLARE(name) decltype(&::name) name = nullptr;
  QUARN_ARCHIVE_FUNCTIONS(QUARN_ARCHIVE_DECLARE)
#undef QUARN_ARCHIVE_DECLARE
  std::string error;  // why the library cannot be used; empty when every function was found
  void* handle = nullptr;

  ArchiveApi() = default;
  ArchiveApi(const ArchiveApi&) = delete;
  ArchiveApi& operator=(const ArchiveApi&) = delete;
  // The library and the seven it brings are unmapped again once the bundle is unpacked.
  ~ArchiveApi() {
    if (handle != nullptr) ::dlclose(handle);
  }
};

void load_archive_api(ArchiveApi& api, const char* library) {
  api.handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (api.handle == nullptr) {
    const char* error = ::dlerror();
    api.error = error != nullptr ? error : std::string(library) + " cannot be loaded";
    return;
  }
#define QUARN_ARCHIVE_FIND(name)                                                      \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(api.handle, #name));        \
  if (api.name == nullptr && api.error.empty()) api.error = std::string(library) + " has no " #name;
  QUARN_ARCHIVE_FUNCTIONS(QUARN_ARCHIVE_FIND)
#undef QUARN_ARCHIVE_FIND
}

// The library this thread's unpacking uses, loaded for the length of one bundle.
thread_local const ArchiveApi* unpacking_api = nullptr;

const ArchiveApi& archive_api() { return *unpacking_api; }

// Feeds libarchive from the LZ4 decoder, one chunk per call.
struct ArchiveSource {
  Lz4FrameReader frame;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kChunk);
};

la_ssize_t read_source(struct archive* a, void* client, const void** out) {
  auto* src = static_cast<ArchiveSource*>(client);
  const ptrdiff_t n = src->frame.read(src->buffer.data(), src->buffer.size());
  if (n < 0) {
    archive_api().archive_set_error(a, EIO, "%s", src->frame.error().c_str());
    return -1;
  }
  *out = src->buffer.data();
  return n;
}

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_api().archive_read_free(a); }
};

std::string entry_path(struct archive_entry* entry) {
  const char* utf8 = archive_api().archive_entry_pathname_utf8(entry);
  const char* raw = utf8 != nullptr ? utf8 : archive_api().archive_entry_pathname(entry);
  std::string path = utf8_lossy(raw != nullptr ? raw : "");
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

std::string archive_error(struct archive* a) {
  const char* text = archive_api().archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

constexpr size_t kEntryChunk = 16 * 1024;

// Reads the rest of the current entry into `out`. Returns the bytes stored, or -1 with the archive's error.
int64_t read_entry_into(struct archive* a, std::vector<uint8_t>& out) {
  uint8_t chunk[kEntryChunk];
  for (;;) {
    const la_ssize_t n = archive_api().archive_read_data(a, chunk, sizeof chunk);
    if (n < 0) return -1;
    if (n == 0) return static_cast<int64_t>(out.size());
    out.insert(out.end(), chunk, chunk + n);
  }
}

enum class Compared { Equal, Different, Failed };

// Reads the rest of the current entry and compares it with `expected` as it streams past. Equal: nothing is
// stored. Different: `out` holds the entry's own bytes. Failed: the archive's error.
Compared read_entry_compared(struct archive* a, std::span<const uint8_t> expected, std::vector<uint8_t>& out) {
  uint8_t chunk[kEntryChunk];
  size_t same = 0;  // the bytes read so far, all equal to the expected ones
  for (;;) {
    const la_ssize_t n = archive_api().archive_read_data(a, chunk, sizeof chunk);
    if (n < 0) return Compared::Failed;
    if (n == 0) break;
    const size_t size = static_cast<size_t>(n);
    if (size <= expected.size() - same && std::memcmp(chunk, expected.data() + same, size) == 0) {
      same += size;
      continue;
    }
    out.reserve(std::min<size_t>(expected.size(), same + (1 << 20)));
    out.assign(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(same));
    out.insert(out.end(), chunk, chunk + size);
    return read_entry_into(a, out) < 0 ? Compared::Failed : Compared::Different;
  }
  if (same == expected.size()) return Compared::Equal;
  out.assign(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(same));
  return Compared::Different;
}

// Stores bytes in order into a fixed region that holds zeros, one whole destination page at a time: the
// bytes of a block that end inside a page wait for the next block, so a page is written whole or not at all.
class RegionWriter {
 public:
  RegionWriter(uint8_t* region, size_t capacity) : region_(region), capacity_(capacity) {}

  size_t size() const { return stored_ + pending_size_; }

  void append(const uint8_t* p, size_t n) {
    n = std::min(n, capacity_ - size());
    while (n > 0) {
      uint8_t* start = region_ + stored_;
      const size_t to_page_end = kPageSize - reinterpret_cast<uintptr_t>(start) % kPageSize;
      const size_t page_room = std::min(to_page_end, capacity_ - stored_);
      const size_t take = std::min(n, page_room - pending_size_);
      if (pending_size_ == 0 && take == page_room) {
        store_bytes(start, p, take);
        stored_ += take;
      } else {
        std::memcpy(pending_.data() + pending_size_, p, take);
        pending_size_ += take;
        if (pending_size_ == page_room) flush();
      }
      p += take;
      n -= take;
    }
  }

  void append_zeros(size_t n) {
    static constexpr std::array<uint8_t, kPageSize> kZeros{};
    while (n > 0) {
      const size_t step = std::min(n, kZeros.size());
      append(kZeros.data(), step);
      n -= step;
    }
  }

  // Stores the last partial page (the region after the bytes keeps its zeros); returns how many were written.
  size_t finish() {
    flush();
    return stored_;
  }

 private:
  static constexpr size_t kPageSize = 4096;

  void flush() {
    if (pending_size_ == 0) return;
    store_bytes(region_ + stored_, pending_.data(), pending_size_);
    stored_ += pending_size_;
    pending_size_ = 0;
  }

  uint8_t* region_;
  size_t capacity_;
  size_t stored_ = 0;  // bytes at the region's start that are stored
  std::array<uint8_t, kPageSize> pending_{};
  size_t pending_size_ = 0;  // bytes after those, waiting for the rest of their page
};

// Streams the rest of the current entry straight from the archive's buffers into a fixed region of
// `capacity` bytes that holds zeros. Pages that would only get zeros are not touched, so the zero runs of a
// font ROM never commit the console memory's pages. Returns the bytes stored, or -1 with the archive's error.
int64_t read_entry_into_region(struct archive* a, uint8_t* region, size_t capacity) {
  RegionWriter writer(region, capacity);
  while (writer.size() < capacity) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_api().archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return -1;
    if (offset < 0) return -1;
    // A sparse entry's holes read as zeros; a block that goes back over stored bytes keeps only its rest.
    const size_t at = std::min<size_t>(static_cast<size_t>(offset), capacity);
    if (at > writer.size()) writer.append_zeros(at - writer.size());
    const size_t skip = std::min(writer.size() - std::min(at, writer.size()), size);
    writer.append(static_cast<const uint8_t*>(block) + skip, size - skip);
  }
  return static_cast<int64_t>(writer.finish());
}

}  // namespace

UnpackResult unpack_cart_bundle(std::span<const uint8_t> bundle, uint8_t* memory, const UnpackLimits& limits) {
  if (bundle.size() < sizeof kMagic || std::memcmp(bundle.data(), kMagic, sizeof kMagic) != 0)
    return {std::nullopt, "Invalid .qvn magic header format detected"};

  ArchiveApi api;
  load_archive_api(api, kArchiveLibrary);
  if (!api.error.empty()) return {std::nullopt, "Failed to read Cartridge entry: " + api.error};
  struct Using {
    explicit Using(const ArchiveApi& api) { unpacking_api = &api; }
    ~Using() { unpacking_api = nullptr; }
  } using_api(api);
  ArchiveSource source{Lz4FrameReader(bundle.subspan(sizeof kMagic), limits.archive_bytes)};
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_api().archive_read_new());
  archive_api().archive_read_support_format_tar(a.get());
  if (archive_api().archive_read_open(a.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK)
    return {std::nullopt, "Failed to read Cartridge entry: " + archive_error(a.get())};

  CartFiles files;
  uint64_t kept = 0;
  bool fonts_written = false;
  // Whether the bundle says which files stay packed (by its first entry), and the packed twins read so far
  // that wait for their file.
  bool packing_decided = false;
  bool first_entry = true;
  std::map<std::string, std::vector<uint8_t>, std::less<>> twins;
  std::vector<uint8_t> scratch;
  const auto too_many = [&](const std::string& path) -> UnpackResult {
    return {std::nullopt, "Failed to read Cartridge entry '" + path + "': the cartridge's files exceed " +
                              std::to_string(limits.files_bytes) + " bytes"};
  };
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = archive_api().archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return {std::nullopt, "Failed to read Cartridge entry: " + archive_error(a.get())};
    const bool first = std::exchange(first_entry, false);
    if (archive_api().archive_entry_filetype(entry) == AE_IFDIR) {
      if (first && (entry_path(entry) + "/").starts_with(kPackedTwinFolder)) packing_decided = true;
      continue;
    }

    const std::string path = entry_path(entry);
    const la_int64_t declared =
        archive_api().archive_entry_size_is_set(entry) ? archive_api().archive_entry_size(entry) : 0;
    if (declared < 0 || static_cast<uint64_t>(declared) > limits.entry_bytes)
      return {std::nullopt, "Failed to read Cartridge entry '" + path + "': it declares " + std::to_string(declared) +
                                " bytes, more than the " + std::to_string(limits.entry_bytes) + " an entry may hold"};

    if (path == "data/font.rom") {
      uint8_t* fonts = memory + QUARN_FONT_SLOTS_OFFSET;
      // A later entry of the same name replaces the first one whole.
      if (fonts_written) std::memset(fonts, 0, QUARN_FONT_SLOTS_SIZE);
      fonts_written = true;
      if (read_entry_into_region(a.get(), fonts, QUARN_FONT_SLOTS_SIZE) < 0)
        return {std::nullopt, "Failed to read Cartridge entry '" + path + "': " + archive_error(a.get())};
      continue;
    }
    const bool twin = packing_decided && path.starts_with(kPackedTwinFolder);
    const std::string_view file_path = twin ? std::string_view(path).substr(kPackedTwinFolder.size()) : path;
    if (file_path.size() < 5 || file_path.compare(0, 5, "data/") != 0) continue;

    // A packed twin that came first stands for its file only when it unpacks to the file's very bytes,
    // compared as the file streams past; otherwise the file's own bytes are kept, as any file's are.
    std::optional<CartFile> packed;
    if (const auto waiting = twins.find(file_path); !twin && waiting != twins.end()) {
      kept -= waiting->second.size();
      packed = CartFile::from_packed(std::move(waiting->second), static_cast<size_t>(declared), scratch);
      twins.erase(waiting);
    }

    std::vector<uint8_t> bytes;
    Compared read = Compared::Different;
    if (packed) {
      read = read_entry_compared(a.get(), std::span(scratch.data(), packed->size()), bytes);
    } else {
      // Grow with the data instead of trusting the declared size for the whole reservation.
      bytes.reserve(std::min<size_t>(static_cast<size_t>(declared), 1 << 20));
      if (read_entry_into(a.get(), bytes) < 0) read = Compared::Failed;
    }
    if (read == Compared::Failed)
      return {std::nullopt, "Failed to read Cartridge entry '" + path + "': " + archive_error(a.get())};
    if (twin) {
      // Held until its file comes; it counts against the limit of the files while it waits.
      std::vector<uint8_t>& waiting = twins[std::string(file_path)];
      kept += bytes.size() - waiting.size();
      if (kept > limits.files_bytes) return too_many(path);
      waiting = std::move(bytes);
      continue;
    }
    // A bundle that says which files stay packed gave this one no twin (or one that lied): it stays as it is.
    CartFile file = read == Compared::Equal ? std::move(*packed)
                    : packing_decided       ? CartFile(std::move(bytes))
                                            : CartFile::kept(std::move(bytes));
    const auto old = files.find(path);
    kept += file.size() - (old != files.end() ? old->second.size() : 0);
    if (kept > limits.files_bytes) return too_many(path);
    files.insert_or_assign(path, std::move(file));
  }
  // The frame's content checksum sits after the archive's end.
  if (!source.frame.finish()) return {std::nullopt, "Failed to read Cartridge entry: " + source.frame.error()};
  return {std::move(files), {}};
}

std::optional<std::string> archive_library_error(const char* library) {
  ArchiveApi api;
  load_archive_api(api, library);
  if (api.error.empty()) return std::nullopt;
  return std::move(api.error);
}

FileReadResult read_cart_file(const std::string& path, uint64_t max_bytes) {
  auto os_error = [](int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; };
  auto too_large = [&] {
    return "the file is larger than the " + std::to_string(max_bytes) + " bytes a cartridge may have";
  };
  // Non-blocking, so that opening a named pipe without a writer returns at once; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {std::nullopt, os_error(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {std::nullopt, os_error(errno)};
  if (S_ISDIR(st.st_mode)) return {std::nullopt, os_error(EISDIR)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, "not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return {std::nullopt, too_large()};

  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {std::nullopt, os_error(errno)};
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<uint64_t>(n) > max_bytes) return {std::nullopt, too_large()};
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return {std::move(bytes), {}};
}

}  // namespace quarn

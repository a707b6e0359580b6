/*
 * Saves the presented picture as a PNG file in the user directory's captures folder. capture_png
 * reads the frame back on the calling thread, then a detached task saves it, holding a static
 * mutex so only one save runs at a time. save_capture opens the folder through ensure_dir and
 * chooses a free name. It creates the file exclusively, relative to the folder's descriptor, and
 * removes it again if anything fails. write_png drives libpng through a custom write function that
 * fills PngSink's buffer. Encoder errors go to on_png_error, which records the text and longjmps
 * back to the setjmp in encode.
 */
#include "platform/capture.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "host_slots.h"
#include "platform/detached.h"
#include "platform/session_log.h"
#include "user_folders.h"

namespace quarn::platform {

namespace fs = std::filesystem;

namespace {

// When the name keeps being taken, the open runs at most 65 times, for attempts 0 through 64.
constexpr int kCreateAttempts = 64;

// lstat does not follow links, so a symbolic link counts as taken even when it dangles.
bool entry_exists(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Output of the encoder: an 8 KiB buffer in front of the file. A failed write, the last one included,
// fails the capture with the system's error.
struct PngSink {
  int fd = -1;
  std::vector<uint8_t> buffer;
  std::string error;

  // The buffer is emptied even when the write fails; the error text is kept for on_png_error and
  // write_png.
  bool flush() {
    const bool written = write_all(fd, {reinterpret_cast<const char*>(buffer.data()), buffer.size()});
    if (!written) error = std::strerror(errno);
    buffer.clear();
    return written;
  }
};

constexpr size_t kSinkSize = 8192;

// Bytes are added until the buffer is full, and each full 8192 bytes are flushed at once. For
// example, 10000 bytes written into an empty buffer flush 8192 and leave 1808 waiting.
void sink_write(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  while (length > 0) {
    const size_t take = std::min(length, kSinkSize - sink->buffer.size());
    sink->buffer.insert(sink->buffer.end(), data, data + take);
    data += take;
    length -= take;
    if (sink->buffer.size() == kSinkSize && !sink->flush()) png_error(png, sink->error.c_str());
  }
}

// Nothing to do here: write_png writes the last, partial buffer itself once encoding ends.
void sink_flush(png_structp) {}

void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  // If the message is sink->error's own text, passed in by sink_write, it is kept as it is; any
  // other message replaces it.
  if (message != sink->error.c_str()) sink->error = message ? message : "unknown encoder error";
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: the encoder leaves it by longjmp on error.
bool encode(png_structp png, png_infop info, const video::FrameImage& picture, png_bytep* rows) {
  // A nonzero return means on_png_error has jumped back here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> write_png(int fd, const video::FrameImage& picture) {
  const size_t stride = static_cast<size_t>(picture.width) * 4;
  // For example, a 640-wide picture has a stride of 2560 bytes, so a height of 480 needs at least
  // 1228800 bytes.
  if (picture.rgba.size() < stride * picture.height) return "picture data shorter than its size";
  PngSink sink;
  sink.fd = fd;
  sink.buffer.reserve(kSinkSize);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (png == nullptr) return "out of memory";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "out of memory";
  }
  png_set_write_fn(png, &sink, sink_write, sink_flush);
  std::vector<png_bytep> rows(picture.height);
  // The row pointers point into the picture's own buffer, so no pixels are copied.
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(picture.rgba.data() + y * stride);
  const bool ok = encode(png, info, picture, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) return sink.error;
  // This writes the last buffered bytes; if that write fails, the capture fails.
  if (!sink.flush()) return sink.error;
  return std::nullopt;
}

fs::path unique_file_path(const fs::path& folder, const std::string& stem, const std::string& extension) {
  const fs::path first = folder / (stem + "." + extension);
  if (!entry_exists(first)) return first;
  // The count stops at 4294967294 so that ++n can never wrap the uint32_t.
  for (uint32_t n = 2; n <= 4'294'967'294u; ++n) {
    fs::path candidate = folder / (stem + "-" + std::to_string(n) + "." + extension);
    if (!entry_exists(candidate)) return candidate;
  }
  // This name exists already, so the exclusive create in save_capture fails on it with EEXIST.
  return first;
}

Fallible<FreeFile> ensure_dir(const fs::path& user_directory, std::string_view folder, const std::string& stem,
                              const std::string& extension) {
  Fallible<UniqueFd> opened = open_user_folder(user_directory, folder, true);
  if (!opened) return Fallible<FreeFile>::fail("could not create " + opened.error);
  fs::path path = unique_file_path(user_directory / folder, stem, extension);
  return Fallible<FreeFile>::ok(FreeFile{std::move(*opened.value), std::move(path)});
}

Fallible<fs::path> save_capture(const video::FrameImage& picture, const std::optional<std::string>& user_directory,
                                uint64_t unix_seconds) {
  using Result = Fallible<fs::path>;
  if (!user_directory) return Result::fail("the AppData sandbox was never resolved");
  const fs::path folder = fs::path(*user_directory) / "captures";
  // For example, unix_seconds 42 gives the stem "szorbix_42", and the first file tried is
  // "szorbix_42.png".
  const std::string stem = "szorbix_" + std::to_string(unix_seconds);
  // The picture is made inside the very folder that was reached, whatever happens to the names meanwhile.
  Fallible<FreeFile> chosen = ensure_dir(*user_directory, "captures", stem, "png");
  if (!chosen) return Result::fail(chosen.error);
  const int dir = chosen.value->folder.get();
  fs::path path = chosen.value->path;
  // Created exclusively, never through a link: a name taken since it was chosen (another capture in the
  // same second) moves on to the next free one instead of overwriting it.
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::openat(dir, path.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0666);
    // The loop stops when the file is created, when it fails for any reason other than a taken
    // name, or when the attempts run out.
    if (fd >= 0 || errno != EEXIST || attempt == kCreateAttempts) break;
    // The next name is checked by its path, but it is still created relative to the descriptor of
    // the folder that was opened.
    path = unique_file_path(folder, stem, "png");
  }
  if (fd < 0) return Result::fail("could not create " + path.string() + ": " + system_error_text(errno));
  std::optional<std::string> error = write_png(fd, picture);
  // An error from close counts only when encoding succeeded, so the first failure is the one
  // reported.
  if (::close(fd) != 0 && !error) error = system_error_text(errno);
  if (error) {
    // A partial picture is no capture.
    ::unlinkat(dir, path.filename().c_str(), 0);
    return Result::fail("could not encode " + path.string() + ": " + *error);
  }
  return Result::ok(path);
}

std::future<void> capture_png(const video::VideoBackend& backend) {
  // The read-back needs the rendering context, so it happens here, before the work moves to
  // another thread.
  auto picture = std::make_shared<const video::FrameImage>(video::read_back_frame(backend));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  auto said = std::make_shared<std::promise<void>>();
  std::future<void> done = said->get_future();
  // A clock at or before the epoch gives 0. The init-capture keeps its own copy of the user
  // directory, taken at the moment of capture.
  auto save = [picture, said, user_directory = host_slots().user_directory,
               when = seconds > 0 ? static_cast<uint64_t>(seconds) : 0] {
    // One at a time, so two captures of one second never race for one name.
    static std::mutex one_at_a_time;
    {
      std::lock_guard guard(one_at_a_time);
      auto result = save_capture(*picture, user_directory, when);
      if (result) {
        std::cout << "[QVN] Screenshot saved: " << result.value->string() << std::endl;
      } else {
        std::cerr << "[QVN] Screenshot failed: " << result.error << std::endl;
      }
    }
    // The promise is set after the lock is released, so the future becomes ready only after the
    // result line is printed.
    said->set_value();
  };
  run_detached(save);
  return done;
}

}  // namespace quarn::platform

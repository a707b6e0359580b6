// Captures on real files: the PNG's chunks, parameters and pixels, free names, the failure texts, and one
// capture through a real presentation on Xvfb.
#include "platform/capture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <set>
#include <thread>

#include "host_slots.h"
#include "platform_test_support.h"
#include "video_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;
using video::FrameImage;

// Reads four bytes at `at` as a big-endian number, the byte order of PNG lengths and IHDR fields;
// the caller must keep at + 4 within the string.
uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

struct PngChunks {
  std::vector<std::string> types;
  std::string ihdr;
  std::string idat;  // all IDAT data joined
};

// Walks the chunks after the 8-byte signature: each is a 4-byte length, a 4-byte type, `length`
// bytes of data and a 4-byte CRC, hence the step of 12 + length; CRCs are not checked and a tail
// shorter than 12 bytes is ignored.
PngChunks chunks_of(const std::string& file) {
  PngChunks out;
  EXPECT_EQ(file.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = be32(file, at);
    const std::string type = file.substr(at + 4, 4);
    const std::string data = file.substr(at + 8, length);
    out.types.push_back(type);
    if (type == "IHDR") out.ihdr = data;
    if (type == "IDAT") out.idat += data;
    at += 12 + length;
  }
  return out;
}

// Pixels as a standard decoder reads them, RGBA.
std::vector<uint8_t> decode(const fs::path& path, uint32_t& w, uint32_t& h) {
  // Uses libpng's simplified API; on any failure it returns an empty vector and leaves `w` and `h`
  // as they were, so the comparison with the expected pixels fails.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows of width × 4 bytes, the layout sample_picture
  // builds.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return pixels;
}

FrameImage sample_picture(uint16_t w, uint16_t h) {
  FrameImage picture;
  picture.width = w;
  picture.height = h;
  // Each channel follows its own function of the pixel index, wrapping modulo 256, so neighbouring
  // pixels differ: pixel 0 is {0, 200, 0, 5}, pixel 1 is {7, 199, 31, 18}.
  for (uint32_t i = 0; i < uint32_t(w) * h; ++i) {
    picture.rgba.insert(picture.rgba.end(), {uint8_t(i * 7), uint8_t(200 - i), uint8_t(i * 31), uint8_t(i * 13 + 5)});
  }
  return picture;
}

TEST(CapturePng, FileIsAnRgbaPngWithSubRowsAtTheFastestSetting) {
  ScratchDir dir;
  const FrameImage picture = sample_picture(5, 3);
  // The last argument is a time in seconds, and it becomes part of the file name under the
  // captures folder.
  auto result = save_capture(picture, dir.path().string(), 1765406887);
  ASSERT_TRUE(result) << result.error;
  const fs::path path = *result.value;
  EXPECT_EQ(path, dir.path() / "captures" / "szorbix_1765406887.png");

  const std::string file = read_file(path);
  const PngChunks chunks = chunks_of(file);
  ASSERT_GE(chunks.types.size(), 3u);
  EXPECT_EQ(chunks.types.front(), "IHDR");
  EXPECT_EQ(chunks.types.back(), "IEND");
  for (size_t i = 1; i + 1 < chunks.types.size(); ++i) EXPECT_EQ(chunks.types[i], "IDAT");
  ASSERT_EQ(chunks.ihdr.size(), 13u);
  EXPECT_EQ(be32(chunks.ihdr, 0), 5u);
  EXPECT_EQ(be32(chunks.ihdr, 4), 3u);
  // After width and height come bit depth 8, colour type 6 (RGBA), and zero compression, filter
  // and interlace methods.
  EXPECT_EQ(chunks.ihdr.substr(8), std::string("\x08\x06\x00\x00\x00", 5));

  // zlib header: deflate, fastest level; every row starts with filter type 1.
  ASSERT_GE(chunks.idat.size(), 2u);
  // The low nibble of the zlib CMF byte is 8 for deflate; the top two bits of FLG are the level
  // hint, where 0 is the fastest.
  EXPECT_EQ(uint8_t(chunks.idat[0]) & 0x0F, 8);
  EXPECT_EQ(uint8_t(chunks.idat[1]) >> 6, 0);
  // Three rows of one filter byte plus 5 pixels × 4 bytes give 3 × 21 = 63 bytes, so row r starts
  // at r × 21; filter type 1 is Sub.
  std::vector<uint8_t> raw(3 * (1 + 5 * 4));
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(chunks.idat.data()), chunks.idat.size()),
            Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  for (size_t row = 0; row < 3; ++row) EXPECT_EQ(raw[row * 21], 1) << row;

  uint32_t w = 0, h = 0;
  EXPECT_EQ(decode(path, w, h), picture.rgba);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 3u);
}

TEST(CapturePng, LargePictureGoesThroughTheBufferWhole) {
  ScratchDir dir;
  FrameImage picture = sample_picture(320, 200);
  // XORs each byte with high bits of its index times a constant, which makes the data less regular
  // than sample_picture alone.
  for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] ^= uint8_t((i * 2654435761u) >> 24);
  auto result = save_capture(picture, dir.path().string(), 7);
  ASSERT_TRUE(result);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(decode(*result.value, w, h), picture.rgba);
}

TEST(CapturePng, NamesWithinOneSecondAreNumberedAndOccupiedEntriesAreSkipped) {
  ScratchDir dir;
  const FrameImage picture = sample_picture(2, 2);
  const fs::path captures = dir.path() / "captures";
  auto first = save_capture(picture, dir.path().string(), 42);
  auto second = save_capture(picture, dir.path().string(), 42);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first.value, captures / "szorbix_42.png");
  // A second save in the same second gets the suffix "-2" before the extension.
  EXPECT_EQ(*second.value, captures / "szorbix_42-2.png");

  // A directory and a dangling link take names too; the link is never followed.
  fs::create_directory(captures / "szorbix_43.png");
  fs::create_symlink(dir.path() / "elsewhere.png", captures / "szorbix_43-2.png");
  auto third = save_capture(picture, dir.path().string(), 43);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third.value, captures / "szorbix_43-3.png");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.png"));
}

TEST(CapturePng, FailuresNameTheirCause) {
  const FrameImage picture = sample_picture(2, 2);
  // With no user directory, the save fails with a fixed text.
  const auto unresolved = save_capture(picture, std::nullopt, 1);
  EXPECT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error, "the AppData sandbox was never resolved");

  ScratchDir dir;
  // A regular file named captures makes folder creation fail with ENOTDIR, and that file is left
  // as it was.
  write_file(dir.path() / "captures", "not a folder");
  const auto failed = save_capture(picture, dir.path().string(), 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error, "could not create " + (dir.path() / "captures").string() + ": " + std::strerror(ENOTDIR));
  EXPECT_EQ(read_file(dir.path() / "captures"), "not a folder");

  // The captures folder may be the user's link to a folder of their choice: the picture goes there.
  ScratchDir linked;
  fs::create_directory(linked.path() / "Pictures");
  fs::create_directory_symlink(linked.path() / "Pictures", linked.path() / "captures");
  const auto followed = save_capture(picture, linked.path().string(), 1);
  ASSERT_TRUE(followed) << followed.error;
  EXPECT_EQ(*followed.value, linked.path() / "captures" / "szorbix_1.png");
  EXPECT_TRUE(fs::is_regular_file(linked.path() / "Pictures" / "szorbix_1.png"));
  // Any other link leads nowhere, and the refusal says why, once.
  fs::create_directory(linked.path() / "outside");
  fs::create_directory_symlink(linked.path() / "outside", linked.path() / "planted");
  // Called directly on a link named "planted", ensure_dir refuses it and writes nothing into the
  // link's target.
  const auto planted = ensure_dir(linked.path(), "planted", "szorbix_2", "png");
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error, "could not create " + (linked.path() / "planted").string() + ": is a symbolic link");
  EXPECT_TRUE(fs::is_empty(linked.path() / "outside"));

  ScratchDir other;
  FrameImage empty;
  // A picture of zero size fails in the encoder, and the error begins with the path the file would
  // have had.
  const auto encode_failed = save_capture(empty, other.path().string(), 1);
  ASSERT_FALSE(encode_failed);
  const std::string encode_error = encode_failed.error;
  EXPECT_TRUE(encode_error.starts_with("could not encode " + (other.path() / "captures" / "szorbix_1.png").string() +
                                       ": "))
      << encode_error;
}

TEST(CapturePng, WriteFailureIsAnEncoderError) {
  // Writes to /dev/full fail with ENOSPC; a 256 × 256 picture of irregular bytes is large enough
  // to fail on a write made while encoding.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  FrameImage picture = sample_picture(256, 256);
  for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] ^= uint8_t((i * 2654435761u) >> 24);
  EXPECT_EQ(write_png(fd, picture), std::strerror(ENOSPC));
  ::close(fd);
}

TEST(CapturePng, TheLastWriteIsCheckedToo) {
  // A small picture fits in the buffer whole: its only write is the one after encoding.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(write_png(fd, sample_picture(2, 2)), std::strerror(ENOSPC));
  ::close(fd);
}

// The disk fills during the capture (a file-size limit in a child process): the capture fails, naming the
// cause, and leaves no partial file behind, whether the failing write is the last one or one mid-encode.
TEST(CapturePng, AFailedCaptureLeavesNoFile) {
  // Each pair is a side length and a file-size cap: 2 × 2 under 40 bytes, and 256 × 256 under 9000
  // bytes.
  for (const auto& [w, limit] : {std::pair<uint16_t, rlim_t>{2, 40}, std::pair<uint16_t, rlim_t>{256, 9000}}) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "captures");
    FrameImage picture = sample_picture(w, w);
    for (size_t i = 0; i < picture.rgba.size(); ++i) picture.rgba[i] ^= uint8_t((i * 2654435761u) >> 24);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, a write past the cap fails with EFBIG instead of ending the child,
      // and EFBIG is the error the expected text names.
      const rlimit cap{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &cap);
      // The child reports only through its exit code: 0 when the save failed with exactly the
      // expected text; _exit skips exit handlers and the flushing of buffered output inherited
      // from the parent.
      auto result = save_capture(picture, dir.path().string(), 9);
      const std::string* error = result ? nullptr : &result.error;
      const std::string expected =
          "could not encode " + (dir.path() / "captures" / "szorbix_9.png").string() + ": " + std::strerror(EFBIG);
      ::_exit(error && *error == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "size " << w;
    // The parent checks this after the child has ended, so any partial file the save left would
    // still be there.
    EXPECT_TRUE(files_in(dir.path() / "captures").empty()) << "size " << w;
  }
}

// Captures racing for the same second's names never overwrite each other.
TEST(CapturePng, CapturesInTheSameSecondNeverShareAFile) {
  ScratchDir dir;
  const FrameImage picture = sample_picture(16, 16);
  // Both threads save with the same time, 77, so every name after the first comes from the
  // numbered sequence.
  constexpr int kEach = 150;
  std::vector<std::string> saved[2];
  auto run = [&](int who) {
    for (int i = 0; i < kEach; ++i) {
      auto result = save_capture(picture, dir.path().string(), 77);
      if (result) saved[who].push_back(result.value->string());
    }
  };
  std::thread other(run, 1);
  run(0);
  other.join();
  std::set<std::string> distinct(saved[0].begin(), saved[0].end());
  distinct.insert(saved[1].begin(), saved[1].end());
  EXPECT_EQ(saved[0].size() + saved[1].size(), size_t(2 * kEach));
  EXPECT_EQ(distinct.size(), size_t(2 * kEach));
  EXPECT_EQ(files_in(dir.path() / "captures").size(), size_t(2 * kEach));
}

class CaptureFromBackend : public video::testing::GlWindowTest {};

TEST_F(CaptureFromBackend, SavesThePresentedPictureAndReportsIt) {
  ScratchDir dir;
  video::testing::ConsoleMemoryBlock memory;
  video::testing::fill_distinct_palette(memory.palette());
  // The frame is 8 × 4, and its 32 palette indices step by 5 into the distinct palette.
  system_block(memory.get()).width = 8;
  system_block(memory.get()).height = 4;
  for (uint32_t i = 0; i < 32; ++i) memory.page(0, 8, 4)[i] = uint8_t(i * 5);
  video::VideoBackend backend;
  // create_video_backend and present_frame return an empty optional on success.
  ASSERT_EQ(video::create_video_backend(backend, video::BackendChoice::CPU, 1280, 720), std::nullopt);
  const PictureRect rect = picture_rect_for(memory.get(), ScaleMode::pixel_perfect(), 1280, 720, 1);
  clear_window();
  ASSERT_EQ(video::present_frame(backend, video::make_present_request(memory.get(), rect, 0)), std::nullopt);

  // capture_png reads the user directory from host_slots, so the directory is set only around the
  // call and reset afterwards.
  host_slots().user_directory = dir.path().string();
  ::testing::internal::CaptureStdout();
  // The returned object is waited on so that the file and the stdout line exist before they are
  // checked.
  capture_png(backend).wait();
  const std::string out = ::testing::internal::GetCapturedStdout();
  host_slots().user_directory.reset();

  const std::vector<fs::path> files = files_in(dir.path() / "captures");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(out, "[QVN] Screenshot saved: " + files[0].string() + "\n");
  // The expected pixels are what the backend reads back from the presented frame, not the console
  // page.
  const FrameImage shown = video::read_back_frame(backend);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(decode(files[0], w, h), shown.rgba);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 4u);
}

TEST(CapturePngReport, FailureIsOneLineOnStandardError) {
  host_slots().user_directory.reset();
  // The backend holds its second alternative; with no user directory the capture fails and reports
  // one line on stderr and nothing on stdout.
  video::VideoBackend backend{std::in_place_index<1>};
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  capture_png(backend).wait();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[QVN] Screenshot failed: the AppData sandbox was never resolved\n");
}

}  // namespace
}  // namespace quarn::platform

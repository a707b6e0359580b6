// Both presentation paths on a real GL context: read-back pixels, placement in the window, uploads only for
// changed frames, and pages that do not fit the framebuffer region.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn/picture_scale.h"
#include "video/video_backend.h"
#include "video_test_support.h"

namespace quarn::video {
namespace {

using testing::ConsoleMemoryBlock;
using testing::fill_distinct_palette;

struct BackendCase {
  const char* name;
  BackendChoice choice;
};
const BackendCase kBackends[] = {{"Neon", BackendChoice::Neon}, {"CPU", BackendChoice::CPU}};

// Parameter: true runs on the desktop GL 2.1 context that the window shell takes when GL ES 2.0 fails.
class VideoPresent : public testing::GlWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { open(GetParam()); }

  PictureRect rect_for(uint32_t w, uint32_t h, ScaleMode mode = ScaleMode::pixel_perfect()) {
    system_block(memory.get()).width = w;
    system_block(memory.get()).height = h;
    return picture_rect_for(memory.get(), mode, 1280, 720, 1);
  }

  VideoBackend make(BackendChoice choice) {
    VideoBackend backend;
    EXPECT_EQ(create_video_backend(backend, choice, 1280, 720), std::nullopt);
    EXPECT_EQ(is_neon(backend), choice == BackendChoice::Neon);
    return backend;
  }

  void present(VideoBackend& backend, const PictureRect& rect, uint32_t page) {
    clear_window();
    ASSERT_EQ(present_frame(backend, make_present_request(memory.get(), rect, page)), std::nullopt);
  }

  // Presents `page` and reads the picture back; it must come back at the picture's own size.
  FrameImage present_and_read(VideoBackend& backend, const PictureRect& rect, uint32_t page) {
    present(backend, rect, page);
    FrameImage image = read_back_frame(backend);
    EXPECT_EQ(image.width, rect.picture_w);
    EXPECT_EQ(image.height, rect.picture_h);
    EXPECT_EQ(image.rgba.size(), size_t{image.width} * image.height * 4);
    return image;
  }

  static uint64_t uploads(const VideoBackend& backend) {
    return std::visit([](const auto& b) { return b.uploads; }, backend);
  }

  ConsoleMemoryBlock memory;
};

// Every index 0..255 occurs in every row and column band of the picture.
void fill_all_indices(uint8_t* page, uint32_t w, uint32_t h) {
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) page[y * w + x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
}

TEST_P(VideoPresent, ReadBackShowsEveryIndexInItsPaletteColourAndBothPathsAgree) {
  constexpr uint32_t w = 486, h = 273;
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(1, w, h), w, h);
  const PictureRect rect = rect_for(w, h);

  std::vector<FrameImage> images;
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    FrameImage image = present_and_read(backend, rect, 1);
    ASSERT_EQ(image.rgba.size(), size_t{w} * h * 4);
    int wrong = 0;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t index = memory.page(1, w, h)[y * w + x];
        if (std::memcmp(&image.rgba[(size_t{y} * w + x) * 4], memory.palette() + index * 4, 4) != 0) {
          if (++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << " index " << int(index);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    images.push_back(std::move(image));
  }
  EXPECT_TRUE(images[0].rgba == images[1].rgba) << "the two paths differ";
}

TEST_P(VideoPresent, PixelPerfectPictureLandsInItsRectangleAsTwoByTwoBlocks) {
  constexpr uint32_t w = 320, h = 273;
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(0, w, h), w, h);
  const PictureRect rect = rect_for(w, h);
  ASSERT_EQ(rect.x, 320);
  ASSERT_EQ(rect.y, 87);
  ASSERT_EQ(rect.w, 640);
  ASSERT_EQ(rect.h, 546);

  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    present(backend, rect, 0);
    const std::vector<uint8_t> window = read_window(1280, 720);
    int wrong = 0;
    for (int y = 0; y < 720; ++y) {
      for (int x = 0; x < 1280; ++x) {
        const uint8_t* got = &window[(size_t(y) * 1280 + x) * 4];
        uint8_t want[4] = {0, 0, 0, 255};
        const bool inside = x >= 320 && x < 960 && y >= 87 && y < 633;
        if (inside) {
          const uint8_t index = memory.page(0, w, h)[((y - 87) / 2) * w + (x - 320) / 2];
          std::memcpy(want, memory.palette() + index * 4, 4);
        }
        if (std::memcmp(got, want, 3) != 0) {
          if (++wrong <= 5) ADD_FAILURE() << "window pixel " << x << "," << y << (inside ? " inside" : " outside");
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_P(VideoPresent, UploadsOnlyWhenThePictureOrPaletteChanged) {
  constexpr uint32_t w = 320, h = 273;
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(0, w, h), w, h);
  std::memcpy(memory.page(1, w, h), memory.page(0, w, h), w * h);
  const PictureRect rect = rect_for(w, h);

  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    present(backend, rect, 0);
    EXPECT_EQ(uploads(backend), 1u) << "the first present always uploads";
    present(backend, rect, 0);
    present(backend, rect, 1);  // the same picture drawn into the other page
    EXPECT_EQ(uploads(backend), 1u);

    memory.palette()[5 * 4] ^= 0xFF;  // one palette entry changes, the page does not
    present(backend, rect, 1);
    EXPECT_EQ(uploads(backend), 2u);
    const FrameImage image = read_back_frame(backend);
    for (uint32_t i = 0; i < w * h; ++i) {
      if (memory.page(1, w, h)[i] == 5) {
        EXPECT_EQ(image.rgba[i * 4], memory.palette()[5 * 4]) << "the new palette entry shows";
        break;
      }
    }
    memory.palette()[5 * 4] ^= 0xFF;

    memory.page(0, w, h)[100] ^= 1;  // a different picture in the other page
    present(backend, rect, 0);
    EXPECT_EQ(uploads(backend), 3u);
    memory.page(0, w, h)[100] ^= 1;
  }
}

TEST_P(VideoPresent, PrimingLeavesTheFirstPresentAsItWouldBe) {
  constexpr uint32_t w = 320, h = 273;
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(0, w, h), w, h);
  const PictureRect rect = rect_for(w, h);
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoState plain{make(c.choice)};
    present(plain.backend, rect, 0);
    const std::vector<uint8_t> expected = read_window(1280, 720);

    VideoState primed{make(c.choice)};
    clear_window();
    prime_video(primed, rect);
    EXPECT_EQ(gl().GetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(uploads(primed.backend), 0u) << "priming uploads nothing";
    present(primed.backend, rect, 0);
    EXPECT_EQ(uploads(primed.backend), 1u);
    EXPECT_TRUE(read_window(1280, 720) == expected) << "the primed path presents a different window";
    EXPECT_TRUE(read_back_frame(primed.backend).rgba == read_back_frame(plain.backend).rgba);
  }
}

// Start-up asks for a 1280 x 720 backend before the cartridge has chosen its picture size; the textures and
// the render target wait for the first picture and are made once, at its size.
TEST_P(VideoPresent, NeonMakesItsPictureTexturesAtTheFirstPicturesSize) {
  constexpr uint32_t w = 486, h = 273;
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(0, w, h), w, h);
  VideoState video{make(BackendChoice::Neon)};
  const NeonBackend& neon = std::get<NeonBackend>(video.backend);
  EXPECT_FALSE(neon.target);
  EXPECT_TRUE(read_back_frame(video.backend).rgba.empty()) << "nothing to read before the first picture";

  const PictureRect rect = rect_for(w, h);
  prime_video(video, rect);
  ASSERT_TRUE(neon.target);
  const GLuint target = neon.target.get();
  EXPECT_EQ(neon.packed_width, (w + 3) / 4);
  EXPECT_EQ(neon.packed_height, h);
  present_and_read(video.backend, rect, 0);
  EXPECT_EQ(neon.target.get(), target) << "the first present keeps what priming made";
}

TEST_P(VideoPresent, PictureSizeChangeRebuildsAndUploads) {
  fill_distinct_palette(memory.palette());
  fill_all_indices(memory.page(0, 320, 273), 320, 273);
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    present_and_read(backend, rect_for(320, 273), 0);
    fill_all_indices(memory.page(0, 486, 273), 486, 273);
    const FrameImage image = present_and_read(backend, rect_for(486, 273, ScaleMode::aspect_fit()), 0);
    EXPECT_EQ(std::memcmp(&image.rgba[485 * 4], memory.palette() + memory.page(0, 486, 273)[485] * 4, 4), 0);
    EXPECT_EQ(uploads(backend), 2u);
  }
}

// Free scales are sampled with linear filtering, whole multiples with nearest: a black and white
// checkerboard shows greys only in the first case.
TEST_P(VideoPresent, FreeScaleSmoothsAndWholeMultipleKeepsPixelsSharp) {
  constexpr uint32_t w = 320, h = 273;
  std::memset(memory.palette(), 0, 8);
  std::memset(memory.palette() + 4, 255, 4);
  memory.palette()[3] = 255;
  for (uint32_t i = 0; i < w * h; ++i) memory.page(0, w, h)[i] = static_cast<uint8_t>((i % w + i / w) & 1);
  const auto greys = [this] {
    const std::vector<uint8_t> window = read_window(1280, 720);
    size_t count = 0;
    for (size_t i = 0; i < window.size(); i += 4) count += window[i] != 0 && window[i] != 255;
    return count;
  };
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    present(backend, rect_for(w, h, ScaleMode::aspect_fit()), 0);
    EXPECT_GT(greys(), 0u);
    present(backend, rect_for(w, h), 0);
    EXPECT_EQ(greys(), 0u);
  }
}

// A page that would run past the framebuffer region is never read: no pixel shows the index that fills the
// region and the bytes after it (the start of work RAM).
TEST_P(VideoPresent, PageOutsideTheFramebufferRegionIsNeverRead) {
  constexpr uint32_t w = 4096, h = 2100;  // three pages of 8.6 MB: page 3 would end past 32 MiB
  fill_distinct_palette(memory.palette());
  std::memset(memory.get() + QUARN_FRAMEBUFFERS_OFFSET, 200, QUARN_FRAMEBUFFERS_SIZE);
  std::memset(memory.get() + QUARN_WRAM_OFFSET, 200, 4u << 20);
  const PictureRect rect = rect_for(w, h);
  for (const BackendCase& c : kBackends) {
    SCOPED_TRACE(c.name);
    VideoBackend backend = make(c.choice);
    FrameImage image = present_and_read(backend, rect, 3);
    ASSERT_EQ(image.rgba.size(), size_t{w} * h * 4);
    size_t read = 0;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
      if (std::memcmp(&image.rgba[i], memory.palette() + 200 * 4, 3) == 0) ++read;
    }
    EXPECT_EQ(read, 0u);

    image = present_and_read(backend, rect, 2);  // the last whole page is shown
    EXPECT_EQ(std::memcmp(&image.rgba[(size_t{w} * h - 1) * 4], memory.palette() + 200 * 4, 4), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Contexts, VideoPresent, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl21" : "Gles2"; });

}  // namespace
}  // namespace quarn::video

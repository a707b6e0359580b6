// The frame-change test and the page packing, without a graphics context.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/frame_view.h"
#include "video/neon_backend.h"

namespace quarn::video {
namespace {

// The region holds 96 zero bytes, three pages of 8 x 4 one-byte indices, and the palette 1024
// bytes of 7; view pairs both with a size and a page, so page n of the default size starts at byte
// n * 32.
struct Frames {
  std::vector<uint8_t> region = std::vector<uint8_t>(3 * 8 * 4);
  std::vector<uint8_t> palette = std::vector<uint8_t>(1024, 7);
  FrameView view(uint32_t page, uint64_t w = 8, uint64_t h = 4) const {
    return {region, palette, w, h, page};
  }
};

TEST(FrameChanged, SamePictureInAnotherPageIsNotANewFrame) {
  Frames f;
  LastFrame last;
  EXPECT_TRUE(frame_changed(last, f.view(0))) << "nothing uploaded yet";
  EXPECT_FALSE(frame_changed(last, f.view(0)));
  EXPECT_FALSE(frame_changed(last, f.view(1))) << "page 1 holds the same bytes as page 0";
  // This is byte 5 of page 2, which starts at byte 64; pages 0 and 1 stay zero, so page 2 now
  // differs from the page-1 frame held in last.
  f.region[2 * 32 + 5] = 9;
  EXPECT_TRUE(frame_changed(last, f.view(2)));
  EXPECT_EQ(last.page, 2u);
  f.palette[1023] = 0;
  EXPECT_TRUE(frame_changed(last, f.view(2))) << "a palette change uploads even for the same page";
  EXPECT_TRUE(frame_changed(last, f.view(2, 4, 8))) << "another size";
}

TEST(FrameChanged, PagesOutsideTheRegionCountAsEmpty) {
  Frames f;
  LastFrame last;
  // The result is ignored; the call only leaves an empty page in last, since page 3 would start at
  // byte 96, the region's end.
  frame_changed(last, f.view(3));  // page 3 of 8 x 4 lies past the 96-byte region
  EXPECT_FALSE(frame_changed(last, f.view(7))) << "two empty pages are equal";
  EXPECT_TRUE(frame_changed(last, f.view(0))) << "an empty page differs from a real one";
  // Page 0xFFFFFFFF of UINT64_MAX x 2 bytes overflows any offset, and the result is empty.
  EXPECT_TRUE(page_bytes(f.region, 0xFFFFFFFF, UINT64_MAX, 2).empty()) << "sizes saturate";
  EXPECT_EQ(page_bytes(f.region, 2, 8, 4).size(), 32u);
}

TEST(PackIndexedPage, FourIndicesPerTexelWithZeroPadding) {
  constexpr uint64_t w = 486, h = 3;
  std::vector<uint8_t> page(w * h);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i % 251 + 1);
  // 486 indices need 122 four-byte texels, 488 bytes a row; the 0xEE fill exposes unwritten bytes,
  // and page values 1..251 are never zero, so the padding is recognisable.
  std::vector<uint8_t> packed(122 * 4 * h, 0xEE);
  pack_indexed_page(page.data(), w, h, packed.data());
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* row = packed.data() + y * 122 * 4;
    EXPECT_EQ(std::vector<uint8_t>(row, row + w), std::vector<uint8_t>(&page[y * w], &page[y * w] + w));
    EXPECT_EQ(row[486], 0);  // the last texel holds two indices and two zero bytes
    EXPECT_EQ(row[487], 0);
  }

  // 320 is a multiple of four, giving 80 texels a row and no padding, so the packed bytes equal
  // the page.
  std::vector<uint8_t> even(320 * 2, 5);
  std::vector<uint8_t> even_packed(80 * 4 * 2, 0);
  pack_indexed_page(even.data(), 320, 2, even_packed.data());
  EXPECT_EQ(even_packed, even);
}

}  // namespace
}  // namespace quarn::video

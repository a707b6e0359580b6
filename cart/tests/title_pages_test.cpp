// The attract text pages' sprite lists: every listed sprite lands whole at its place beside its text row,
// in PAL and NTSC, and the page draws nothing else but its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "blitter_text.h"
#include "game_state.h"
#include "house_settings.h"
#include "screen_fixture.h"
#include "sprite_looks.h"
#include "title.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr uint8_t kTextColour = 255;
constexpr int32_t kPageBonuses = 16;
constexpr int32_t kPageCoins = 20;

// A screen over a sheet where each listed sprite's pixels carry a colour that tells where they came from,
// and the font of colour sets 0 to 2 is one solid colour of its own.
class TitlePages : public szorbix_test::ScreenTest {
 protected:
  static uint8_t mark(int32_t x, int32_t y) { return uint8_t(1 + (x * 7 + y * 13) % 250); }

  // Paints (or, with on false, clears again) the font rows and the sprites' sheet rectangles.
  void paint_sheet(const std::vector<TitleSprite>& sprites, bool on) {
    for (int32_t y = 143; y < 161; ++y) {
      for (int32_t x = 0; x < 320; ++x) console_.put_sheet(x, y, on ? kTextColour : 0, on);
    }
    for (const TitleSprite& s : sprites) {
      for (int32_t r = 0; r < s.h; ++r) {
        for (int32_t c = 0; c < s.w; ++c) {
          console_.put_sheet(s.sx + c, s.sy + r, on ? mark(s.sx + c, s.sy + r) : 0, on);
        }
      }
    }
  }

  static std::vector<TitleSprite> sprites_of(int32_t page) {
    std::vector<TitleSprite> out(kTitlePageSpritesMax);
    out.resize(size_t(title_page_sprites(page, out.data(), kTitlePageSpritesMax)));
    return out;
  }

  void draw_page(int32_t page) {
    house_defaults();
    TitleController title{};
    title_setup(title, 0, 0);
    set_title_page(title, page);
    clear();
    auto game = std::make_unique<GameState>();
    draw_title_screen(title, game->hiscores, game->prefs, 0);
  }

  static bool inside(const TitleSprite& s, int32_t x, int32_t y) {
    return x >= s.x && x < s.x + s.w && y >= s.y && y < s.y + s.h;
  }
};

TEST_F(TitlePages, SpriteListsLandBesideTheirRowsAndNothingElseIsDrawn) {
  struct Case {
    int32_t page;
    size_t count;
  };
  for (int standard : {int(kPal), int(kNtsc)}) {
    set_video_modern(false, standard);
    set_video_mode(standard);
    for (const Case& c : {Case{kPageBonuses, 27}, Case{kPageCoins, 8}}) {
      SCOPED_TRACE(testing::Message() << "page " << c.page << " standard " << standard);
      const std::vector<TitleSprite> sprites = sprites_of(c.page);
      ASSERT_EQ(sprites.size(), c.count);
      paint_sheet(sprites, true);
      draw_page(c.page);

      for (const TitleSprite& s : sprites) {
        SCOPED_TRACE(testing::Message() << "sprite at " << s.x << "," << s.y);
        int wrong = 0;
        for (int32_t r = 0; r < s.h; ++r) {
          for (int32_t col = 0; col < s.w; ++col) wrong += px(s.x + col, s.y + r) != mark(s.sx + col, s.sy + r);
        }
        EXPECT_EQ(wrong, 0);
        // Its row's text starts to its right (past the row's other sprites) and sits inside its height, centred.
        int32_t top = 1000, bottom = -1;
        for (int32_t y = s.y - 1; y <= s.y + s.h; ++y) {
          for (int32_t x = s.x + s.w; x < s.x + s.w + 128 && x < qvn_screen_width; ++x) {
            if (y >= 0 && px(x, y) == kTextColour) {
              top = std::min(top, y);
              bottom = std::max(bottom, y);
            }
          }
        }
        ASSERT_GE(bottom, 0) << "no text beside the sprite";
        EXPECT_GE(top, s.y);
        EXPECT_LT(bottom, s.y + s.h);
        EXPECT_LE(std::abs((top + bottom) - (2 * s.y + s.h - 1)), 2);
      }

      // Every other pixel is text or empty; no text falls on a sprite.
      int stray = 0, covered = 0;
      for (int32_t y = 0; y < qvn_screen_height; ++y) {
        for (int32_t x = 0; x < qvn_screen_width; ++x) {
          const uint8_t p = px(x, y);
          if (p == 0) continue;
          bool in_sprite = false;
          for (const TitleSprite& s : sprites) in_sprite |= inside(s, x, y);
          if (p == kTextColour) {
            covered += in_sprite;
          } else {
            stray += !in_sprite;
          }
        }
      }
      EXPECT_EQ(stray, 0);
      EXPECT_EQ(covered, 0);
      paint_sheet(sprites, false);
    }
  }
}

// The VERSION page shows the first two stages' aliens on either side of its title line, whole, with nothing
// of the page drawn over them.
TEST_F(TitlePages, VersionPageFlanksItsTitleLineWithTwoAliens) {
  constexpr int32_t kPageVersion = 4;
  for (int standard : {int(kPal), int(kNtsc)}) {
    SCOPED_TRACE(testing::Message() << "standard " << standard);
    set_video_modern(false, standard);
    set_video_mode(standard);
    const int32_t y = (standard == int(kPal) ? 40 : 34) - 5;
    std::vector<TitleSprite> aliens;
    for (const auto& [stage, x] : {std::pair{1, 24}, std::pair{2, 256}}) {
      LookRect r{};
      ASSERT_TRUE(alien_frame_rect(stage_look(stage, 0), 16, x, y, r));
      aliens.push_back(TitleSprite{r.sheet_x, r.sheet_y, r.width, r.height, x, y});
    }
    paint_sheet(aliens, true);
    draw_page(kPageVersion);
    for (const TitleSprite& a : aliens) {
      int wrong = 0;
      for (int32_t r = 0; r < a.h; ++r) {
        for (int32_t c = 0; c < a.w; ++c) wrong += px(a.x + c, a.y + r) != mark(a.sx + c, a.sy + r);
      }
      EXPECT_EQ(wrong, 0) << "alien at " << a.x;
    }
    paint_sheet(aliens, false);
  }
}

// The VERSION page shows for 30 seconds: its rows run from the title line down to the player's figures with
// no wide empty band between them.
TEST_F(TitlePages, VersionPageRowsFillThePageDownToTheFigures) {
  constexpr int32_t kPageVersion = 4;
  for (int32_t y = 143; y < 179; ++y) {  // every colour set's letters, solid
    for (int32_t x = 0; x < 320; ++x) console_.put_sheet(x, y, kTextColour, true);
  }
  for (int standard : {int(kPal), int(kNtsc)}) {
    SCOPED_TRACE(testing::Message() << "standard " << standard);
    set_video_modern(false, standard);
    set_video_mode(standard);
    draw_page(kPageVersion);
    const int32_t first = standard == int(kPal) ? 40 : 34, figures = standard == int(kPal) ? 236 : 196;
    int32_t gap = 0, widest = 0;
    for (int32_t y = first; y < figures; ++y) {
      bool ink = false;
      for (int32_t x = 0; x < qvn_screen_width && !ink; ++x) ink = px(x, y) == kTextColour;
      gap = ink ? 0 : gap + 1;
      widest = std::max(widest, gap);
    }
    EXPECT_LT(widest, 30);
  }
  for (int32_t y = 143; y < 179; ++y) {
    for (int32_t x = 0; x < 320; ++x) console_.put_sheet(x, y, 0, false);
  }
}

}  // namespace
}  // namespace szorbix

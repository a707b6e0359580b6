// The art the game draws, on the real built graphics banks: every rectangle the game can draw holds
// pixels, lies inside exactly one entry of the sheet registry and overlaps no other.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "debris.h"
#include "drops.h"
#include "game_harness.h"
#include "players.h"
#include "qvn.h"
#include "sprite_looks.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"
#include "weapons.h"

namespace szorbix {
namespace {

// A rectangle with a label; the label goes into SCOPED_TRACE so that a failure names the picture
// it came from.
struct Drawable {
  std::string what;
  int32_t x, y, w, h;  // y on the whole 1024 x 4096 sheet
};

// Puts registry rectangles into whole-sheet coordinates through sheet_y(), so table entries and
// registry entries compare in one space.
Drawable of(const std::string& what, const sheet::SheetRect& r) { return {what, r.x, r.sheet_y(), r.w, r.h}; }

// Every rectangle the game can ask the sheet for, through the game's own tables.
std::vector<Drawable> drawables() {
  std::vector<Drawable> t;
  const std::string n = "";
  // 8 variants by frames 0 to 6 inclusive: 56 rectangles.
  for (int v = 0; v < 8; ++v)
    for (int f = 0; f <= 6; ++f)
      t.push_back(of("fragment " + std::to_string(v) + "/" + std::to_string(f), fragment_picture(uint8_t(v), uint8_t(f))));
  // 2 styles by frames 0 to 9 inclusive: 20 rectangles.
  for (int s = 0; s < 2; ++s)
    for (int f = 0; f <= 9; ++f)
      t.push_back(of("blast " + std::to_string(s) + "/" + std::to_string(f), blast_picture(uint8_t(s), uint8_t(f))));
  for (int k = 0; k < kShotKinds; ++k) {
    for (const ShotFrame& f : shot_kind_info(k).frames)
      t.push_back({"shot kind " + std::to_string(k), f.sheet_x, f.sheet_y, f.w, f.h});
  }
  for (int p = 0; p < 2; ++p)
    for (int facing = -1; facing <= 1; ++facing)
      t.push_back(of("ship " + std::to_string(p) + " lean " + std::to_string(facing), ship_picture(p, facing)));
  // Only kinds for which drop_kind_rect reports a rectangle are added; the other kinds add
  // nothing.
  for (int kind = 0; kind < kDropKinds; ++kind) {
    int32_t x, y, w, h;
    if (drop_kind_rect(kind, x, y, w, h)) t.push_back({"drop kind " + std::to_string(kind), x, y, w, h});
  }
  for (int i = 0; i < 3; ++i) t.push_back(of("cash sucker " + std::to_string(i), sheet::kSucker[i]));
  for (int i = 0; i < 5; ++i) t.push_back(of("pause sprite " + std::to_string(i), sheet::kPause[i]));
  for (int i = 0; i < 6; ++i) t.push_back(of("rank mark " + std::to_string(i), sheet::kDropMarking[i]));
  t.push_back(of("rail frame", sheet::kRailFrame));
  t.push_back(of("rail ship", sheet::kRailShip));
  for (int i = 0; i < 5; ++i) t.push_back(of("rail letter " + std::to_string(i), sheet::kRailLetter[i]));
  // Six tables of five frames each: 30 rectangles.
  const sheet::SheetRect* popups[6] = {sheet::kPopup0, sheet::kPopup1, sheet::kPopup2,
                                       sheet::kPopup3, sheet::kPopup4, sheet::kPopup5};
  for (int i = 0; i < 6; ++i)
    for (int f = 0; f < 5; ++f) t.push_back(of("popup " + std::to_string(i) + "/" + std::to_string(f), popups[i][f]));
  // The generated looks: every look a stage fields, with the beast and bolt of the looks that lead.
  std::set<int> fielded, leading;
  // Guardian boards are left out of both sets, so a look used only on guardian boards is not
  // listed. The sets keep each look once, however many stages field it.
  for (int s = 1; s <= 75; ++s) {
    for (int v = 0; v < 3; ++v)
      if (stage_board_type(s) != kBoardGuardian && stage_look(s, v) >= 0) fielded.insert(stage_look(s, v));
    if (stage_board_type(s) != kBoardGuardian) leading.insert(stage_look(s, 0));
  }
  for (int look : fielded) {
    for (int frame = 0; frame < kAlienFrames; ++frame) {
      LookRect r;
      // Frames for which alien_frame_rect returns false are skipped rather than failed.
      if (alien_frame_rect(look, frame, 0, 0, r))
        t.push_back({"look " + std::to_string(look) + " frame " + std::to_string(frame), r.sheet_x, r.sheet_y,
                     r.width, r.height});
    }
  }
  for (int look : leading) {
    LookRect r;
    if (look_bolt_rect(look, r)) t.push_back({"look " + std::to_string(look) + " bolt", r.sheet_x, r.sheet_y, r.width, r.height});
    for (int f = 0; f < 5; ++f) {
      if (look_beast_rect(look, f, r))
        t.push_back({"look " + std::to_string(look) + " beast " + std::to_string(f), r.sheet_x, r.sheet_y, r.width,
                     r.height});
    }
  }
  return t;
}

// The right and bottom edges may touch: an entry at x=100, w=16 holds a drawable at x=108, w=8,
// which ends at 116, but not one with w=9.
bool inside(const Drawable& d, const sheet::SheetRect& r) {
  return d.x >= r.x && d.y >= r.sheet_y() && d.x + d.w <= r.x + r.w && d.y + d.h <= r.sheet_y() + r.h;
}
// Strict comparisons, so rectangles that only meet along an edge do not overlap: x=0, w=8 and x=8
// are apart.
bool overlaps(const Drawable& d, const sheet::SheetRect& r) {
  return d.x < r.x + r.w && r.x < d.x + d.w && d.y < r.sheet_y() + r.h && r.sheet_y() < d.y + d.h;
}
// An entry's shares field lists, with commas between them, the names that hold the same picture.
// Wrapping both sides in commas matches whole names only, and a listing on either side is enough.
bool shares(const sheet::NamedRect& a, const sheet::NamedRect& b) {
  auto listed = [](const char* list, const char* name) {
    const std::string l = std::string(",") + list + ",";
    return l.find(std::string(",") + name + ",") != std::string::npos;
  };
  return listed(a.shares, b.name) || listed(b.shares, a.name);
}

// One mask bit per pixel, eight pixels to a byte, leftmost pixel in the top bit: x=10 on row 2 is
// byte (2*1024+10)>>3 = 2049, bit 7-2 = 5.
int opaque(const Drawable& d) {
  int n = 0;
  for (int y = d.y; y < d.y + d.h; ++y)
    for (int x = d.x; x < d.x + d.w; ++x) n += (qvn_vram_mask[(y * 1024 + x) >> 3] >> (7 - (x & 7))) & 1;
  return n;
}

class SheetArt : public testing::Test {
 protected:
  void SetUp() override {
    harness_.init_quietly();
    // The mask must come from the built banks; if loading fails, the test stops here.
    ASSERT_TRUE(szorbix_test::load_built_data());
  }
  szorbix_test::GameHarness harness_;
};

TEST_F(SheetArt, EveryRectangleTheGameDrawsHasArtInExactlyOneRegistryEntry) {
  const std::vector<Drawable> table = drawables();
  // A lower bound on the table's size, so that a table which lost most of its entries cannot pass
  // having checked little.
  EXPECT_GT(table.size(), 1500u);
  for (const Drawable& d : table) {
    SCOPED_TRACE(d.what + " at " + std::to_string(d.x) + "," + std::to_string(d.y));
    // The bounds come before opaque(), which reads the mask with no checks of its own.
    ASSERT_TRUE(d.w > 0 && d.h > 0 && d.x >= 0 && d.x + d.w <= 1024 && d.y >= 0 && d.y + d.h <= 4096);
    EXPECT_GT(opaque(d), 0);
    const sheet::NamedRect* home = nullptr;
    int homes = 0;
    for (const sheet::NamedRect& e : sheet::kAllRects) {
      if (!inside(d, e.rect)) continue;
      // Only entries that share with the home found so far are passed over; any other entry that
      // holds the rectangle counts as a second home.
      if (home != nullptr && shares(*home, e)) continue;  // one picture under two names
      home = &e;
      ++homes;
    }
    EXPECT_EQ(homes, 1);
    // With no home, the overlap check has nothing to compare against.
    if (home == nullptr) continue;
    for (const sheet::NamedRect& e : sheet::kAllRects) {
      // Any other entry that touches the rectangle at all is a failure, even if it overlaps by one
      // pixel.
      if (&e == home || shares(*home, e) || !overlaps(d, e.rect)) continue;
      ADD_FAILURE() << "overlaps " << e.name << " (its home is " << home->name << ")";
    }
  }
}

// The font's colour sets are text only: no sprite rectangle of the registry reaches into them.
TEST_F(SheetArt, NoSpriteLiesOnTheFontAndEveryEntryHasPixels) {
  for (const sheet::NamedRect& e : sheet::kAllRects) {
    SCOPED_TRACE(e.name);
    // Every entry, fonts included, must hold at least one opaque pixel.
    EXPECT_GT(opaque(of(e.name, e.rect)), 0);
    // Font entries are not checked as sprites, so one font entry overlapping another is not tested
    // here.
    if (std::strncmp(e.name, "font.", 5) == 0) continue;
    for (const sheet::NamedRect& f : sheet::kAllRects) {
      if (std::strncmp(f.name, "font.", 5) != 0 || shares(e, f)) continue;
      EXPECT_FALSE(overlaps(of(e.name, e.rect), f.rect)) << f.name;
    }
  }
}

// A blast is round: every pixel of each of its frames lies inside the ellipse that its rectangle holds
// with a pixel to spare, so none is cut flat along the rectangle's edges.
TEST_F(SheetArt, BlastFramesAreRoundInsideTheirRectangles) {
  for (uint8_t style = 0; style < 2; ++style) {
    for (uint8_t frame = 0; frame < 9; ++frame) {
      const Drawable d = of("blast", blast_picture(style, frame));
      SCOPED_TRACE(std::to_string(style) + "/" + std::to_string(frame));
      // The centre is at a pixel centre and each radius is one less than half: for w=16, cx=7.5
      // and rx=7, so column 0 on the centre row gives ex=-1.07 and falls outside, while column 1
      // gives -0.93 and falls inside.
      const double cx = (d.w - 1) / 2.0, cy = (d.h - 1) / 2.0, rx = d.w / 2.0 - 1, ry = d.h / 2.0 - 1;
      int outside = 0;
      for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.w; ++x) {
          const double ex = (x - cx) / rx, ey = (y - cy) / ry;
          outside += szorbix_test::sheet_opaque(d.x + x, d.y + y) && ex * ex + ey * ey > 1.0;
        }
      }
      EXPECT_EQ(outside, 0);
      // Besides lying within the ellipse, each frame must hold more than 30 opaque pixels, so an
      // empty frame cannot pass.
      EXPECT_GT(opaque(d), 30);
    }
  }
}

}  // namespace
}  // namespace szorbix

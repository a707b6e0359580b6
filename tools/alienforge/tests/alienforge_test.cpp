#include "alienforge/alienforge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace {

using alienforge::Image;

TEST(AlienForge, TurnsClockwiseAboutTheCentre) {
  Image up(16, 16);
  up.at(7, 1) = 5;  // a pixel near the top
  struct Case {
    int steps, x, y;
  } cases[] = {{0, 7, 1}, {4, 14, 7}, {8, 8, 14}, {12, 1, 8}, {16, 7, 1}};
  for (const Case& c : cases) {
    const Image turned = alienforge::rotate(up, c.steps);
    EXPECT_EQ(turned.at(c.x, c.y), 5) << c.steps;
  }
}

// The same strip always gives the same art; every frame has some; the formation frames move and stay
// mirror-symmetric; only pens that show on the playfield and are not rewritten at run time are used.
TEST(AlienForge, LooksAreReproducibleSymmetricAndUseAlienPens) {
  std::set<int> families;
  for (int strip = 0; strip < 50; ++strip) {
    if (alienforge::strip_is_reserved(strip)) continue;
    const alienforge::Look a = alienforge::forge_look(strip), b = alienforge::forge_look(strip);
    families.insert(int(a.family));
    std::vector<const Image*> all;
    for (int f = 0; f < 3; ++f) all.push_back(&a.form[f]);
    for (const Image& i : a.heading) all.push_back(&i);
    for (const Image& i : a.bullet) all.push_back(&i);
    for (const Image& i : a.boom) all.push_back(&i);
    for (const Image& i : a.beast) all.push_back(&i);
    all.push_back(&a.bolt);
    for (const Image* i : all) {
      EXPECT_FALSE(i->empty()) << strip;
      for (uint8_t pen : i->px) EXPECT_TRUE(pen < 16 || (pen >= 32 && pen < 63)) << strip << " pen " << int(pen);
    }
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(a.form[f].px, b.form[f].px) << strip;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(a.form[f].at(x, y), a.form[f].at(15 - x, y)) << strip;
    }
    EXPECT_NE(a.form[0].px, a.form[1].px) << strip;
    EXPECT_NE(a.form[1].px, a.form[2].px) << strip;
    // Heading 0 is the middle formation frame, moved up or down to the middle of its cell.
    const auto rows = [](const Image& i) {
      std::vector<std::vector<uint8_t>> r;
      for (int y = 0; y < i.h; ++y) {
        std::vector<uint8_t> row(i.px.begin() + y * i.w, i.px.begin() + (y + 1) * i.w);
        if (std::any_of(row.begin(), row.end(), [](uint8_t p) { return p != 0; }) || !r.empty()) r.push_back(row);
      }
      while (!r.empty() && std::all_of(r.back().begin(), r.back().end(), [](uint8_t p) { return p == 0; })) r.pop_back();
      return r;
    };
    EXPECT_EQ(rows(a.heading[0]), rows(a.form[1])) << strip;
  }
  EXPECT_EQ(families.size(), 3u);
  EXPECT_NE(alienforge::forge_look(3).form[0].px, alienforge::forge_look(5).form[0].px);
}

TEST(AlienForge, RegistryPlacesFramesWhereTheGameReadsThem) {
  // Strip 28's lower half stays in the left column up to row 926, row 927 starts the right one.
  int x = 0, y = 0;
  alienforge::strip_place(28, 176, 30, x, y);
  EXPECT_EQ(x, 176);
  EXPECT_EQ(y, 926);
  alienforge::strip_place(28, 176, 31, x, y);
  EXPECT_EQ(x, 496);
  EXPECT_EQ(y, 0);
  alienforge::strip_place(29, 0, 0, x, y);
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 1);

  const std::string text = alienforge::registry_text({alienforge::forge_look(30)}, "a.txt");
  for (const char* line : {"enemy.look30.form0 1 496 49 16 16 grid:a.txt:look30.form0\n",
                           "enemy.look30.head0 1 496 33 16 16 grid:a.txt:look30.head0\n",
                           "enemy.look30.head3 1 640 480 16 16 grid:a.txt:look30.head3\n",
                           "enemy.look30.head15 1 832 480 16 16 grid:a.txt:look30.head15\n",
                           "enemy.look30.bullet1 1 544 49 4 7 grid:a.txt:look30.bullet1\n",
                           "enemy.look30.boom5 1 592 49 16 16 grid:a.txt:look30.boom5\n",
                           "enemy.look30.beast4 1 448 33 32 32 grid:a.txt:look30.beast4\n",
                           "enemy.look30.bolt 1 480 33 8 8 grid:a.txt:look30.bolt\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

// A hand-drawn look's frames are read from its grid file; its beast is those frames at twice the size
// and its bolt uses its own pens. Malformed grids are refused with the line named.
TEST(AlienForge, HandDrawnLookGetsABeastFromItsOwnFrames) {
  std::string grid = "; hand art\nlegend . 0\nlegend g 10\nlegend e 15\n";
  for (int f = 0; f < 3; ++f) {
    grid += "sprite look1.form" + std::to_string(f) + "\n";
    for (int y = 0; y < 16; ++y) grid += y == 4 + f ? "......geeg......\n" : y > 2 && y < 8 ? "......gggg......\n" : "................\n";
    grid += "\n";
  }
  std::vector<std::pair<std::string, Image>> sprites;
  std::string error;
  ASSERT_TRUE(alienforge::read_grid(grid, sprites, error)) << error;
  ASSERT_EQ(sprites.size(), 3u);
  Image form[3];
  for (int f = 0; f < 3; ++f) form[f] = sprites[std::size_t(f)].second;
  EXPECT_EQ(form[1].w, 16);
  EXPECT_EQ(form[1].h, 16);
  EXPECT_EQ(form[1].at(7, 5), 15);

  const alienforge::Look look = alienforge::forge_beast(1, form);
  EXPECT_TRUE(look.beast_only);
  EXPECT_EQ(look.beast[1].w, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(look.beast[1].at(x, y), form[1].at(x / 2, y / 2)) << x << " " << y;
  std::set<int> bolt_pens(look.bolt.px.begin(), look.bolt.px.end());
  EXPECT_EQ(bolt_pens, (std::set<int>{0, 10, 15}));
  const std::string registry = alienforge::registry_text({look}, "g.txt");
  EXPECT_NE(registry.find("enemy.look1.beast0 1 0 32 32 32 grid:g.txt:look1.beast0\n"), std::string::npos);
  EXPECT_NE(registry.find("enemy.look1.bolt 1 160 32 8 8 grid:g.txt:look1.bolt\n"), std::string::npos);
  EXPECT_EQ(registry.find("form"), std::string::npos);

  for (const char* bad : {"sprite a\nab\n", "legend a 5\nsprite a\naa\naaa\n", "legend a 300\n", "frobnicate\n"}) {
    sprites.clear();
    EXPECT_FALSE(alienforge::read_grid(bad, sprites, error)) << bad;
    EXPECT_NE(error.find("line "), std::string::npos) << error;
  }
}

}  // namespace

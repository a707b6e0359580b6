#pragma once
// The alien looks that are not drawn by hand: each strip's art grows from a seed (the strip number), so
// the same build always draws the same aliens. A look is a symmetric body of one of three families with
// three formation frames, sixteen headings (the body turned clockwise from upright), two bullet frames,
// six explosion frames, five 32 x 32 beast frames and the beast's bolt.
#include <cstdint>
#include <string>
#include <vector>

namespace alienforge {

// Palette indices, 0 = transparent.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int width, int height) : w(width), h(height), px(std::size_t(width) * height, 0) {}
  uint8_t at(int x, int y) const { return px[std::size_t(y) * w + x]; }
  uint8_t& at(int x, int y) { return px[std::size_t(y) * w + x]; }
  bool empty() const;
};

enum class Family { Invader, Insect, Saucer };

struct Look {
  int strip = 0;
  Family family = Family::Invader;
  Image form[3];      // 16 x 16, formation animation
  Image heading[16];  // 16 x 16, 0 = up, clockwise
  Image bullet[2];    // 4 x 7
  Image boom[6];      // 16 x 16
  Image beast[5];     // 32 x 32
  Image bolt;         // 8 x 8
  bool beast_only = false;  // a hand-drawn look that only lacks its beast and bolt
};

// The look of a strip; the same strip always gives the same look.
Look forge_look(int strip);

// The beast and bolt of a hand-drawn look, grown from its three formation frames.
Look forge_beast(int strip, const Image (&form)[3]);

// The hand-drawn looks that have no beast of their own.
inline constexpr int kHandLooksWithoutBeast[] = {1, 2};

// Reads the sprites of a text-grid file ("legend C INDEX" lines, "sprite NAME" and its rows); false with a
// message when it is malformed.
bool read_grid(const std::string& text, std::vector<std::pair<std::string, Image>>& sprites, std::string& error);

// An image turned clockwise by eighth-of-a-quarter steps (16 steps make a turn) about its centre,
// nearest-neighbour; pixels turned outside the image are dropped.
Image rotate(const Image& src, int steps);

// The strips whose art is drawn by hand or belongs to something else: looks 0..2, the meteors' rocks
// and the guardian's halves.
bool strip_is_reserved(int strip);

// Where a rectangle at (x, y) inside a strip lies in bank 1: strips run down the left column and carry
// on in a second column 320 pixels to the right.
void strip_place(int strip, int x, int y, int& bank_x, int& bank_y);

// The text-grid source of every generated look, and the registry lines that place its frames, sources
// named grid:GRID_FILE:....
std::string grid_text(const std::vector<Look>& looks);
std::string registry_text(const std::vector<Look>& looks, const std::string& grid_file);

}  // namespace alienforge

#include "stage_table.h"

#include <algorithm>
#include <array>

namespace szorbix {
namespace {

constexpr uint8_t kCounts[kStageCount] = {
    19, 22, 13, 30, 18, 20, 14, 20, 14, 18, 14, 30, 22, 20, 20, 20, 22, 20, 14, 30, 25, 24, 18, 20, 0,
    21, 20, 11, 30, 20, 24, 12, 20, 18, 20, 10, 30, 20, 22, 14, 20, 18, 19, 12, 30, 20, 20, 12, 20, 0,
    20, 25, 16, 30, 25, 24, 19, 40, 24, 22, 18, 30, 23, 20, 20, 40, 20, 26, 18, 30, 26, 26, 18, 60, 0};


// Intro messages as indexes into the phase machine's message list (0 = message 1).
constexpr int8_t kMessageKamikaze = 0;
constexpr int8_t kMessageWarmingUp = 1;
constexpr int8_t kMessageBonusWave = 2;
constexpr int8_t kMessageHarder = 3;
constexpr int8_t kMessageDejaVu = 4;
constexpr int8_t kMessageTrouble = 5;
constexpr int8_t kMessageMoon = 6;
constexpr int8_t kMessageMalfunction = 7;

// ---- Difficulty design ---------------------------------------------------------------------------
// Pressure is what a board throws at a ship that never fires: the enemy shots in flight plus the aliens
// diving, on average over the first 30 seconds (bench/cart_difficulty_bench measures it). The curve below
// gives each board's pressure in hundredths of the first board's, and the dive values of the table are tuned
// so that the boards meet it; the fire values follow it too (120 x the square root of 100 / pressure).
// - The game runs in stretches of three ordinary boards, each closed by a special board (kamikaze, bonus
//   wave or guardian) after which the warp brings a visit to the shop.
// - The first stretch is a warm-up of 100, 105 and 110. From there each stretch rises by 15 a board, and
//   each starts 20 above the start of the one before (15 after the warm-up), so the first board after a
//   shop presses less than the last board before it and the game still climbs. A kamikaze board closes its
//   stretch 10 above its last board; a bonus wave does not fire and is the breather before the shop.
// - After a guardian the next stretch starts 10 below the last one's start; past the first guardian the
//   climb slows to 12 a stretch, as the player now has the upgrades the first 25 boards paid for.
// - The weapon upgrades are met by tougher aliens: the hit points rise by a third of the table at a time
//   (and the boards' beasts with them), so a gun twice as strong still needs more than one hit later on.
// The first board's own values (dive 1000, fire 120) anchor the curve.
constexpr int32_t kWarmUpStart = 100;
constexpr int32_t kWarmUpStep = 5;
constexpr int32_t kWarmUpClimb = 15;   // from the warm-up's start to the next stretch's
constexpr int32_t kStretchStep = 15;   // from board to board within a stretch
constexpr int32_t kKamikazeStep = 10;  // a kamikaze board over the last board of its stretch
constexpr int32_t kEarlyClimb = 20;    // from the start of one stretch to the next, up to the first guardian
constexpr int32_t kLateClimb = 12;     // the same after it
constexpr int32_t kGuardianEase = -10;

struct PressureCurve {
  std::array<int32_t, kStageCount + 1> pressure{};
};
constexpr PressureCurve build_pressure_curve() {
  PressureCurve c{};
  int32_t start = kWarmUpStart, place = 0, last = 0, stretches = 0;
  bool after_guardian = false, guardian_seen = false;
  for (int s = 1; s <= kStageCount; ++s) {
    const int32_t type = board_type_of(s);
    if (type == kBoardNormal) {
      if (place == 0 && stretches > 0) {
        start += after_guardian ? kGuardianEase
                 : stretches == 1 ? kWarmUpClimb
                 : guardian_seen  ? kLateClimb
                                  : kEarlyClimb;
        after_guardian = false;
      }
      last = start + (stretches == 0 ? kWarmUpStep : kStretchStep) * place;
      c.pressure[size_t(s)] = last;
      ++place;
      continue;
    }
    if (place > 0) ++stretches;
    place = 0;
    if (type == kBoardKamikaze) c.pressure[size_t(s)] = last + kKamikazeStep;
    if (type == kBoardGuardian) after_guardian = guardian_seen = true;
  }
  return c;
}
constexpr PressureCurve kPressureCurve = build_pressure_curve();
static_assert(kPressureCurve.pressure[1] == 100 && kPressureCurve.pressure[12] == 175);

// The 75 boards as laid out by hand. Each board: its stage, a name for its shape, the sway
// (moves before it turns, pixels per move, ticks per move), the entry groups it uses, the ticks between
// two releases of a group, the dive and fire values (lower is fiercer), and its grid: rows 1 to 7 from the
// top, columns -6 to +7 from left to right, 'o' an alien, 'A' and 'B' armoured leaders of variant 1 and 2.
// An alien's home is x = 119 + 17 x column, y = 32 + 20 x row; every board keeps its aliens, over the
// whole sway, on the visible field where the ship's shots reach them.
struct Sway {
  uint16_t count;
  int16_t step;
  uint16_t period;
};
struct BoardSource {
  int stage;
  const char* name;
  Sway sway;
  uint8_t groups;
  uint8_t interval;
  uint16_t dive;
  uint16_t fire;
  const char* grid[7];
};
constexpr int kGridColumns = 14;
constexpr int kFirstColumn = -6;

constexpr BoardSource kBoards[kStageCount] = {
    {1, "first contact", {60, 1, 2}, 2, 10, 1000, 120,
     {".o...o.o...o..",
      "o.o.o.o.o.o.o.",
      ".o.o.o.o.o.o..",
      "....o...o....."}},
    {2, "twin banks", {73, 1, 2}, 2, 10, 1519, 117,
     {".oooo...oooo..",
      ".oooo...oooo..",
      "..ooo...ooo..."}},
    {3, "arrowhead", {69, 1, 2}, 2, 10, 306, 114,
     {"......o.......",
      ".....o.o......",
      "....o.o.o.....",
      "...o.o.o.o....",
      ".....o.o......",
      "......o......."}},
    {4, "kamikaze fan", {65, 1, 2}, 6, 0, 454, 150,
     {"oooooooooooo..",
      ".oooooooooo...",
      "..oooooooo...."}},
    {5, "diamond", {61, 1, 2}, 2, 10, 386, 112,
     {"......o.......",
      "....o.o.o.....",
      "..o.o.o.o.o...",
      ".o.o.....o.o..",
      "..o.o...o.o...",
      "......o......."}},
    {6, "long bars", {57, 1, 2}, 2, 10, 417, 105,
     {"..oooooooooo..",
      "..............",
      "..oooooooooo.."}},
    {7, "two towers", {53, 1, 2}, 2, 10, 303, 100,
     {"..o.o....o.o..",
      "..o.o....o.o..",
      "..o.o....o.o..",
      "...o......o..."}},
    {8, "bonus chain", {49, 1, 3}, 2, 10, 930, 0,
     {"oooooooooo....",
      "...oooooooooo."}},
    {9, "chevron", {45, 1, 2}, 2, 10, 241, 103,
     {"o...........o.",
      ".o.........o..",
      "..o.......o...",
      "...o.....o....",
      "....o...o.....",
      ".....ooo......",
      "......o......."}},
    {10, "box", {41, 1, 2}, 2, 10, 387, 98,
     {"...oooooo.....",
      "...o....o.....",
      "...o....o.....",
      "...o....o.....",
      "...oooooo....."}},
    {11, "hourglass", {78, 1, 2}, 2, 10, 304, 93,
     {"...oAooA......",
      "....ooo.......",
      ".....o........",
      "....ooo.......",
      "...o...o......"}},
    {12, "kamikaze wall", {74, 1, 2}, 6, 0, 324, 91,
     {".oAooAooAoo...",
      ".oooooooooo...",
      ".oooooooooo..."}},
    {13, "deja vu", {66, 1, 2}, 3, 10, 688, 96,
     {".o...A.o...o..",
      "o.o.o.o.o.o.o.",
      ".o.o.o.o.o.o..",
      "....o...o.....",
      "......o.......",
      ".....o.o......"}},
    {14, "ring", {66, 1, 2}, 3, 10, 324, 92,
     {"....oAoo......",
      "...o....o.....",
      "..o......o....",
      "..o..oo..o....",
      "..o......o....",
      "...o....o.....",
      "....oooo......"}},
    {15, "columns", {62, 1, 2}, 3, 9, 349, 88,
     {".o..A..o..o...",
      ".o..o..o..o...",
      ".o..o..o..o...",
      ".o..o..o..o...",
      ".o..o..o..o..."}},
    {16, "bonus zigzag", {58, 1, 3}, 3, 9, 850, 0,
     {"o...o...o...o.",
      ".o.o.o.o.o.o..",
      "..o...o...o...",
      ".o.o.o.o.o.o..",
      "......o......."}},
    {17, "split wedges", {54, 1, 2}, 3, 9, 679, 91,
     {"oAooA...ooAoo.",
      ".ooo.....ooo..",
      "..o.......o...",
      ".o.o.....o.o.."}},
    {18, "cross", {50, 1, 2}, 3, 9, 318, 87,
     {".....oA.......",
      ".....oo.......",
      ".oooooooooo...",
      ".....oo.......",
      ".....oo.......",
      ".....oo......."}},
    {19, "stairs", {46, 1, 2}, 3, 9, 147, 84,
     {".oA...........",
      "...oo.........",
      ".....oo.......",
      ".......oo.....",
      ".........oo...",
      "...........oo.",
      ".o.........o.."}},
    {20, "kamikaze block", {42, 1, 2}, 6, 0, 237, 82,
     {"..oAooAooA....",
      "..oooooooo....",
      "..oooooooo....",
      "..oooooo......"}},
    {21, "getting harder", {66, 1, 2}, 3, 9, 608, 86,
     {"o.A.o.o.A.o.o.",
      ".o.o.o.o.o.o..",
      "o.o.o.o.o.o.o.",
      ".....o.o......",
      "...o..o..o...."}},
    {22, "v formation", {66, 1, 2}, 3, 9, 354, 83,
     {"o...........A.",
      ".o.........o..",
      "..o.......o...",
      "oo.o.....o.oo.",
      ".oo.o...o.oo..",
      "..o..o.o..o...",
      ".....o.o......"}},
    {23, "three pods", {66, 1, 2}, 3, 9, 342, 80,
     {".oAo..oAo..oA.",
      "..o....o...o..",
      ".o.o..o.o..o..",
      ".......o..o..."}},
    {24, "bonus spiral", {67, 1, 3}, 3, 9, 770, 0,
     {"...oooooo.....",
      "..o......o....",
      "..o..oo..o....",
      "..o...o..o....",
      "...oooo..o...."}},
    {25, "guardian", {60, 1, 2}, 0, 0, 0, 0, {}},
    {26, "to the moon", {59, 1, 2}, 4, 9, 326, 88,
     {".....oAo......",
      "...oo...oo....",
      "..o.......o...",
      "..o...o...o...",
      "..o.......o...",
      "...oo...oo....",
      ".....ooo......"}},
    {27, "pillars", {55, 1, 2}, 4, 9, 493, 85,
     {".oA..oo..Ao...",
      ".oo..oo..oo...",
      ".o...o...o....",
      ".o...o...o....",
      ".o...o........"}},
    {28, "small wedge", {51, 1, 2}, 4, 9, 149, 82,
     {".....o.A......",
      "....o.o.o.....",
      "...o.o.o.o....",
      "......o.......",
      "......o......."}},
    {29, "kamikaze rows", {47, 1, 2}, 6, 0, 242, 80,
     {"oAooAooAoo....",
      "...oooooooooo.",
      "oooooooooo...."}},
    {30, "double ring", {43, 1, 2}, 4, 8, 464, 85,
     {"...oAo..oAo...",
      "..o...oo...o..",
      "..o...oo...o..",
      "...ooo..ooo..."}},
    {31, "fortress", {80, 1, 2}, 4, 8, 517, 82,
     {".o.A.o.o.A.o..",
      ".ooooooooooo..",
      ".o.........o..",
      ".o.........o..",
      ".o....o....o.."}},
    {32, "scatter", {76, 1, 2}, 4, 8, 96, 80,
     {"..o.......A...",
      ".....o........",
      ".o......o.....",
      "....o.....o...",
      "......o.......",
      "..o......o....",
      "....o......o.."}},
    {33, "bonus lines", {72, 1, 3}, 4, 8, 680, 0,
     {".oooooooooo...",
      "..............",
      "..............",
      "..oooooooooo.."}},
    {34, "arrow down", {68, 1, 2}, 4, 8, 338, 83,
     {".....oAo......",
      ".....ooo......",
      "...ooooooo....",
      ".....ooo......",
      "......o.......",
      "......o......."}},
    {35, "checker", {64, 1, 2}, 4, 8, 352, 80,
     {".o.A.o.o.A.o..",
      "o.o.o.o.o.o.o.",
      "..............",
      ".o.o.o.o.o.o..",
      "......o......."}},
    {36, "four corners", {60, 1, 2}, 4, 8, 89, 78,
     {".oA.......oo..",
      ".o.........o..",
      "..............",
      "..............",
      ".o.........o..",
      ".o.........o.."}},
    {37, "kamikaze checker", {56, 1, 2}, 6, 0, 168, 76,
     {"o.A.o.o.A.o.o.",
      ".o.o.o.o.o.o..",
      "o.o.o.o.o.o.o.",
      ".o.o.o.o.o.o..",
      "..o.o...o.o..."}},
    {38, "x", {52, 1, 2}, 5, 8, 236, 81,
     {".o.........A..",
      "..o.......o...",
      "...oo...oo....",
      ".....ooo......",
      "...oo...oo....",
      "..o.......o...",
      ".o....o....o.."}},
    {39, "banners", {48, 1, 2}, 5, 8, 269, 78,
     {"oAooAooAooA...",
      "..............",
      "..ooooooooooo."}},
    {40, "twin diamonds", {44, 1, 2}, 5, 8, 173, 76,
     {"...o.....A....",
      "..o.o...o.o...",
      ".o...o.o...o..",
      "..o.o...o.o..."}},
    {41, "bonus ladder", {40, 1, 3}, 5, 8, 600, 0,
     {".o.o.o.o.o.o..",
      ".oo.oo.oo.oo..",
      ".o.o.o.o.o.o.."}},
    {42, "crown", {77, 1, 2}, 5, 8, 371, 79,
     {".o...B...o....",
      ".o..ooo..o....",
      ".ooooooooo....",
      ".....o........"}},
    {43, "wings", {66, 1, 2}, 5, 8, 315, 76,
     {"o...........B.",
      "oo.........oo.",
      "ooo.......ooo.",
      "oo.........oo.",
      "o...........o.",
      "......o......."}},
    {44, "sentinels", {69, 1, 2}, 5, 8, 106, 74,
     {"..o..B..o..o..",
      "..............",
      "..o..o..o..o..",
      "..............",
      "..o..o..o..o.."}},
    {45, "kamikaze chevrons", {65, 1, 2}, 6, 0, 115, 73,
     {"oB.........oo.",
      ".oo.......oo..",
      "..oo.....oo...",
      "...oo...oo....",
      "oo..oo.oo..oo.",
      ".o...ooo...o..",
      "......o......."}},
    {46, "t shape", {61, 1, 2}, 5, 7, 551, 77,
     {".oBooBooBo....",
      ".ooooooooo....",
      ".....o........",
      ".....o........"}},
    {47, "spread", {57, 1, 2}, 5, 7, 260, 74,
     {"o..B..o..o..B.",
      "..o..o..o..o..",
      "o..o..o..o..o.",
      "..o..o..o..o..",
      ".....o.o......"}},
    {48, "sparse ring", {53, 1, 2}, 5, 7, 102, 72,
     {"....o...B.....",
      "..o.......o...",
      ".o.........o..",
      "..o.......o...",
      "....o...o.....",
      ".....o.o......"}},
    {49, "bonus cross", {49, 1, 3}, 6, 7, 520, 0,
     {"......o.......",
      "......o.......",
      ".ooooo.ooooo..",
      "......o.......",
      "...oo.o.oo....",
      "......o.......",
      "......o......."}},
    {50, "guardian", {60, 1, 2}, 0, 0, 0, 0, {}},
    {51, "second wall", {41, 1, 2}, 6, 7, 409, 78,
     {"..oBooBooBo...",
      "..o.......o...",
      "..ooooooooo..."}},
    {52, "crossing bands", {66, 1, 2}, 6, 7, 251, 76,
     {"oBooB.........",
      ".....ooooo....",
      "..........ooo.",
      ".....ooooo....",
      "ooooo...oo...."}},
    {53, "twin arrows", {74, 1, 2}, 6, 7, 292, 74,
     {"...o.....B....",
      "..ooo...ooo...",
      ".o.o.o.o.o.o..",
      "...o.....o...."}},
    {54, "kamikaze rings", {66, 1, 2}, 6, 0, 132, 72,
     {".oBoo...BooB..",
      "o....o.o....o.",
      "o....o.o....o.",
      "o....o.o....o.",
      ".oooo...oooo..",
      ".....o.o......"}},
    {55, "pyramid", {66, 1, 2}, 6, 7, 283, 76,
     {"......o.......",
      ".....ooo......",
      "....ooooo.....",
      "...ooooooo....",
      "..ooooooooo..."}},
    {56, "two fleets", {62, 1, 2}, 6, 7, 485, 74,
     {"oBoo.....BooB.",
      "oooo.....oooo.",
      "oooo.....oooo."}},
    {57, "wave", {58, 1, 2}, 6, 7, 200, 72,
     {"o.......B.....",
      ".o.....o.o....",
      "..o...o...o...",
      "...o.o.....o..",
      "....o.......o.",
      "..............",
      "o..o.o.o.o..o."}},
    {58, "bonus swarm", {54, 1, 3}, 6, 7, 430, 0,
     {"oooooooooooo..",
      "oooooooooooo..",
      "oooooooooooo..",
      "oo.......oo..."}},
    {59, "gates", {50, 1, 2}, 6, 7, 450, 75,
     {"oB..oo..Bo..o.",
      "oo..oo..oo..o.",
      "oo..oo..oo..o.",
      "oo..o........."}},
    {60, "hexagon", {46, 1, 2}, 6, 6, 262, 72,
     {"....oBooB.....",
      "...o.....o....",
      "..o...o...o...",
      "..o..ooo..o...",
      "...o.....o....",
      "....ooooo....."}},
    {61, "lattice", {42, 1, 2}, 6, 6, 173, 71,
     {".o...B...o....",
      "...o...o...o..",
      ".o...o...o....",
      "...o...o...o..",
      ".o...o...o....",
      "...o...o...o.."}},
    {62, "kamikaze swarm", {79, 1, 2}, 6, 0, 137, 69,
     {"oBooB.ooBoo...",
      "ooooo.ooooo...",
      "ooooo.ooooo..."}},
    {63, "eagle", {66, 1, 2}, 6, 6, 292, 73,
     {"......o.......",
      ".....ooo......",
      "oo..ooooo..oo.",
      ".ooo.ooo.ooo..",
      "......o......."}},
    {64, "double v", {66, 1, 2}, 6, 6, 282, 71,
     {"o.....B.....o.",
      ".o...o.o...o..",
      "..o.o...o.o...",
      "...o.....o....",
      "..o.o...o.o...",
      ".o....o....o.."}},
    {65, "rails", {67, 1, 2}, 6, 6, 211, 69,
     {".oBooBooBoo...",
      "..............",
      "..............",
      "..............",
      "..oooooooooo.."}},
    {66, "bonus armada", {63, 1, 3}, 6, 6, 350, 0,
     {"ooooooooooooo.",
      "ooooooooooooo.",
      "ooooooooooooo.",
      ".o............"}},
    {67, "three columns", {59, 1, 2}, 6, 6, 397, 71,
     {"..oBo...oBo...",
      "..ooo...ooo...",
      "..o.o...o.o...",
      "..............",
      "....oo.oo....."}},
    {68, "star", {55, 1, 2}, 6, 6, 222, 70,
     {"......o.......",
      ".....ooo......",
      ".ooooooooooo..",
      "...ooooooo....",
      "...o.....o....",
      "..o.......o..."}},
    {69, "split squares", {51, 1, 2}, 6, 6, 276, 68,
     {".oBo.....oBo..",
      ".o.o.....o.o..",
      ".ooo.....ooo..",
      ".o.........o.."}},
    {70, "kamikaze storm", {47, 1, 2}, 6, 0, 116, 67,
     {"o.B.o.o.B.o.o.",
      ".ooooooooooo..",
      "o.o.o.o.o.o.o.",
      "..o.o.o.o.o..."}},
    {71, "citadel", {43, 1, 2}, 6, 6, 331, 70,
     {".o.B.o.o.B.o..",
      ".ooooooooooo..",
      ".oo.......oo..",
      ".oo.......oo..",
      "......o......."}},
    {72, "skull", {80, 1, 2}, 6, 6, 333, 68,
     {"...oBooBoo....",
      "..ooooooooo...",
      "..o..ooo..o...",
      "....ooooo....."}},
    {73, "last stand", {76, 1, 2}, 6, 6, 220, 67,
     {".oB.oo.Bo.oB..",
      ".o..o..o..o...",
      ".o.o..o.oo.o.."}},
    {74, "bonus flood", {66, 1, 3}, 6, 6, 270, 0,
     {"ooooooooooooo.",
      "ooooooooooooo.",
      "ooooooooooooo.",
      "ooooooooooooo.",
      "oooooooo......"}},
    {75, "guardian", {60, 1, 2}, 0, 0, 0, 0, {}},
};

constexpr int variant_of(char c) { return c == 'o' ? 0 : c == 'A' ? 1 : c == 'B' ? 2 : -1; }
constexpr int grid_count(const BoardSource& b) {
  int n = 0;
  for (const char* line : b.grid) {
    for (int i = 0; line != nullptr && line[i] != 0; ++i) n += variant_of(line[i]) >= 0 ? 1 : 0;
  }
  return n;
}
constexpr bool boards_match_counts() {
  for (int s = 0; s < kStageCount; ++s) {
    if (kBoards[s].stage != s + 1 || grid_count(kBoards[s]) != kCounts[s]) return false;
  }
  return true;
}
static_assert(boards_match_counts(), "every board lays out exactly its stage's count of aliens");

struct Layouts {
  std::array<std::array<Placement, 60>, kStageCount> placements{};
  std::array<StageRow, kStageCount> rows{};
  StageRow arena{};
};

int lay_out(std::array<Placement, 60>& out, const BoardSource& board) {
  int placed = 0;
  for (int row = 0; row < 7; ++row) {
    const char* line = board.grid[row];
    for (int i = 0; line != nullptr && i < kGridColumns && line[i] != 0; ++i) {
      const int variant = variant_of(line[i]);
      if (variant < 0 || placed >= 60) continue;
      out[size_t(placed++)] = Placement{uint8_t(row + 1), int8_t(kFirstColumn + i), uint8_t(variant)};
    }
  }
  return placed;
}

Layouts build_layouts() {
  Layouts t;
  for (int s = 1; s <= kStageCount; ++s) {
    StageRow& r = t.rows[size_t(s - 1)];
    const BoardSource& board = kBoards[s - 1];
    const int count = lay_out(t.placements[size_t(s - 1)], board);
    r.count = uint8_t(count);
    r.placements = count > 0 ? t.placements[size_t(s - 1)].data() : nullptr;
    r.board_type = uint8_t(board_type_of(s));
    const int tier = (s - 1) / 25;  // 0, 1, 2 for each third of the table
    r.beasts = uint8_t(r.board_type == kBoardNormal ? std::min(6, s / 10) : 0);
    r.beast_hit_points = int16_t(10 + 5 * tier);
    for (int g = 0; g < kGroupCount; ++g) {
      r.group_kinds[g] = -1;
      r.release_intervals[g] = 0;
    }
    if (r.board_type == kBoardKamikaze) {
      constexpr uint16_t kBursts[kGroupCount] = {0, 2, 3, 0, 2, 3};
      for (int g = 0; g < kGroupCount; ++g) {
        r.group_kinds[g] = int16_t(g);
        r.release_intervals[g] = kBursts[g];
      }
    } else if (r.board_type != kBoardGuardian) {
      for (int g = 0; g < std::min<int>(kGroupCount, board.groups); ++g) {
        r.group_kinds[g] = int16_t(500 * g);
        r.release_intervals[g] = board.interval;
      }
    }
    r.dive_value = board.dive;
    r.kill_step = 48;
    r.fire_value = board.fire;
    r.kill_class = uint8_t(std::min(9, 1 + tier * 2 + (s % 25) / 8));
    r.beast_kill_class = uint8_t(10 + tier);
    r.hit_points_variant0 = uint8_t(1 + tier);
    r.hit_points_leaders = uint8_t(2 + tier);
    r.intro_message = -1;
    r.sway_count = board.sway.count;
    r.sway_step = board.sway.step;
    r.sway_period = board.sway.period;
    if (r.board_type == kBoardKamikaze) r.intro_message = kMessageKamikaze;
    if (r.board_type == kBoardBonusWave) r.intro_message = kMessageBonusWave;
    if (r.board_type == kBoardGuardian) r.intro_message = kMessageTrouble;
    if (s == 1) r.intro_message = kMessageWarmingUp;
    if (s == 13) r.intro_message = kMessageDejaVu;
    if (s == 21) r.intro_message = kMessageHarder;
    if (s == 26) r.intro_message = kMessageMoon;
  }
  // The guardians' two parameters.
  constexpr int16_t kGuardian[3][2] = {{200, 150}, {300, 75}, {500, 75}};
  for (int i = 0; i < 3; ++i) {
    StageRow& r = t.rows[size_t(25 * (i + 1) - 1)];
    r.beast_hit_points = kGuardian[i][0];
    r.fire_value = uint16_t(kGuardian[i][1]);
  }
  t.arena = StageRow{};
  t.arena.beasts = 8;
  t.arena.beast_hit_points = 25;
  for (int g = 0; g < kGroupCount; ++g) t.arena.group_kinds[g] = -1;
  t.arena.dive_value = 500;
  t.arena.kill_step = 48;
  t.arena.fire_value = 100;
  t.arena.beast_kill_class = 12;
  t.arena.intro_message = kMessageMalfunction;
  t.arena.sway_count = 60;
  t.arena.sway_step = 1;
  t.arena.sway_period = 2;
  return t;
}

const Layouts& layouts() {
  static const Layouts table = build_layouts();
  return table;
}

constexpr uint32_t kPointBases[35] = {10,     20,     25,     30,     50,      75,     100,   150,   200,
                                      250,    500,    750,    1000,   1500,    2000,   2500,  5000,  7500,
                                      10000,  20000,  25000,  25000,  25000,   50000,  75000, 100000, 1000000,
                                      4000,   8000,   100000, 16000,  32000,   64000,  128000, 500000};

}  // namespace

const StageRow* stage_row(int32_t n) {
  if (n < 1 || n > kStageCount) return nullptr;
  return &layouts().rows[size_t(n - 1)];
}

const StageRow& arena_row() { return layouts().arena; }

int32_t design_pressure(int32_t n) { return n >= 1 && n <= kStageCount ? kPressureCurve.pressure[size_t(n)] : 0; }

int32_t stage_board_type(int32_t n) {
  const StageRow* row = stage_row(n);
  return row != nullptr ? row->board_type : 0;
}

int32_t stage_ring_length(int32_t setting) {
  constexpr int32_t kRings[4] = {75, 25, 50, 75};
  if (setting < 0 || setting > 3) return kStageCount;
  return std::min(kStageCount, kRings[setting]);
}

int32_t wrap_stage(int32_t counter, int32_t ring) {
  if (ring < 1) return 1;
  return ((counter < 2 ? 0 : counter - 1) % ring) + 1;
}

bool promotion_due(int32_t counter, int32_t ring, int32_t difficulty) {
  if (ring < 1) return false;
  const int32_t threshold = difficulty == 0 ? 2 * ring : ring;
  if (counter <= threshold) return false;
  const int32_t d = counter - threshold - 1;
  return d / ring <= 99 && d % ring == 0;
}

int32_t stage_after_next_special(int32_t stage, int32_t ring) {
  const int32_t r = (ring >= 1 && ring <= kStageCount) ? ring : kStageCount;
  int32_t s = ((stage - 1) % r + r) % r + 1;
  for (int i = 0; i < 8; ++i) {
    if (stage_board_type(s) != 0) return s % r + 1;
    s = s % r + 1;
  }
  // s is now the stage after the eighth tried; two after the eighth is one more.
  return s % r + 1;
}

uint32_t points_for(int32_t score_class, int32_t multiplier) {
  if (score_class < 0 || score_class > 34) return 0;
  if (score_class == 29) return 100000;
  const uint32_t base = kPointBases[score_class];
  if (score_class == 21 || score_class == 22) {
    const uint32_t bonus = score_class == 21 ? 30000 : 40000;
    return multiplier == 5 ? bonus * 5 : multiplier == 2 ? bonus * 2 : base;
  }
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

}  // namespace szorbix

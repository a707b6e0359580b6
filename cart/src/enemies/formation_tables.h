// The formation's constant data: where each board's groups enter, and the drift, dive, fire and sway tables.
#pragma once

#include <array>
#include <cstdint>

#include "formation.h"
#include "stage_table.h"

namespace szorbix {
namespace formation_data {

// ---- Constant data -------------------------------------------------------------------------------

using EntryPoint = FormationEntry;
// Start points that fit the entry scripts 30..35 (top left, top right, top, top, left side, right side).
constexpr EntryPoint kEntryPatterns[6] = {{-20, -120, 30}, {320, -120, 31}, {136, -40, 32},
                                          {168, -40, 33},  {-20, 60, 34},   {320, 60, 35}};
using StageEntries = std::array<EntryPoint, kFormationGroups>;
// Each stretch of ordinary boards between two special ones enters in its own ways: three path shapes, each
// flown from both sides (scripts 36..95, then 164..205). The first stretch flies the six patterns above.
constexpr StageEntries kEntryGroups[] = {
    {{kEntryPatterns[0], kEntryPatterns[1], kEntryPatterns[2], kEntryPatterns[3], kEntryPatterns[4],
      kEntryPatterns[5]}},
    {{{-45, -51, 36}, {348, -51, 37}, {120, -17, 38}, {183, -17, 39}, {-22, 80, 40}, {325, 80, 41}}},
    {{{79, -53, 42}, {222, -53, 43}, {98, -43, 44}, {205, -43, 45}, {-17, 8, 46}, {320, 8, 47}}},
    {{{28, -50, 48}, {275, -50, 49}, {18, -21, 50}, {285, -21, 51}, {-22, 84, 52}, {325, 84, 53}}},
    {{{90, -22, 54}, {213, -22, 55}, {-21, 57, 56}, {324, 57, 57}, {60, -21, 58}, {243, -21, 59}}},
    {{{-22, 30, 60}, {325, 30, 61}, {79, -22, 62}, {222, -22, 63}, {-21, -5, 64}, {324, -5, 65}}},
    {{{98, -53, 66}, {201, -53, 67}, {-25, -111, 68}, {328, -111, 69}, {58, -21, 70}, {245, -21, 71}}},
    {{{-2, -47, 72}, {305, -47, 73}, {28, -90, 74}, {275, -90, 75}, {-22, 120, 76}, {325, 120, 77}}},
    {{{-127, -72, 78}, {430, -72, 79}, {120, -22, 80}, {183, -22, 81}, {99, -73, 82}, {202, -73, 83}}},
    {{{-61, 104, 84}, {364, 104, 85}, {140, -37, 86}, {163, -37, 87}, {-113, 77, 88}, {416, 77, 89}}},
    {{{-21, 15, 90}, {324, 15, 91}, {-22, 34, 92}, {325, 34, 93}, {-22, -37, 94}, {325, -37, 95}}},
    {{{80, -16, 164}, {223, -16, 165}, {102, -17, 166}, {201, -17, 167}, {-16, 93, 168}, {319, 93, 169}}},
    {{{-16, 103, 170}, {319, 103, 171}, {55, -17, 172}, {248, -17, 173}, {65, -17, 174}, {238, -17, 175}}},
    {{{68, -16, 176}, {235, -16, 177}, {98, -17, 178}, {205, -17, 179}, {-16, 72, 180}, {319, 72, 181}}},
    {{{-16, 75, 182}, {319, 75, 183}, {40, -17, 184}, {263, -17, 185}, {56, -16, 186}, {247, -16, 187}}},
    {{{59, -16, 188}, {244, -16, 189}, {89, -17, 190}, {214, -17, 191}, {-16, 56, 192}, {319, 56, 193}}},
    {{{-16, 48, 194}, {319, 48, 195}, {89, -16, 196}, {214, -16, 197}, {111, -17, 198}, {192, -17, 199}}},
    {{{-16, 57, 200}, {319, 57, 201}, {-16, 54, 202}, {319, 54, 203}, {80, -17, 204}, {223, -17, 205}}},
};
// Each kamikaze board has a set of its own (scripts 206..259).
constexpr StageEntries kKamikazeEntries[] = {
    {{{110, -16, 206}, {193, -16, 207}, {100, -17, 208}, {203, -17, 209}, {130, -17, 210}, {173, -17, 211}}},
    {{{66, -34, 212}, {237, -34, 213}, {96, -36, 214}, {207, -36, 215}, {-16, 84, 216}, {319, 84, 217}}},
    {{{-17, 87, 218}, {320, 87, 219}, {-16, 84, 220}, {319, 84, 221}, {-16, 93, 222}, {319, 93, 223}}},
    {{{95, -17, 224}, {208, -17, 225}, {125, -17, 226}, {178, -17, 227}, {-16, 110, 228}, {319, 110, 229}}},
    {{{-16, 119, 230}, {319, 119, 231}, {56, -17, 232}, {247, -17, 233}, {74, -17, 234}, {229, -17, 235}}},
    {{{74, -16, 236}, {229, -16, 237}, {98, -17, 238}, {205, -17, 239}, {-16, 111, 240}, {319, 111, 241}}},
    {{{-16, 122, 242}, {319, 122, 243}, {70, -17, 244}, {233, -17, 245}, {100, -16, 246}, {203, -16, 247}}},
    {{{80, -17, 248}, {223, -17, 249}, {110, -16, 250}, {193, -16, 251}, {-17, 86, 252}, {320, 86, 253}}},
    {{{-16, 86, 254}, {319, 86, 255}, {37, -17, 256}, {266, -17, 257}, {51, -17, 258}, {252, -17, 259}}},
};
// The bonus waves, in stage order, fly through the field and out again (scripts 110..163).
constexpr StageEntries kBonusEntries[] = {
    {{{-40, -20, 110}, {343, -20, 111}, {-20, 60, 112}, {323, 60, 113}, {60, -20, 114}, {243, -20, 115}}},
    {{{20, -20, 116}, {283, -20, 117}, {-20, 40, 118}, {323, 40, 119}, {-20, 30, 120}, {323, 30, 121}}},
    {{{-20, 50, 122}, {323, 50, 123}, {90, -30, 124}, {213, -30, 125}, {120, -30, 126}, {183, -30, 127}}},
    {{{-20, 60, 128}, {323, 60, 129}, {-20, 10, 130}, {323, 10, 131}, {50, -20, 132}, {253, -20, 133}}},
    {{{-20, 40, 134}, {323, 40, 135}, {-20, 80, 136}, {323, 80, 137}, {-20, 20, 138}, {323, 20, 139}}},
    {{{-20, 170, 140}, {323, 170, 141}, {40, -20, 142}, {263, -20, 143}, {30, -20, 144}, {273, -20, 145}}},
    {{{-20, 190, 146}, {323, 190, 147}, {-20, 70, 148}, {323, 70, 149}, {-20, 180, 150}, {323, 180, 151}}},
    {{{-20, 50, 152}, {323, 50, 153}, {-20, 30, 154}, {323, 30, 155}, {-20, 60, 156}, {323, 60, 157}}},
    {{{-20, 30, 158}, {323, 30, 159}, {-20, 110, 160}, {323, 110, 161}, {60, -20, 162}, {243, -20, 163}}},
};
// build_entry_table takes one set per bonus or kamikaze stage in stage order, so each set count
// must equal its stage count.
static_assert(std::size(kBonusEntries) == std::size(kBonusWaveStages));
static_assert(std::size(kKamikazeEntries) == std::size(kKamikazeStages));

// Stage s fills table[s - 1]; stretch counts finished runs of normal boards, and place counts the
// normal boards in the current run.
constexpr std::array<StageEntries, kStageCount> build_entry_table() {
  std::array<StageEntries, kStageCount> table{};
  size_t stretch = 0, bonus = 0, kamikaze = 0, place = 0;
  for (int s = 1; s <= kStageCount; ++s) {
    StageEntries& e = table[s - 1];
    switch (board_type_of(s)) {
      case kBoardGuardian:
        // A guardian board has a single group; the other entries get script -1.
        e.fill({0, 0, -1});
        // Stage 75 enters by script 297 and every other guardian by 102.
        e[0] = {120, -100, static_cast<int16_t>(s == 75 ? 297 : 102)};
        break;
      case kBoardBonusWave: e = kBonusEntries[bonus++]; break;
      case kBoardKamikaze: e = kKamikazeEntries[kamikaze++]; break;
      default: {
        // The boards of a stretch take turns at its shapes: a board of two groups flies one shape from
        // both sides, the next board the next shape.
        const StageEntries& set = kEntryGroups[std::min(stretch, std::size(kEntryGroups) - 1)];
        // Each board moves two entries along; e.g. at place 1, group 0 takes set[2] and group 1
        // takes set[3], wrapping around kFormationGroups.
        for (size_t g = 0; g < size_t(kFormationGroups); ++g) e[g] = set[(g + 2 * place) % size_t(kFormationGroups)];
        ++place;
        break;
      }
    }
    // A special board closes the run only if a normal board came before it, so back-to-back
    // special boards move to the next stretch only once.
    if (board_type_of(s) != kBoardNormal && place > 0) {
      ++stretch;
      place = 0;
    }
  }
  return table;
}
constexpr auto kEntryTable = build_entry_table();
// Stage 1 must be the first normal board of the first stretch, flying the patterns in their own
// order.
static_assert(kEntryTable[0][0].script == 30 && kEntryTable[0][1].x == 320);

// Five drift values per row: rows 0 to 3 are symmetric about 0, and rows 4 and 5 are not.
constexpr int32_t kDriftTable[6][5] = {
    {-28000, -14000, 0, 14000, 28000}, {-36000, -14000, 0, 14000, 36000}, {-42000, -17000, 0, 17000, 42000},
    {-34000, -13000, 0, 13000, 34000}, {-19000, -5000, -9000, 3000, 15000}, {-37000, -23000, 9000, 21000, 33000},
};
// The last script is repeated, so indices 18 and 19 both give 23.
constexpr uint16_t kDiveScripts[20] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 23};
constexpr uint8_t kGroupBonus[6] = {12, 14, 27, 28, 30, 31};
// Indexed by the difficulty that formation_build clamps to 0..3; e.g. difficulty 3 gives bias -5
// and shot speed 4.
constexpr int16_t kFireBias[4] = {70, 20, 0, -5};
constexpr int16_t kShotSpeed[4] = {2, 2, 3, 4};
// The sway frames go forth and back: 0, 1, 2, 1, then again.
constexpr uint8_t kSwayFrames[4] = {0, 1, 2, 1};
// Stage beasts use four frames, 24 rows high; the arena sets its own frame count and height.
constexpr int kBeastFrames = 4;
constexpr int kBeastHeight = 24;

}  // namespace formation_data
}  // namespace szorbix

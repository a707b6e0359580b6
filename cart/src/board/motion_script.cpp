#include "motion_script.h"

#include <algorithm>
#include <array>

#include "game_state.h"

namespace szorbix {
namespace {

// ---- Constant tables ---------------------------------------------------------------------------
// Both tables are written as one list with begin markers and split into spans at compile time, so a
// path reads top to bottom and no first-index column can drift from the data.

constexpr uint16_t kBegin = 0xFFFF;
struct ScriptSource {
  uint16_t opcode;
  uint16_t a;
  int16_t b;
};
constexpr ScriptSource SCRIPT(uint16_t n) { return {kBegin, n, 0}; }
constexpr ScriptSource M(uint16_t move, int16_t repeats) { return {MOTION_MOVE, move, repeats}; }
constexpr ScriptSource HOLD{MOTION_HOLD, 0, 0};
constexpr ScriptSource WRAP{MOTION_WRAP, 0, 0};
constexpr ScriptSource OFF{MOTION_OFF, 0, 0};
constexpr ScriptSource JUMP(uint16_t script) { return {MOTION_JUMP, script, 0}; }
constexpr ScriptSource PICK(uint16_t n) { return {MOTION_PICK, n, 0}; }
constexpr ScriptSource ENTRY(uint16_t script) { return {MOTION_ENTRY, script, 0}; }

// Moves by number (see kMoveSource). A move of n deltas with b repeats plays b whole passes and the
// first delta of one more, so a curve meant to play once is given one repeat.
enum : uint16_t {
  kStill, kUp1, kUpRight1, kRight1, kDownRight1, kDown1, kDownLeft1, kLeft1, kUpLeft1,
  kDown2, kDown3, kRight2, kLeft2, kUp3, kDownRight2, kDownLeft2,
  kCurveRightDown, kCurveLeftDown, kLoopClockwise, kLoopAnticlockwise, kWeave,
  kCurveDownRight, kCurveDownLeft, kUp2, kUpRight2, kUpLeft2, kRight3, kLeft3,
  kCurveRightUp, kCurveLeftUp, kTurnDownUpRight, kTurnDownUpLeft, kWeaveRight, kWeaveLeft, kWeaveWide, kSwing,
  kWeaveBack, kWeaveWideBack, kSwingBack, kLoopWideClockwise, kLoopWideAnticlockwise, kDownRight3, kDownLeft3,
  kSweepRight, kSweepLeft, kDown4,
};

constexpr ScriptSource kScriptSource[] = {
    // Dives: each picks at random between its path leaning right and the mirror leaning left (the fiercer
    // ones, which later stages add to the dive table, also at speed). The first eight keep near their column;
    // the later ones swing wide across the ship's row, loop low, hook back and stab.
    SCRIPT(5), PICK(2), ENTRY(260), ENTRY(261),  // loop over, then down
    SCRIPT(6), PICK(2), ENTRY(262), ENTRY(263),  // curl, then weave down
    SCRIPT(7), PICK(2), ENTRY(264), ENTRY(265),  // slant out and back
    SCRIPT(8), PICK(2), ENTRY(266), ENTRY(267),  // two loops on the way down
    SCRIPT(9), PICK(2), ENTRY(268), ENTRY(269),  // slow sway down
    SCRIPT(10), PICK(2), ENTRY(270), ENTRY(271),  // hop aside, drop
    SCRIPT(11), PICK(2), ENTRY(272), ENTRY(273),  // hesitate, then plunge
    SCRIPT(12), PICK(2), ENTRY(274), ENTRY(275),  // weave all the way
    SCRIPT(13), PICK(3), ENTRY(276), ENTRY(277), ENTRY(278),  // curl and cut across the ship row
    SCRIPT(14), PICK(3), ENTRY(279), ENTRY(280), ENTRY(281),  // big zigzag
    SCRIPT(15), PICK(3), ENTRY(282), ENTRY(283), ENTRY(284),  // wide loop low
    SCRIPT(16), PICK(3), ENTRY(285), ENTRY(286), ENTRY(287),  // hook back up, then stab
    SCRIPT(17), PICK(3), ENTRY(288), ENTRY(289), ENTRY(290),  // sweep the ship row
    SCRIPT(18), PICK(3), ENTRY(291), ENTRY(292), ENTRY(293),  // feint, then slash
    SCRIPT(19), PICK(3), ENTRY(294), ENTRY(295), ENTRY(296),  // double loop at the bottom
    SCRIPT(20), PICK(3), ENTRY(96), ENTRY(97), ENTRY(98),  // spiral down
    SCRIPT(21), PICK(3), ENTRY(99), ENTRY(100), ENTRY(101),  // cross the field
    SCRIPT(22), PICK(4), ENTRY(103), ENTRY(104), ENTRY(105), ENTRY(106),  // stab twice
    SCRIPT(23), PICK(5), ENTRY(107), ENTRY(108), ENTRY(109), ENTRY(299), ENTRY(310),  // hunt along the row
    // loop over, then down, leaning right
    SCRIPT(260), M(kUp2, 4), M(kLoopClockwise, 1), M(kDownRight1, 8), M(kDown2, 136), WRAP,
    // loop over, then down, leaning left
    SCRIPT(261), M(kUp2, 4), M(kLoopAnticlockwise, 1), M(kDownLeft1, 8), M(kDown2, 136), WRAP,
    // curl, then weave down, leaning right
    SCRIPT(262), M(kCurveRightDown, 1), M(kDown2, 10), M(kWeave, 12), M(kDown2, 46), WRAP,
    // curl, then weave down, leaning left
    SCRIPT(263), M(kCurveLeftDown, 1), M(kDown2, 10), M(kWeaveBack, 12), M(kDown2, 46), WRAP,
    // slant out and back, leaning right
    SCRIPT(264), M(kDownRight2, 12), M(kDown2, 20), M(kDownLeft2, 12), M(kDown2, 88), WRAP,
    // slant out and back, leaning left
    SCRIPT(265), M(kDownLeft2, 12), M(kDown2, 20), M(kDownRight2, 12), M(kDown2, 88), WRAP,
    // two loops on the way down, leaning right
    SCRIPT(266), M(kDown2, 30), M(kLoopClockwise, 1), M(kDown2, 30), M(kLoopAnticlockwise, 1), M(kDown2, 75), WRAP,
    // two loops on the way down, leaning left
    SCRIPT(267), M(kDown2, 30), M(kLoopAnticlockwise, 1), M(kDown2, 30), M(kLoopClockwise, 1), M(kDown2, 75), WRAP,
    // slow sway down, leaning right
    SCRIPT(268), M(kDownRight1, 30), M(kDownLeft1, 30), M(kDownRight1, 30), M(kDownLeft1, 30), M(kDown3, 47), WRAP,
    // slow sway down, leaning left
    SCRIPT(269), M(kDownLeft1, 30), M(kDownRight1, 30), M(kDownLeft1, 30), M(kDownRight1, 30), M(kDown3, 47), WRAP,
    // hop aside, drop, leaning right
    SCRIPT(270), M(kUp2, 6), M(kRight2, 12), M(kDownLeft2, 13), M(kDown2, 128), WRAP,
    // hop aside, drop, leaning left
    SCRIPT(271), M(kUp2, 6), M(kLeft2, 12), M(kDownRight2, 13), M(kDown2, 128), WRAP,
    // hesitate, then plunge, leaning right
    SCRIPT(272), M(kStill, 15), M(kDown3, 30), M(kDownRight1, 12), M(kStill, 8), M(kDown3, 53), WRAP,
    // hesitate, then plunge, leaning left
    SCRIPT(273), M(kStill, 15), M(kDown3, 30), M(kDownLeft1, 12), M(kStill, 8), M(kDown3, 53), WRAP,
    SCRIPT(274), M(kWeave, 22), M(kDown3, 1), WRAP,  // weave all the way, leaning right
    SCRIPT(275), M(kWeaveBack, 22), M(kDown3, 1), WRAP,  // weave all the way, leaning left
    // curl and cut across the ship row, leaning right
    SCRIPT(276), M(kCurveRightDown, 1), M(kDown3, 30), M(kSweepLeft, 14), M(kDown3, 49), WRAP,
    // curl and cut across the ship row, leaning left
    SCRIPT(277), M(kCurveLeftDown, 1), M(kDown3, 30), M(kSweepRight, 14), M(kDown3, 49), WRAP,
    // curl and cut across the ship row, at speed
    SCRIPT(278), M(kCurveRightDown, 1), M(kDown4, 30), M(kSweepLeft, 14), M(kDown4, 40), WRAP,
    // big zigzag, leaning right
    SCRIPT(279), M(kDownRight2, 20), M(kDownLeft2, 36), M(kDownRight2, 16), M(kDown3, 39), WRAP,
    // big zigzag, leaning left
    SCRIPT(280), M(kDownLeft2, 20), M(kDownRight2, 36), M(kDownLeft2, 16), M(kDown3, 39), WRAP,
    // big zigzag, at speed
    SCRIPT(281), M(kDownRight3, 20), M(kDownLeft3, 36), M(kDownRight3, 16), M(kDown4, 30), WRAP,
    SCRIPT(282), M(kDown3, 30), M(kLoopWideClockwise, 1), M(kDown3, 59), WRAP,  // wide loop low, leaning right
    SCRIPT(283), M(kDown3, 30), M(kLoopWideAnticlockwise, 1), M(kDown3, 59), WRAP,  // wide loop low, leaning left
    SCRIPT(284), M(kDown4, 30), M(kLoopWideClockwise, 1), M(kDown4, 40), WRAP,  // wide loop low, at speed
    // hook back up, then stab, leaning right
    SCRIPT(285), M(kDown3, 36), M(kTurnDownUpRight, 1), M(kUp2, 10), M(kCurveRightDown, 1), M(kDown4, 40), M(kDown3, 1),
        WRAP,
    // hook back up, then stab, leaning left
    SCRIPT(286), M(kDown3, 36), M(kTurnDownUpLeft, 1), M(kUp2, 10), M(kCurveLeftDown, 1), M(kDown4, 40), M(kDown3, 1),
        WRAP,
    // hook back up, then stab, at speed
    SCRIPT(287), M(kDown4, 36), M(kTurnDownUpRight, 1), M(kUp2, 10), M(kCurveRightDown, 1), M(kDown4, 40), WRAP,
    // sweep the ship row, leaning right
    SCRIPT(288), M(kDown3, 35), M(kSweepRight, 20), M(kSweepLeft, 20), M(kDown3, 39), WRAP,
    // sweep the ship row, leaning left
    SCRIPT(289), M(kDown3, 35), M(kSweepLeft, 20), M(kSweepRight, 20), M(kDown3, 39), WRAP,
    // sweep the ship row, at speed
    SCRIPT(290), M(kDown4, 35), M(kSweepRight, 20), M(kSweepLeft, 20), M(kDown4, 30), WRAP,
    // feint, then slash, leaning right
    SCRIPT(291), M(kStill, 8), M(kUp2, 6), M(kDown3, 24), M(kStill, 6), M(kDownRight2, 24), M(kDown3, 52), WRAP,
    // feint, then slash, leaning left
    SCRIPT(292), M(kStill, 8), M(kUp2, 6), M(kDown3, 24), M(kStill, 6), M(kDownLeft2, 24), M(kDown3, 52), WRAP,
    // feint, then slash, at speed
    SCRIPT(293), M(kStill, 8), M(kUp2, 6), M(kDown4, 24), M(kStill, 6), M(kDownRight3, 24), M(kDown4, 30), WRAP,
    SCRIPT(294), M(kDown3, 40), M(kLoopClockwise, 2), M(kDown3, 48), WRAP,  // double loop at the bottom, leaning right
    // double loop at the bottom, leaning left
    SCRIPT(295), M(kDown3, 40), M(kLoopAnticlockwise, 2), M(kDown3, 48), WRAP,
    SCRIPT(296), M(kDown4, 40), M(kLoopClockwise, 2), M(kDown4, 30), WRAP,  // double loop at the bottom, at speed
    // spiral down, leaning right
    SCRIPT(96), M(kDown2, 20), M(kLoopWideClockwise, 1), M(kDown2, 20), M(kLoopWideAnticlockwise, 1), M(kDown3, 63),
        WRAP,
    // spiral down, leaning left
    SCRIPT(97), M(kDown2, 20), M(kLoopWideAnticlockwise, 1), M(kDown2, 20), M(kLoopWideClockwise, 1), M(kDown3, 63),
        WRAP,
    // spiral down, at speed
    SCRIPT(98), M(kDown3, 20), M(kLoopWideClockwise, 1), M(kDown3, 20), M(kLoopWideAnticlockwise, 1), M(kDown4, 40),
        WRAP,
    // cross the field, leaning right
    SCRIPT(99), M(kDownRight3, 10), M(kSweepRight, 25), M(kDown3, 10), M(kSweepLeft, 25), M(kDown4, 30), M(kDown3, 9),
        WRAP,
    // cross the field, leaning left
    SCRIPT(100), M(kDownLeft3, 10), M(kSweepLeft, 25), M(kDown3, 10), M(kSweepRight, 25), M(kDown4, 30), M(kDown3, 9),
        WRAP,
    // cross the field, at speed
    SCRIPT(101), M(kDownRight3, 10), M(kSweepRight, 25), M(kDown4, 10), M(kSweepLeft, 25), M(kDown4, 30), M(kDown3, 5),
        WRAP,
    SCRIPT(103), M(kDown3, 45), M(kUpRight2, 10), M(kDown3, 50), WRAP,  // stab twice, leaning right
    SCRIPT(104), M(kDown3, 45), M(kUpLeft2, 10), M(kDown3, 50), WRAP,  // stab twice, leaning left
    SCRIPT(105), M(kDown4, 45), M(kUpRight2, 10), M(kDown4, 50), WRAP,  // stab twice, at speed
    SCRIPT(106), M(kDown2, 45), M(kUpRight2, 10), M(kDown2, 100), WRAP,  // stab twice, slow
    // hunt along the row, leaning right
    SCRIPT(107), M(kDown3, 25), M(kSweepRight, 12), M(kSweepLeft, 24), M(kSweepRight, 12), M(kDown4, 30), M(kDown3, 5),
        WRAP,
    // hunt along the row, leaning left
    SCRIPT(108), M(kDown3, 25), M(kSweepLeft, 12), M(kSweepRight, 24), M(kSweepLeft, 12), M(kDown4, 30), M(kDown3, 5),
        WRAP,
    // hunt along the row, at speed
    SCRIPT(109), M(kDown4, 25), M(kSweepRight, 12), M(kSweepLeft, 24), M(kSweepRight, 12), M(kDown4, 30), WRAP,
    // hunt along the row, at speed, leaning left
    SCRIPT(299), M(kDown4, 25), M(kSweepLeft, 12), M(kSweepRight, 24), M(kSweepLeft, 12), M(kDown4, 30), WRAP,
    // hunt along the row, slow
    SCRIPT(310), M(kDown2, 25), M(kDownRight2, 12), M(kDownLeft2, 24), M(kDownRight2, 12), M(kDown3, 30), M(kDown2, 11),
        WRAP,
    // Flying off the board.
    SCRIPT(kScriptRestart), M(kDown3, 200), OFF,
    SCRIPT(kScriptFlyOff), M(kUp3, 500), OFF,
    // Wanderers (beasts, the big squad member, the cash sucker): come down, then roam at random.
    SCRIPT(kScriptWander), M(kDown2, 40), PICK(9), ENTRY(300), ENTRY(301), ENTRY(302), ENTRY(303), ENTRY(304),
        ENTRY(305), ENTRY(306), ENTRY(307), ENTRY(308),
    SCRIPT(kScriptTurnRight), M(kRight2, 20), JUMP(309),
    SCRIPT(kScriptTurnLeft), M(kLeft2, 20), JUMP(309),
    SCRIPT(kScriptClimb), M(kUp2, 20), JUMP(309),
    // Entries: from the top corners, the top, and the sides; each ends halted near the grid.
    SCRIPT(30), M(kDownRight2, 70), M(kCurveRightDown, 1), M(kDown2, 20), HOLD,
    SCRIPT(31), M(kDownLeft2, 70), M(kCurveLeftDown, 1), M(kDown2, 20), HOLD,
    SCRIPT(32), M(kDown2, 60), M(kLoopClockwise, 1), HOLD,
    SCRIPT(33), M(kDown2, 60), M(kLoopAnticlockwise, 1), HOLD,
    SCRIPT(34), M(kRight2, 60), M(kLoopClockwise, 1), M(kUp2, 10), HOLD,
    SCRIPT(35), M(kLeft2, 60), M(kLoopAnticlockwise, 1), M(kUp2, 10), HOLD,
    SCRIPT(102), M(kDown2, 80), HOLD,
    // Entries of the later boards, six to a group of stages (three shapes, each from both sides); each
    // comes in from off the field and ends held on it, near the grid.
    SCRIPT(36), M(kDownRight2, 50), M(kCurveRightDown, 1), M(kDown2, 8), HOLD,  // swoop, from the left
    SCRIPT(37), M(kDownLeft2, 50), M(kCurveLeftDown, 1), M(kDown2, 8), HOLD,  // swoop, from the right
    SCRIPT(38), M(kDown2, 50), M(kLoopClockwise, 1), M(kDown1, 6), HOLD,  // top loop, from the left
    SCRIPT(39), M(kDown2, 50), M(kLoopAnticlockwise, 1), M(kDown1, 6), HOLD,  // top loop, from the right
    SCRIPT(40), M(kRight2, 14), M(kRight2, 40), M(kLoopClockwise, 1), M(kUp2, 8), HOLD,  // side loop, from the left
    // side loop, from the right
    SCRIPT(41), M(kLeft2, 14), M(kLeft2, 40), M(kLoopAnticlockwise, 1), M(kUp2, 8), HOLD,
    SCRIPT(42), M(kDown2, 40), M(kWeave, 5), M(kDown1, 8), HOLD,  // s curve, from the left
    SCRIPT(43), M(kDown2, 40), M(kWeave, 5), M(kDown1, 8), HOLD,  // s curve, from the right
    SCRIPT(44), M(kDown3, 50), M(kTurnDownUpRight, 1), M(kUp2, 20), HOLD,  // hook, from the left
    SCRIPT(45), M(kDown3, 50), M(kTurnDownUpLeft, 1), M(kUp2, 20), HOLD,  // hook, from the right
    // crossing, from the left
    SCRIPT(46), M(kDownRight2, 40), M(kRight2, 30), M(kCurveRightDown, 1), M(kDown1, 8), HOLD,
    // crossing, from the right
    SCRIPT(47), M(kDownLeft2, 40), M(kLeft2, 30), M(kCurveLeftDown, 1), M(kDown1, 8), HOLD,
    // zigzag, from the left
    SCRIPT(48), M(kDownRight2, 20), M(kDownLeft2, 20), M(kDownRight2, 20), M(kDown2, 6), HOLD,
    // zigzag, from the right
    SCRIPT(49), M(kDownLeft2, 20), M(kDownRight2, 20), M(kDownLeft2, 20), M(kDown2, 6), HOLD,
    SCRIPT(50), M(kDown2, 26), M(kDownRight2, 40), M(kLoopClockwise, 2), M(kDown1, 6), HOLD,  // spiral, from the left
    // spiral, from the right
    SCRIPT(51), M(kDown2, 26), M(kDownLeft2, 40), M(kLoopAnticlockwise, 2), M(kDown1, 6), HOLD,
    SCRIPT(52), M(kRight2, 22), M(kRight3, 30), M(kCurveRightUp, 1), M(kUp1, 12), HOLD,  // sweep up, from the left
    SCRIPT(53), M(kLeft2, 22), M(kLeft3, 30), M(kCurveLeftUp, 1), M(kUp1, 12), HOLD,  // sweep up, from the right
    // double loop, from the left
    SCRIPT(54), M(kDown2, 13), M(kDown2, 40), M(kLoopClockwise, 1), M(kDown2, 12), M(kLoopAnticlockwise, 1), HOLD,
    // double loop, from the right
    SCRIPT(55), M(kDown2, 13), M(kDown2, 40), M(kLoopAnticlockwise, 1), M(kDown2, 12), M(kLoopClockwise, 1), HOLD,
    // weave in, from the left
    SCRIPT(56), M(kRight2, 2), M(kWeaveRight, 10), M(kCurveRightDown, 1), M(kDown1, 10), HOLD,
    // weave in, from the right
    SCRIPT(57), M(kLeft2, 2), M(kWeaveLeft, 10), M(kCurveLeftDown, 1), M(kDown1, 10), HOLD,
    SCRIPT(58), M(kDown2, 8), M(kDown1, 80), M(kStill, 12), M(kDown2, 10), HOLD,  // slow, from the left
    SCRIPT(59), M(kDown2, 8), M(kDown1, 80), M(kStill, 12), M(kDown2, 10), HOLD,  // slow, from the right
    // stairs, from the left
    SCRIPT(60), M(kRight2, 20), M(kRight2, 14), M(kDown2, 14), M(kRight2, 14), M(kDown2, 14), M(kRight2, 14), HOLD,
    // stairs, from the right
    SCRIPT(61), M(kLeft2, 20), M(kLeft2, 14), M(kDown2, 14), M(kLeft2, 14), M(kDown2, 14), M(kLeft2, 14), HOLD,
    SCRIPT(62), M(kDown2, 12), M(kSwing, 12), M(kDown1, 8), HOLD,  // swing, from the left
    SCRIPT(63), M(kDown2, 12), M(kSwing, 12), M(kDown1, 8), HOLD,  // swing, from the right
    // corner drop, from the left
    SCRIPT(64), M(kRight2, 48), M(kRight2, 30), M(kCurveRightDown, 1), M(kDown2, 30), M(kTurnDownUpLeft, 1), HOLD,
    // corner drop, from the right
    SCRIPT(65), M(kLeft2, 48), M(kLeft2, 30), M(kCurveLeftDown, 1), M(kDown2, 30), M(kTurnDownUpRight, 1), HOLD,
    SCRIPT(66), M(kWeaveWide, 9), M(kDown1, 6), HOLD,  // wide weave, from the left
    SCRIPT(67), M(kWeaveWide, 9), M(kDown1, 6), HOLD,  // wide weave, from the right
    SCRIPT(68), M(kDownRight2, 70), M(kCurveRightDown, 1), M(kDown2, 8), HOLD,  // swoop, from the left
    SCRIPT(69), M(kDownLeft2, 70), M(kCurveLeftDown, 1), M(kDown2, 8), HOLD,  // swoop, from the right
    SCRIPT(70), M(kDown2, 28), M(kDown3, 40), M(kTurnDownUpRight, 1), M(kUp2, 20), HOLD,  // hook, from the left
    SCRIPT(71), M(kDown2, 28), M(kDown3, 40), M(kTurnDownUpLeft, 1), M(kUp2, 20), HOLD,  // hook, from the right
    SCRIPT(72), M(kDownRight2, 60), M(kLoopClockwise, 2), M(kDown1, 6), HOLD,  // spiral, from the left
    SCRIPT(73), M(kDownLeft2, 60), M(kLoopAnticlockwise, 2), M(kDown1, 6), HOLD,  // spiral, from the right
    // zigzag, from the left
    SCRIPT(74), M(kDownRight2, 30), M(kDownLeft2, 30), M(kDownRight2, 30), M(kDown2, 6), HOLD,
    // zigzag, from the right
    SCRIPT(75), M(kDownLeft2, 30), M(kDownRight2, 30), M(kDownLeft2, 30), M(kDown2, 6), HOLD,
    SCRIPT(76), M(kRight2, 19), M(kRight2, 60), M(kLoopClockwise, 1), M(kUp2, 8), HOLD,  // side loop, from the left
    // side loop, from the right
    SCRIPT(77), M(kLeft2, 19), M(kLeft2, 60), M(kLoopAnticlockwise, 1), M(kUp2, 8), HOLD,
    // crossing, from the left
    SCRIPT(78), M(kDownRight2, 60), M(kRight2, 30), M(kCurveRightDown, 1), M(kDown1, 8), HOLD,
    // crossing, from the right
    SCRIPT(79), M(kDownLeft2, 60), M(kLeft2, 30), M(kCurveLeftDown, 1), M(kDown1, 8), HOLD,
    // double loop, from the left
    SCRIPT(80), M(kDown2, 13), M(kDown2, 30), M(kLoopClockwise, 1), M(kDown2, 12), M(kLoopAnticlockwise, 1), HOLD,
    // double loop, from the right
    SCRIPT(81), M(kDown2, 13), M(kDown2, 30), M(kLoopAnticlockwise, 1), M(kDown2, 12), M(kLoopClockwise, 1), HOLD,
    SCRIPT(82), M(kDown2, 60), M(kWeave, 5), M(kDown1, 8), HOLD,  // s curve, from the left
    SCRIPT(83), M(kDown2, 60), M(kWeave, 5), M(kDown1, 8), HOLD,  // s curve, from the right
    SCRIPT(84), M(kRight3, 45), M(kCurveRightUp, 1), M(kUp1, 12), HOLD,  // sweep up, from the left
    SCRIPT(85), M(kLeft3, 45), M(kCurveLeftUp, 1), M(kUp1, 12), HOLD,  // sweep up, from the right
    SCRIPT(86), M(kDown2, 70), M(kLoopClockwise, 1), M(kDown1, 6), HOLD,  // top loop, from the left
    SCRIPT(87), M(kDown2, 70), M(kLoopAnticlockwise, 1), M(kDown1, 6), HOLD,  // top loop, from the right
    SCRIPT(88), M(kWeaveRight, 14), M(kCurveRightDown, 1), M(kDown1, 10), HOLD,  // weave in, from the left
    SCRIPT(89), M(kWeaveLeft, 14), M(kCurveLeftDown, 1), M(kDown1, 10), HOLD,  // weave in, from the right
    // corner drop, from the left
    SCRIPT(90), M(kRight2, 8), M(kRight2, 50), M(kCurveRightDown, 1), M(kDown2, 30), M(kTurnDownUpLeft, 1), HOLD,
    // corner drop, from the right
    SCRIPT(91), M(kLeft2, 8), M(kLeft2, 50), M(kCurveLeftDown, 1), M(kDown2, 30), M(kTurnDownUpRight, 1), HOLD,
    // stairs, from the left
    SCRIPT(92), M(kRight2, 18), M(kRight2, 18), M(kDown2, 18), M(kRight2, 18), M(kDown2, 18), M(kRight2, 18), HOLD,
    // stairs, from the right
    SCRIPT(93), M(kLeft2, 18), M(kLeft2, 18), M(kDown2, 18), M(kLeft2, 18), M(kDown2, 18), M(kLeft2, 18), HOLD,
    SCRIPT(94), M(kDownRight2, 50), M(kLoopClockwise, 2), M(kDown1, 6), HOLD,  // spiral, from the left
    SCRIPT(95), M(kDownLeft2, 50), M(kLoopAnticlockwise, 2), M(kDown1, 6), HOLD,  // spiral, from the right
    // Entries of the later stretches of boards and of the kamikaze boards: three shapes to a set, each flown
    // from the left and mirrored from the right; each comes in from off the field and ends held on it.
    // corkscrew, from the left
    SCRIPT(164), M(kDown2, 46), M(kLoopClockwise, 1), M(kDownRight2, 14), M(kLoopWideClockwise, 1), M(kDown1, 6), HOLD,
    // corkscrew, from the right
    SCRIPT(165), M(kDown2, 46), M(kLoopAnticlockwise, 1), M(kDownLeft2, 14), M(kLoopWideAnticlockwise, 1), M(kDown1, 6),
        HOLD,
    // corkscrew, from the left
    SCRIPT(166), M(kDown2, 47), M(kLoopClockwise, 1), M(kDownRight2, 18), M(kLoopWideClockwise, 1), M(kDown1, 7), HOLD,
    // corkscrew, from the right
    SCRIPT(167), M(kDown2, 47), M(kLoopAnticlockwise, 1), M(kDownLeft2, 18), M(kLoopWideAnticlockwise, 1), M(kDown1, 7),
        HOLD,
    // wide loop, from the left
    SCRIPT(168), M(kRight2, 58), M(kLoopWideClockwise, 1), M(kRight2, 8), HOLD,
    // wide loop, from the right
    SCRIPT(169), M(kLeft2, 58), M(kLoopWideAnticlockwise, 1), M(kLeft2, 8), HOLD,
    // wide loop, from the left
    SCRIPT(170), M(kRight2, 70), M(kLoopWideClockwise, 1), M(kRight2, 11), HOLD,
    // wide loop, from the right
    SCRIPT(171), M(kLeft2, 70), M(kLoopWideAnticlockwise, 1), M(kLeft2, 11), HOLD,
    // swoop and climb, from the left
    SCRIPT(172), M(kDown2, 25), M(kDownRight2, 40), M(kCurveRightUp, 1), M(kUp2, 12), HOLD,
    // swoop and climb, from the right
    SCRIPT(173), M(kDown2, 25), M(kDownLeft2, 40), M(kCurveLeftUp, 1), M(kUp2, 12), HOLD,
    // swoop and climb, from the left
    SCRIPT(174), M(kDown2, 21), M(kDownRight2, 50), M(kCurveRightUp, 1), M(kUp2, 13), HOLD,
    // swoop and climb, from the right
    SCRIPT(175), M(kDown2, 21), M(kDownLeft2, 50), M(kCurveLeftUp, 1), M(kUp2, 13), HOLD,
    SCRIPT(176), M(kDown2, 20), M(kDown3, 12), M(kWeaveWide, 3), M(kDown1, 4), HOLD,  // drop and weave, from the left
    // drop and weave, from the right
    SCRIPT(177), M(kDown2, 20), M(kDown3, 12), M(kWeaveWideBack, 3), M(kDown1, 4), HOLD,
    SCRIPT(178), M(kDown2, 19), M(kDown3, 16), M(kWeaveWide, 3), M(kDown1, 5), HOLD,  // drop and weave, from the left
    // drop and weave, from the right
    SCRIPT(179), M(kDown2, 19), M(kDown3, 16), M(kWeaveWideBack, 3), M(kDown1, 5), HOLD,
    // side hook, from the left
    SCRIPT(180), M(kRight2, 45), M(kRight3, 20), M(kCurveRightDown, 1), M(kDown2, 12), M(kTurnDownUpLeft, 1),
        M(kUp1, 10), HOLD,
    // side hook, from the right
    SCRIPT(181), M(kLeft2, 45), M(kLeft3, 20), M(kCurveLeftDown, 1), M(kDown2, 12), M(kTurnDownUpRight, 1), M(kUp1, 10),
        HOLD,
    // side hook, from the left
    SCRIPT(182), M(kRight2, 51), M(kRight3, 26), M(kCurveRightDown, 1), M(kDown2, 16), M(kTurnDownUpLeft, 1),
        M(kUp1, 11), HOLD,
    // side hook, from the right
    SCRIPT(183), M(kLeft2, 51), M(kLeft3, 26), M(kCurveLeftDown, 1), M(kDown2, 16), M(kTurnDownUpRight, 1), M(kUp1, 11),
        HOLD,
    // triple spiral, from the left
    SCRIPT(184), M(kDown2, 31), M(kDownRight2, 24), M(kLoopClockwise, 3), M(kDown1, 4), HOLD,
    // triple spiral, from the right
    SCRIPT(185), M(kDown2, 31), M(kDownLeft2, 24), M(kLoopAnticlockwise, 3), M(kDown1, 4), HOLD,
    // triple spiral, from the left
    SCRIPT(186), M(kDown2, 28), M(kDownRight2, 31), M(kLoopClockwise, 3), M(kDown1, 5), HOLD,
    // triple spiral, from the right
    SCRIPT(187), M(kDown2, 28), M(kDownLeft2, 31), M(kLoopAnticlockwise, 3), M(kDown1, 5), HOLD,
    SCRIPT(188), M(kDown2, 31), M(kSwing, 8), M(kDown1, 6), HOLD,  // swing down, from the left
    SCRIPT(189), M(kDown2, 31), M(kSwingBack, 8), M(kDown1, 6), HOLD,  // swing down, from the right
    SCRIPT(190), M(kDown2, 32), M(kSwing, 9), M(kDown1, 7), HOLD,  // swing down, from the left
    SCRIPT(191), M(kDown2, 32), M(kSwingBack, 9), M(kDown1, 7), HOLD,  // swing down, from the right
    // stairs, from the left
    SCRIPT(192), M(kRight2, 45), M(kDown2, 8), M(kRight2, 8), M(kDown2, 8), M(kRight2, 8), M(kDown2, 8), M(kRight2, 8),
        HOLD,
    // stairs, from the right
    SCRIPT(193), M(kLeft2, 45), M(kDown2, 8), M(kLeft2, 8), M(kDown2, 8), M(kLeft2, 8), M(kDown2, 8), M(kLeft2, 8),
        HOLD,
    // stairs, from the left
    SCRIPT(194), M(kRight2, 51), M(kDown2, 11), M(kRight2, 11), M(kDown2, 11), M(kRight2, 11), M(kDown2, 11),
        M(kRight2, 11), HOLD,
    // stairs, from the right
    SCRIPT(195), M(kLeft2, 51), M(kDown2, 11), M(kLeft2, 11), M(kDown2, 11), M(kLeft2, 11), M(kDown2, 11),
        M(kLeft2, 11), HOLD,
    // long s, from the left
    SCRIPT(196), M(kDown2, 20), M(kDownRight2, 16), M(kCurveRightDown, 1), M(kDown2, 8), M(kCurveDownLeft, 1),
        M(kLeft2, 10), M(kCurveLeftDown, 1), M(kDown1, 6), HOLD,
    // long s, from the right
    SCRIPT(197), M(kDown2, 20), M(kDownLeft2, 16), M(kCurveLeftDown, 1), M(kDown2, 8), M(kCurveDownRight, 1),
        M(kRight2, 10), M(kCurveRightDown, 1), M(kDown1, 6), HOLD,
    // long s, from the left
    SCRIPT(198), M(kDown2, 17), M(kDownRight2, 21), M(kCurveRightDown, 1), M(kDown2, 11), M(kCurveDownLeft, 1),
        M(kLeft2, 11), M(kCurveLeftDown, 1), M(kDown1, 7), HOLD,
    // long s, from the right
    SCRIPT(199), M(kDown2, 17), M(kDownLeft2, 21), M(kCurveLeftDown, 1), M(kDown2, 11), M(kCurveDownRight, 1),
        M(kRight2, 11), M(kCurveRightDown, 1), M(kDown1, 7), HOLD,
    // lazy arc, from the left
    SCRIPT(200), M(kRight2, 35), M(kDownRight1, 50), M(kCurveRightDown, 1), M(kDown1, 10), HOLD,
    // lazy arc, from the right
    SCRIPT(201), M(kLeft2, 35), M(kDownLeft1, 50), M(kCurveLeftDown, 1), M(kDown1, 10), HOLD,
    // lazy arc, from the left
    SCRIPT(202), M(kRight2, 44), M(kDownRight1, 62), M(kCurveRightDown, 1), M(kDown1, 11), HOLD,
    // lazy arc, from the right
    SCRIPT(203), M(kLeft2, 44), M(kDownLeft1, 62), M(kCurveLeftDown, 1), M(kDown1, 11), HOLD,
    SCRIPT(204), M(kDown2, 8), M(kDown4, 30), M(kStill, 12), M(kUp1, 24), HOLD,  // plunge and brake, from the left
    SCRIPT(205), M(kDown2, 8), M(kDown4, 30), M(kStill, 12), M(kUp1, 24), HOLD,  // plunge and brake, from the right
    SCRIPT(206), M(kDown2, 11), M(kDown4, 31), M(kStill, 13), M(kUp1, 25), HOLD,  // plunge and brake, from the left
    SCRIPT(207), M(kDown2, 11), M(kDown4, 31), M(kStill, 13), M(kUp1, 25), HOLD,  // plunge and brake, from the right
    // wide top loop, from the left
    SCRIPT(208), M(kDown2, 57), M(kLoopWideAnticlockwise, 1), M(kDown2, 6), HOLD,
    // wide top loop, from the right
    SCRIPT(209), M(kDown2, 57), M(kLoopWideClockwise, 1), M(kDown2, 6), HOLD,
    // wide top loop, from the left
    SCRIPT(210), M(kDown2, 61), M(kLoopWideAnticlockwise, 1), M(kDown2, 7), HOLD,
    // wide top loop, from the right
    SCRIPT(211), M(kDown2, 61), M(kLoopWideClockwise, 1), M(kDown2, 7), HOLD,
    // fast zigzag, from the left
    SCRIPT(212), M(kDownRight3, 12), M(kDownLeft3, 12), M(kDownRight3, 12), M(kDownLeft3, 8), HOLD,
    // fast zigzag, from the right
    SCRIPT(213), M(kDownLeft3, 12), M(kDownRight3, 12), M(kDownLeft3, 12), M(kDownRight3, 8), HOLD,
    // fast zigzag, from the left
    SCRIPT(214), M(kDownRight3, 13), M(kDownLeft3, 13), M(kDownRight3, 13), M(kDownLeft3, 9), HOLD,
    // fast zigzag, from the right
    SCRIPT(215), M(kDownLeft3, 13), M(kDownRight3, 13), M(kDownLeft3, 13), M(kDownRight3, 9), HOLD,
    SCRIPT(216), M(kRight2, 23), M(kSweepRight, 34), M(kCurveRightUp, 1), M(kUp2, 8), HOLD,  // low sweep, from the left
    SCRIPT(217), M(kLeft2, 23), M(kSweepLeft, 34), M(kCurveLeftUp, 1), M(kUp2, 8), HOLD,  // low sweep, from the right
    SCRIPT(218), M(kRight2, 25), M(kSweepRight, 43), M(kCurveRightUp, 1), M(kUp2, 9), HOLD,  // low sweep, from the left
    SCRIPT(219), M(kLeft2, 25), M(kSweepLeft, 43), M(kCurveLeftUp, 1), M(kUp2, 9), HOLD,  // low sweep, from the right
    // weave and loop, from the left
    SCRIPT(220), M(kRight2, 22), M(kWeaveRight, 5), M(kLoopClockwise, 1), M(kRight2, 8), M(kDown1, 6), HOLD,
    // weave and loop, from the right
    SCRIPT(221), M(kLeft2, 22), M(kWeaveLeft, 5), M(kLoopAnticlockwise, 1), M(kLeft2, 8), M(kDown1, 6), HOLD,
    // weave and loop, from the left
    SCRIPT(222), M(kRight2, 28), M(kWeaveRight, 6), M(kLoopClockwise, 1), M(kRight2, 11), M(kDown1, 7), HOLD,
    // weave and loop, from the right
    SCRIPT(223), M(kLeft2, 28), M(kWeaveLeft, 6), M(kLoopAnticlockwise, 1), M(kLeft2, 11), M(kDown1, 7), HOLD,
    // hairpin, from the left
    SCRIPT(224), M(kDown2, 66), M(kTurnDownUpRight, 1), M(kUp2, 24), M(kCurveRightDown, 1), HOLD,
    // hairpin, from the right
    SCRIPT(225), M(kDown2, 66), M(kTurnDownUpLeft, 1), M(kUp2, 24), M(kCurveLeftDown, 1), HOLD,
    // hairpin, from the left
    SCRIPT(226), M(kDown2, 72), M(kTurnDownUpRight, 1), M(kUp2, 25), M(kCurveRightDown, 1), HOLD,
    // hairpin, from the right
    SCRIPT(227), M(kDown2, 72), M(kTurnDownUpLeft, 1), M(kUp2, 25), M(kCurveLeftDown, 1), HOLD,
    // step and spin, from the left
    SCRIPT(228), M(kRight2, 61), M(kLoopClockwise, 1), M(kRight2, 20), M(kLoopWideClockwise, 1), M(kDown1, 4), HOLD,
    // step and spin, from the right
    SCRIPT(229), M(kLeft2, 61), M(kLoopAnticlockwise, 1), M(kLeft2, 20), M(kLoopWideAnticlockwise, 1), M(kDown1, 4),
        HOLD,
    // step and spin, from the left
    SCRIPT(230), M(kRight2, 70), M(kLoopClockwise, 1), M(kRight2, 26), M(kLoopWideClockwise, 1), M(kDown1, 5), HOLD,
    // step and spin, from the right
    SCRIPT(231), M(kLeft2, 70), M(kLoopAnticlockwise, 1), M(kLeft2, 26), M(kLoopWideAnticlockwise, 1), M(kDown1, 5),
        HOLD,
    // diagonal weave, from the left
    SCRIPT(232), M(kDown2, 9), M(kDownRight2, 10), M(kWeave, 6), M(kDownRight1, 20), HOLD,
    // diagonal weave, from the right
    SCRIPT(233), M(kDown2, 9), M(kDownLeft2, 10), M(kWeaveBack, 6), M(kDownLeft1, 20), HOLD,
    // diagonal weave, from the left
    SCRIPT(234), M(kDown2, 2), M(kDownRight2, 13), M(kWeave, 7), M(kDownRight1, 26), HOLD,
    // diagonal weave, from the right
    SCRIPT(235), M(kDown2, 2), M(kDownLeft2, 13), M(kWeaveBack, 7), M(kDownLeft1, 26), HOLD,
    // drop, hook and climb, from the left
    SCRIPT(236), M(kDown2, 10), M(kDown3, 30), M(kCurveDownRight, 1), M(kRight2, 10), M(kCurveRightUp, 1), M(kUp1, 10),
        HOLD,
    // drop, hook and climb, from the right
    SCRIPT(237), M(kDown2, 10), M(kDown3, 30), M(kCurveDownLeft, 1), M(kLeft2, 10), M(kCurveLeftUp, 1), M(kUp1, 10),
        HOLD,
    // drop, hook and climb, from the left
    SCRIPT(238), M(kDown2, 4), M(kDown3, 38), M(kCurveDownRight, 1), M(kRight2, 13), M(kCurveRightUp, 1), M(kUp1, 11),
        HOLD,
    // drop, hook and climb, from the right
    SCRIPT(239), M(kDown2, 4), M(kDown3, 38), M(kCurveDownLeft, 1), M(kLeft2, 13), M(kCurveLeftUp, 1), M(kUp1, 11),
        HOLD,
    // rolling in, from the left
    SCRIPT(240), M(kRight2, 69), M(kLoopWideClockwise, 1), M(kRight2, 12), M(kLoopWideClockwise, 1), M(kUp1, 4), HOLD,
    // rolling in, from the right
    SCRIPT(241), M(kLeft2, 69), M(kLoopWideAnticlockwise, 1), M(kLeft2, 12), M(kLoopWideAnticlockwise, 1), M(kUp1, 4),
        HOLD,
    // rolling in, from the left
    SCRIPT(242), M(kRight2, 80), M(kLoopWideClockwise, 1), M(kRight2, 16), M(kLoopWideClockwise, 1), M(kUp1, 5), HOLD,
    // rolling in, from the right
    SCRIPT(243), M(kLeft2, 80), M(kLoopWideAnticlockwise, 1), M(kLeft2, 16), M(kLoopWideAnticlockwise, 1), M(kUp1, 5),
        HOLD,
    // pendulum, from the left
    SCRIPT(244), M(kDown2, 31), M(kSwing, 4), M(kSwingBack, 4), M(kDown1, 6), HOLD,
    // pendulum, from the right
    SCRIPT(245), M(kDown2, 31), M(kSwingBack, 4), M(kSwing, 4), M(kDown1, 6), HOLD,
    // pendulum, from the left
    SCRIPT(246), M(kDown2, 27), M(kSwing, 5), M(kSwingBack, 5), M(kDown1, 7), HOLD,
    // pendulum, from the right
    SCRIPT(247), M(kDown2, 27), M(kSwingBack, 5), M(kSwing, 5), M(kDown1, 7), HOLD,
    // spiral drop, from the left
    SCRIPT(248), M(kDown2, 41), M(kDown3, 12), M(kLoopWideClockwise, 2), M(kDown1, 6), HOLD,
    // spiral drop, from the right
    SCRIPT(249), M(kDown2, 41), M(kDown3, 12), M(kLoopWideAnticlockwise, 2), M(kDown1, 6), HOLD,
    // spiral drop, from the left
    SCRIPT(250), M(kDown2, 39), M(kDown3, 16), M(kLoopWideClockwise, 2), M(kDown1, 7), HOLD,
    // spiral drop, from the right
    SCRIPT(251), M(kDown2, 39), M(kDown3, 16), M(kLoopWideAnticlockwise, 2), M(kDown1, 7), HOLD,
    // sidestep, from the left
    SCRIPT(252), M(kRight2, 10), M(kRight3, 14), M(kDownRight1, 16), M(kRight3, 14), M(kDownRight1, 16), M(kRight1, 10),
        HOLD,
    // sidestep, from the right
    SCRIPT(253), M(kLeft2, 10), M(kLeft3, 14), M(kDownLeft1, 16), M(kLeft3, 14), M(kDownLeft1, 16), M(kLeft1, 10), HOLD,
    // sidestep, from the left
    SCRIPT(254), M(kRight2, 7), M(kRight3, 18), M(kDownRight1, 21), M(kRight3, 18), M(kDownRight1, 21), M(kRight1, 11),
        HOLD,
    // sidestep, from the right
    SCRIPT(255), M(kLeft2, 7), M(kLeft3, 18), M(kDownLeft1, 21), M(kLeft3, 18), M(kDownLeft1, 21), M(kLeft1, 11), HOLD,
    // curl under, from the left
    SCRIPT(256), M(kDown2, 23), M(kDownRight2, 30), M(kCurveRightDown, 1), M(kDown2, 6), M(kTurnDownUpLeft, 1),
        M(kUp2, 14), HOLD,
    // curl under, from the right
    SCRIPT(257), M(kDown2, 23), M(kDownLeft2, 30), M(kCurveLeftDown, 1), M(kDown2, 6), M(kTurnDownUpRight, 1),
        M(kUp2, 14), HOLD,
    // curl under, from the left
    SCRIPT(258), M(kDown2, 20), M(kDownRight2, 38), M(kCurveRightDown, 1), M(kDown2, 7), M(kTurnDownUpLeft, 1),
        M(kUp2, 15), HOLD,
    // curl under, from the right
    SCRIPT(259), M(kDown2, 20), M(kDownLeft2, 38), M(kCurveLeftDown, 1), M(kDown2, 7), M(kTurnDownUpRight, 1),
        M(kUp2, 15), HOLD,
    // Bonus waves fly through: each path crosses the field, where it can be shot, and leaves it.
    SCRIPT(110), M(kDownRight2, 30), M(kLoopClockwise, 1), M(kRight2, 200), OFF,  // swoop through, from the left
    SCRIPT(111), M(kDownLeft2, 30), M(kLoopAnticlockwise, 1), M(kLeft2, 200), OFF,  // swoop through, from the right
    SCRIPT(112), M(kRight2, 60), M(kLoopClockwise, 1), M(kRight2, 200), OFF,  // cross, from the left
    SCRIPT(113), M(kLeft2, 60), M(kLoopAnticlockwise, 1), M(kLeft2, 200), OFF,  // cross, from the right
    SCRIPT(114), M(kDown2, 60), M(kTurnDownUpRight, 1), M(kUp2, 200), OFF,  // dive through, from the left
    SCRIPT(115), M(kDown2, 60), M(kTurnDownUpLeft, 1), M(kUp2, 200), OFF,  // dive through, from the right
    // zigzag through, from the left
    SCRIPT(116), M(kDownRight2, 20), M(kDownLeft2, 20), M(kDownRight2, 20), M(kRight3, 120), OFF,
    // zigzag through, from the right
    SCRIPT(117), M(kDownLeft2, 20), M(kDownRight2, 20), M(kDownLeft2, 20), M(kLeft3, 120), OFF,
    // arc, from the left
    SCRIPT(118), M(kRight2, 40), M(kCurveRightDown, 1), M(kDown2, 40), M(kCurveDownLeft, 1), M(kLeft2, 200), OFF,
    // arc, from the right
    SCRIPT(119), M(kLeft2, 40), M(kCurveLeftDown, 1), M(kDown2, 40), M(kCurveDownRight, 1), M(kRight2, 200), OFF,
    SCRIPT(120), M(kWeaveRight, 6), M(kRight2, 200), OFF,  // weave across, from the left
    SCRIPT(121), M(kWeaveLeft, 6), M(kLeft2, 200), OFF,  // weave across, from the right
    // loop pair, from the left
    SCRIPT(122), M(kRight2, 30), M(kLoopClockwise, 1), M(kRight2, 30), M(kLoopClockwise, 1), M(kRight2, 200), OFF,
    // loop pair, from the right
    SCRIPT(123), M(kLeft2, 30), M(kLoopAnticlockwise, 1), M(kLeft2, 30), M(kLoopAnticlockwise, 1), M(kLeft2, 200), OFF,
    // drop through, from the left
    SCRIPT(124), M(kDown2, 30), M(kWeave, 6), M(kTurnDownUpLeft, 1), M(kUp2, 200), OFF,
    // drop through, from the right
    SCRIPT(125), M(kDown2, 30), M(kWeave, 6), M(kTurnDownUpRight, 1), M(kUp2, 200), OFF,
    // figure eight, from the left
    SCRIPT(126), M(kDown2, 30), M(kLoopClockwise, 1), M(kDown2, 10), M(kLoopAnticlockwise, 1), M(kUp3, 120), OFF,
    // figure eight, from the right
    SCRIPT(127), M(kDown2, 30), M(kLoopAnticlockwise, 1), M(kDown2, 10), M(kLoopClockwise, 1), M(kUp3, 120), OFF,
    SCRIPT(128), M(kRight2, 50), M(kLoopWideClockwise, 1), M(kRight2, 200), OFF,  // wide loop across, from the left
    SCRIPT(129), M(kLeft2, 50), M(kLoopWideAnticlockwise, 1), M(kLeft2, 200), OFF,  // wide loop across, from the right
    SCRIPT(130), M(kSweepRight, 130), OFF,  // shallow glide, from the left
    SCRIPT(131), M(kSweepLeft, 130), OFF,  // shallow glide, from the right
    // u-turn, from the left
    SCRIPT(132), M(kDown2, 50), M(kCurveDownRight, 1), M(kRight2, 20), M(kCurveRightUp, 1), M(kUp3, 120), OFF,
    // u-turn, from the right
    SCRIPT(133), M(kDown2, 50), M(kCurveDownLeft, 1), M(kLeft2, 20), M(kCurveLeftUp, 1), M(kUp3, 120), OFF,
    SCRIPT(134), M(kDownRight2, 40), M(kUpRight2, 40), M(kRight2, 200), OFF,  // bounce, from the left
    SCRIPT(135), M(kDownLeft2, 40), M(kUpLeft2, 40), M(kLeft2, 200), OFF,  // bounce, from the right
    SCRIPT(136), M(kRight2, 40), M(kLoopWideClockwise, 2), M(kRight3, 120), OFF,  // spiral through, from the left
    SCRIPT(137), M(kLeft2, 40), M(kLoopWideAnticlockwise, 2), M(kLeft3, 120), OFF,  // spiral through, from the right
    // stairs across, from the left
    SCRIPT(138), M(kRight2, 20), M(kDown2, 10), M(kRight2, 20), M(kDown2, 10), M(kRight2, 20), M(kDown2, 10), M(kRight2,
        20), M(kDown2, 10), M(kRight2, 200), OFF,
    // stairs across, from the right
    SCRIPT(139), M(kLeft2, 20), M(kDown2, 10), M(kLeft2, 20), M(kDown2, 10), M(kLeft2, 20), M(kDown2, 10), M(kLeft2,
        20), M(kDown2, 10), M(kLeft2, 200), OFF,
    SCRIPT(140), M(kRight2, 50), M(kCurveRightUp, 1), M(kUp3, 120), OFF,  // climb out, from the left
    SCRIPT(141), M(kLeft2, 50), M(kCurveLeftUp, 1), M(kUp3, 120), OFF,  // climb out, from the right
    // wide weave and out, from the left
    SCRIPT(142), M(kDown2, 6), M(kWeaveWide, 7), M(kCurveDownRight, 1), M(kRight3, 120), OFF,
    // wide weave and out, from the right
    SCRIPT(143), M(kDown2, 6), M(kWeaveWideBack, 7), M(kCurveDownLeft, 1), M(kLeft3, 120), OFF,
    SCRIPT(144), M(kDown3, 40), M(kCurveDownRight, 1), M(kRight3, 120), OFF,  // drop and sweep, from the left
    SCRIPT(145), M(kDown3, 40), M(kCurveDownLeft, 1), M(kLeft3, 120), OFF,  // drop and sweep, from the right
    SCRIPT(146), M(kUpRight2, 40), M(kRight3, 100), OFF,  // rise across, from the left
    SCRIPT(147), M(kUpLeft2, 40), M(kLeft3, 100), OFF,  // rise across, from the right
    // feint, from the left
    SCRIPT(148), M(kRight2, 50), M(kStill, 20), M(kLeft2, 15), M(kStill, 10), M(kRight3, 120), OFF,
    // feint, from the right
    SCRIPT(149), M(kLeft2, 50), M(kStill, 20), M(kRight2, 15), M(kStill, 10), M(kLeft3, 120), OFF,
    // zigzag up, from the left
    SCRIPT(150), M(kUpRight2, 20), M(kRight2, 20), M(kUpRight2, 20), M(kRight2, 20), M(kUpRight2, 20), M(kRight2, 200),
        OFF,
    // zigzag up, from the right
    SCRIPT(151), M(kUpLeft2, 20), M(kLeft2, 20), M(kUpLeft2, 20), M(kLeft2, 20), M(kUpLeft2, 20), M(kLeft2, 200), OFF,
    SCRIPT(152), M(kRight2, 30), M(kLoopWideClockwise, 1), M(kWeaveRight, 30), OFF,  // loop and weave, from the left
    SCRIPT(153), M(kLeft2, 30), M(kLoopWideAnticlockwise, 1), M(kWeaveLeft, 30), OFF,  // loop and weave, from the right
    // circle the field, from the left
    SCRIPT(154), M(kRight2, 70), M(kCurveRightDown, 1), M(kDown2, 30), M(kCurveDownLeft, 1), M(kLeft2, 60),
        M(kCurveLeftUp, 1), M(kUp3, 120), OFF,
    // circle the field, from the right
    SCRIPT(155), M(kLeft2, 70), M(kCurveLeftDown, 1), M(kDown2, 30), M(kCurveDownRight, 1), M(kRight2, 60),
        M(kCurveRightUp, 1), M(kUp3, 120), OFF,
    // big sine, from the left
    SCRIPT(156), M(kDownRight2, 12), M(kUpRight2, 12), M(kDownRight2, 12), M(kUpRight2, 12), M(kDownRight2, 12),
        M(kUpRight2, 12), M(kDownRight2, 12), M(kUpRight2, 12), M(kRight2, 200), OFF,
    // big sine, from the right
    SCRIPT(157), M(kDownLeft2, 12), M(kUpLeft2, 12), M(kDownLeft2, 12), M(kUpLeft2, 12), M(kDownLeft2, 12), M(kUpLeft2,
        12), M(kDownLeft2, 12), M(kUpLeft2, 12), M(kLeft2, 200), OFF,
    SCRIPT(158), M(kDownRight1, 60), M(kRight1, 300), OFF,  // slow drift, from the left
    SCRIPT(159), M(kDownLeft1, 60), M(kLeft1, 300), OFF,  // slow drift, from the right
    // dash and stop, from the left
    SCRIPT(160), M(kRight3, 40), M(kStill, 30), M(kRight3, 30), M(kStill, 20), M(kRight3, 120), OFF,
    // dash and stop, from the right
    SCRIPT(161), M(kLeft3, 40), M(kStill, 30), M(kLeft3, 30), M(kStill, 20), M(kLeft3, 120), OFF,
    SCRIPT(162), M(kDown2, 20), M(kLoopWideClockwise, 2), M(kRight3, 120), OFF,  // top spiral and out, from the left
    // top spiral and out, from the right
    SCRIPT(163), M(kDown2, 20), M(kLoopWideAnticlockwise, 2), M(kLeft3, 120), OFF,
    // GET READY's intro lines: each lands at its row of the message box and stays.
    SCRIPT(0), M(kDown2, 80), HOLD,
    SCRIPT(1), M(kRight2, 119), HOLD,
    SCRIPT(2), M(kUp2, 80), M(kUp1, 0), HOLD,
    SCRIPT(3), M(kDown3, 53), HOLD,
    SCRIPT(4), M(kLeft2, 119), HOLD,
    // The pickup banner: in from the right, a pause in the middle, then off to the left.
    SCRIPT(298), M(kLeft2, 111), M(kStill, 50), M(kLeft2, 130), OFF,
    SCRIPT(297), M(kDown1, 100), HOLD,
    // Single stretches of a wander; each hands back to the chooser.
    SCRIPT(300), M(kRight1, 30), JUMP(309),
    SCRIPT(301), M(kLeft1, 30), JUMP(309),
    SCRIPT(302), M(kDown1, 20), JUMP(309),
    SCRIPT(303), M(kUp1, 20), JUMP(309),
    SCRIPT(304), M(kUpRight1, 25), JUMP(309),
    SCRIPT(305), M(kUpLeft1, 25), JUMP(309),
    SCRIPT(306), M(kDownRight1, 25), JUMP(309),
    SCRIPT(307), M(kDownLeft1, 25), JUMP(309),
    SCRIPT(308), M(kStill, 15), JUMP(309),
    SCRIPT(309), PICK(9), ENTRY(300), ENTRY(301), ENTRY(302), ENTRY(303), ENTRY(304), ENTRY(305), ENTRY(306),
        ENTRY(307), ENTRY(308),
};

constexpr int8_t kMoveBegin = -128;
constexpr MotionDelta BEGIN{kMoveBegin, 0};
constexpr MotionDelta kMoveSource[] = {
    BEGIN, {0, 0},    // kStill
    BEGIN, {0, -1},   // kUp1
    BEGIN, {1, -1},   // kUpRight1
    BEGIN, {1, 0},    // kRight1
    BEGIN, {1, 1},    // kDownRight1
    BEGIN, {0, 1},    // kDown1
    BEGIN, {-1, 1},   // kDownLeft1
    BEGIN, {-1, 0},   // kLeft1
    BEGIN, {-1, -1},  // kUpLeft1
    BEGIN, {0, 2},    // kDown2
    BEGIN, {0, 3},    // kDown3
    BEGIN, {2, 0},    // kRight2
    BEGIN, {-2, 0},   // kLeft2
    BEGIN, {0, -3},   // kUp3
    BEGIN, {2, 2},    // kDownRight2
    BEGIN, {-2, 2},   // kDownLeft2
    BEGIN, {2, 0}, {2, 0}, {2, 1}, {2, 1}, {1, 1}, {1, 2}, {1, 2}, {0, 2}, {0, 2},            // kCurveRightDown
    BEGIN, {-2, 0}, {-2, 0}, {-2, 1}, {-2, 1}, {-1, 1}, {-1, 2}, {-1, 2}, {0, 2}, {0, 2},     // kCurveLeftDown
    BEGIN, {0, -2}, {1, -2}, {2, -2}, {2, -1}, {2, 0}, {2, 1}, {2, 2}, {1, 2},                // kLoopClockwise
        {0, 2}, {-1, 2}, {-2, 2}, {-2, 1}, {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2},
    BEGIN, {0, -2}, {-1, -2}, {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-2, 2}, {-1, 2},         // kLoopAnticlockwise
        {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {2, -1}, {2, -2}, {1, -2},
    BEGIN, {1, 2}, {1, 2}, {1, 2}, {-1, 2}, {-1, 2}, {-1, 2},                                 // kWeave
    BEGIN, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 1}, {2, 0}, {2, 0},            // kCurveDownRight
    BEGIN, {0, 2}, {0, 2}, {-1, 2}, {-1, 2}, {-1, 1}, {-2, 1}, {-2, 1}, {-2, 0}, {-2, 0},     // kCurveDownLeft
    BEGIN, {0, -2},   // kUp2
    BEGIN, {2, -2},   // kUpRight2
    BEGIN, {-2, -2},  // kUpLeft2
    BEGIN, {3, 0},    // kRight3
    BEGIN, {-3, 0},   // kLeft3
    BEGIN, {2, 0}, {2, 0}, {2, -1}, {2, -1}, {1, -1}, {1, -2}, {1, -2}, {0, -2}, {0, -2},     // kCurveRightUp
    BEGIN, {-2, 0}, {-2, 0}, {-2, -1}, {-2, -1}, {-1, -1}, {-1, -2}, {-1, -2}, {0, -2}, {0, -2},  // kCurveLeftUp
    BEGIN, {0, 2}, {1, 2}, {2, 2}, {2, 1}, {2, 0}, {2, -1}, {2, -2}, {1, -2}, {0, -2},        // kTurnDownUpRight
    BEGIN, {0, 2}, {-1, 2}, {-2, 2}, {-2, 1}, {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2},  // kTurnDownUpLeft
    BEGIN, {2, 1}, {2, 1}, {2, 1}, {2, -1}, {2, -1}, {2, -1},                                 // kWeaveRight
    BEGIN, {-2, 1}, {-2, 1}, {-2, 1}, {-2, -1}, {-2, -1}, {-2, -1},                           // kWeaveLeft
    BEGIN, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {-2, 2}, {-2, 2}, {-2, 2}, {-2, 2},                // kWeaveWide
    BEGIN, {1, 1}, {2, 1}, {2, 1}, {1, 1}, {-1, 1}, {-2, 1}, {-2, 1}, {-1, 1},                // kSwing
    BEGIN, {-1, 2}, {-1, 2}, {-1, 2}, {1, 2}, {1, 2}, {1, 2},  // kWeaveBack
    BEGIN, {-2, 2}, {-2, 2}, {-2, 2}, {-2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2},  // kWeaveWideBack
    BEGIN, {-1, 1}, {-2, 1}, {-2, 1}, {-1, 1}, {1, 1}, {2, 1}, {2, 1}, {1, 1},  // kSwingBack
    BEGIN, {0, -3}, {1, -3}, {2, -2}, {2, -2}, {3, -1}, {3, 0}, {3, 0}, {3, 1}, {2, 2},       // kLoopWideClockwise
        {2, 2}, {1, 3}, {0, 3}, {0, 3}, {-1, 3}, {-2, 2}, {-2, 2}, {-3, 1}, {-3, 0},
        {-3, 0}, {-3, -1}, {-2, -2}, {-2, -2}, {-1, -3}, {0, -3},
    BEGIN, {0, -3}, {-1, -3}, {-2, -2}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 0}, {-3, 1},        // kLoopWideAnticlockwise
        {-2, 2}, {-2, 2}, {-1, 3}, {0, 3}, {0, 3}, {1, 3}, {2, 2}, {2, 2}, {3, 1}, {3, 0},
        {3, 0}, {3, -1}, {2, -2}, {2, -2}, {1, -3}, {0, -3},
    BEGIN, {1, 3},  // kDownRight3
    BEGIN, {-1, 3},  // kDownLeft3
    BEGIN, {3, 1},  // kSweepRight
    BEGIN, {-3, 1},  // kSweepLeft
    BEGIN, {0, 4},  // kDown4
};

template <typename T, size_t N, typename IsBegin>
constexpr size_t count_begins(const T (&src)[N], IsBegin is_begin) {
  size_t n = 0;
  for (const T& e : src) n += is_begin(e) ? 1 : 0;
  return n;
}
constexpr bool script_begin(const ScriptSource& s) { return s.opcode == kBegin; }
constexpr bool move_begin(const MotionDelta& d) { return d.dx == kMoveBegin; }

constexpr size_t kCommandCount = std::size(kScriptSource) - count_begins(kScriptSource, script_begin);
constexpr size_t kMoveCount = count_begins(kMoveSource, move_begin);
constexpr size_t kDeltaCount = std::size(kMoveSource) - kMoveCount;

struct ScriptTables {
  std::array<MotionSpan, kScriptCount> spans{};
  std::array<MotionCommand, kCommandCount> commands{};
};
constexpr ScriptTables build_scripts() {
  ScriptTables t{};
  size_t out = 0;
  int current = -1;
  for (const ScriptSource& s : kScriptSource) {
    if (s.opcode == kBegin) {
      current = s.a;
      t.spans[current] = {static_cast<uint16_t>(out), 0};
      continue;
    }
    t.commands[out++] = {s.opcode, s.a, s.b};
    t.spans[current].count++;
  }
  return t;
}
struct MoveTables {
  std::array<MotionSpan, kMoveCount> spans{};
  std::array<MotionDelta, kDeltaCount> deltas{};
};
constexpr MoveTables build_moves() {
  MoveTables t{};
  size_t out = 0;
  size_t move = 0;
  for (const MotionDelta& d : kMoveSource) {
    if (d.dx == kMoveBegin) {
      t.spans[move++] = {static_cast<uint16_t>(out), 0};
      continue;
    }
    t.deltas[out++] = d;
    t.spans[move - 1].count++;
  }
  return t;
}
constexpr ScriptTables kScripts = build_scripts();
constexpr MoveTables kMoves = build_moves();
static_assert(kMoves.spans[kUp2].count == 1 && kMoves.deltas[kMoves.spans[kUp2].first].dy == -2);
static_assert(kScripts.spans[kScriptEmpty].count == 0);

// Heading 0..15 (0 up, clockwise) of a delta, -1 for none; index (dx + 6) + 13 (dy + 6).
constexpr int8_t kDirections[13 * 13] = {
    14, 14, 14, 15, 15, 0,  0,  0, 1, 1, 2, 2, 2,  //
    14, 14, 14, 15, 15, 0,  0,  0, 1, 1, 2, 2, 2,  //
    14, 14, 14, 14, 15, 0,  0,  0, 1, 2, 2, 2, 2,  //
    13, 13, 14, 14, 15, 15, 0,  1, 1, 2, 2, 3, 3,  //
    13, 13, 13, 13, 14, 15, 0,  1, 2, 3, 3, 3, 3,  //
    12, 12, 12, 13, 13, 14, 0,  2, 3, 3, 4, 4, 4,  //
    12, 12, 12, 12, 12, 12, -1, 4, 4, 4, 4, 4, 4,  //
    12, 12, 12, 11, 11, 10, 8,  6, 5, 5, 4, 4, 4,  //
    11, 11, 11, 11, 10, 9,  8,  7, 6, 5, 5, 5, 5,  //
    11, 11, 10, 10, 9,  9,  8,  7, 7, 6, 6, 5, 5,  //
    10, 10, 10, 10, 9,  8,  8,  8, 7, 6, 6, 6, 6,  //
    10, 10, 10, 9,  9,  8,  8,  8, 7, 7, 6, 6, 6,  //
    10, 10, 10, 9,  9,  8,  8,  8, 7, 7, 6, 6, 6,  //
};

uint16_t rotate_right16(uint16_t v, int n) {
  n &= 15;
  return static_cast<uint16_t>((v >> n) | (v << ((16 - n) & 15)));
}
uint16_t rotate_left16(uint16_t v, int n) { return rotate_right16(v, 16 - (n & 15)); }

// Plays the delta at the move's position: 0 moved, 1 paused, 4 for a move without deltas.
int play_delta(const MotionTables& t, MotionScript& state, int16_t& x, int16_t& y, uint8_t* frame_out) {
  if (state.move >= t.move_count) return MOTION_GONE;
  const MotionSpan span = t.moves[state.move];
  if (span.count == 0) return MOTION_GONE;
  if (state.position >= span.count) {
    state.repeats--;
    state.position = 0;
  }
  const uint32_t index = uint32_t{span.first} + state.position;
  if (index >= t.delta_count) return MOTION_GONE;
  const MotionDelta d = t.deltas[index];
  state.position++;
  if (d.dx == 0 && d.dy == 0) return MOTION_PAUSED;
  x = static_cast<int16_t>(x + d.dx);
  y = static_cast<int16_t>(y + d.dy);
  if (frame_out) {
    const int8_t f = direction_frame(d.dx, d.dy);
    if (f >= 0) *frame_out = static_cast<uint8_t>(f);
  }
  return MOTION_MOVED;
}

constexpr MotionTables kGameTables{kScripts.spans.data(), kScriptCount,        kScripts.commands.data(),
                                   kCommandCount,        kMoves.spans.data(), kMoveCount,
                                   kMoves.deltas.data(), kDeltaCount};

}  // namespace

const MotionTables& motion_tables() { return kGameTables; }

int8_t direction_frame(int dx, int dy) {
  dx = std::clamp(dx, -6, 6);
  dy = std::clamp(dy, -6, 6);
  return kDirections[(dx + 6) + 13 * (dy + 6)];
}

uint16_t random_second_word(GameRandom& rng, int rotate, bool stir) {
  const uint32_t h = game_random_next(rng);
  const uint16_t r = rotate_right16(static_cast<uint16_t>(rng.mix_b - (h & 0xFFFF)), rotate);
  if (stir) rng.mix_b ^= r;
  return r;
}

uint16_t random_first_word(GameRandom& rng, uint16_t addend) {
  const uint32_t h = game_random_next(rng);
  const uint16_t low = static_cast<uint16_t>(h & 0xFFFF);
  const uint16_t borrow = rng.mix_a < low ? 1 : 0;
  const uint16_t v = rotate_left16(static_cast<uint16_t>(rng.mix_a - low + borrow + addend), 1);
  rng.mix_a ^= v;
  return v;
}

void motion_script_start(MotionScript& state, uint16_t script) { state = MotionScript{script, 0, 0, 0, 0}; }

int motion_script_step_with(const MotionTables& t, MotionScript& state, int16_t& x, int16_t& y,
                            uint8_t* frame_out, GameRandom& rng) {
  if (state.repeats != 0) return play_delta(t, state, x, y, frame_out);
  for (int switches = 0;;) {
    // An empty script (or one out of the table) has nowhere to go.
    if (state.script >= t.script_count || t.scripts[state.script].count == 0) return MOTION_GONE;
    const MotionSpan span = t.scripts[state.script];
    const uint32_t index = std::min<uint32_t>(state.step, span.count - 1u);
    if (span.first + index >= t.command_count) return MOTION_GONE;
    const MotionCommand cmd = t.commands[span.first + index];
    uint16_t next_script = 0;
    switch (cmd.opcode) {
      case MOTION_MOVE:
        state.move = cmd.a;
        state.repeats = static_cast<uint16_t>(cmd.b);
        state.position = 0;
        state.step++;
        return play_delta(t, state, x, y, frame_out);
      case MOTION_HOLD:
        return MOTION_HALTED;
      case MOTION_WRAP:
        y = -20;
        return MOTION_WRAPPED;
      case MOTION_JUMP:
        next_script = cmd.a;
        break;
      case MOTION_PICK: {
        uint32_t offset = 1;
        if (cmd.a != 0) offset += random_second_word(rng) % cmd.a;
        const uint32_t pick = std::min<uint32_t>(index + offset, span.count - 1u);
        next_script = t.commands[span.first + pick].a;
        break;
      }
      case MOTION_RESTART:
        next_script = kScriptRestart;
        break;
      default:  // STOP, OFF, a list entry reached as a command, or an unknown opcode
        return MOTION_GONE;
    }
    if (++switches > kMaxScriptSwitches) return MOTION_GONE;
    motion_script_start(state, next_script);
  }
}

int motion_script_step(MotionScript& state, int16_t& x, int16_t& y, uint8_t* frame_out, GameRandom& rng) {
  return motion_script_step_with(kGameTables, state, x, y, frame_out, rng);
}

int motion_script_step_bounded_with(const MotionTables& t, MotionScript& state, int16_t& x, int16_t& y,
                                    GameRandom& rng, const MotionBounds& bounds) {
  int result = MOTION_MOVED;
  for (int pass = 0; pass < kMaxBoundedPasses; ++pass) {
    result = motion_script_step_with(t, state, x, y, nullptr, rng);
    if (result >= MOTION_HALTED) return result;
    if (bounds.x_min < x && x < bounds.x_max) {
      if (y < bounds.y_limit) return result;
      motion_script_start(state, kScriptClimb);
      continue;
    }
    if (bounds.wrap) {
      if (y <= bounds.wrap_low) y = bounds.wrap_low_to;
      if (y >= bounds.wrap_high) y = bounds.wrap_high_to;
    }
    motion_script_start(state, x <= bounds.x_min ? kScriptTurnRight : kScriptTurnLeft);
  }
  return result;
}

int motion_script_step_bounded(MotionScript& state, int16_t& x, int16_t& y, GameRandom& rng,
                               const MotionBounds& bounds) {
  return motion_script_step_bounded_with(kGameTables, state, x, y, rng, bounds);
}

}  // namespace szorbix

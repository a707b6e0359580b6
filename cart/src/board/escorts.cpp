/*
 * Runs each player's capture beam and the two escort slots it fills. scope_pickup starts the beam
 * for a set number of ticks. While the beam is on, capture_step asks the formation which aliens
 * the beam covers and gives each one to escort_capture, which puts it in a free escort slot as
 * joining or else knocks it away. escorts_step moves joining escorts a pixel per tick to a dock
 * beside the ship, sways docked ones and lets leaving ones fall away. A lost escort becomes a
 * rising burst that escorts_step animates and bursts_step ages, and a single hum counter is shared
 * by both players' beams.
 */
#include "escorts.h"

#include <algorithm>

#include "actors.h"
#include "cash_sucker.h"
#include "collision.h"
#include "formation.h"
#include "game_clock.h"
#include "game_state.h"
#include "pixel_plot.h"
#include "players.h"
#include "qvn.h"
#include "sound.h"
#include "sprite_looks.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int kBeamLines = 12;
constexpr int kBeamRowStep = 3;
constexpr int32_t kBeamTop = 205;  // less the display's ship-line offset
constexpr uint8_t kBeamPeriod = 5;
constexpr uint8_t kBeamColourBase = 143;
constexpr int kBeamFrames = 3;
// Marks an empty escort; escorts_mask and escort_lose use only slots below kEscortBursts, so 255
// never sets a mask bit or starts a burst.
constexpr uint8_t kNoSlot = 255;

// Bit 15 is the leftmost pixel; sections at x - 16, x and x + 16 from the ship's x less 8.
constexpr uint16_t kBeamShape[3][kBeamLines] = {
    {0xFFFF, 0x3FFF, 0x0FFF, 0x03FF, 0x00FF, 0x003F, 0x000F, 0x0003, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x3FFC, 0x0FF0, 0x03C0},
    {0xFFFF, 0xFFFC, 0xFFF0, 0xFFC0, 0xFF00, 0xFC00, 0xF000, 0xC000, 0, 0, 0, 0},
};

// Three 12-colour ramps, one per beam frame: green, red, blue.
constexpr uint16_t kBeamRamps[kBeamFrames][kBeamLines] = {
    {0x030, 0x040, 0x050, 0x161, 0x171, 0x181, 0x292, 0x2B2, 0x3C3, 0x3D3, 0x4E4, 0x5F5},
    {0x300, 0x400, 0x500, 0x610, 0x711, 0x811, 0x922, 0xB22, 0xC33, 0xD33, 0xE44, 0xF55},
    {0x003, 0x004, 0x005, 0x116, 0x117, 0x118, 0x229, 0x22B, 0x33C, 0x33D, 0x44E, 0x55F},
};

constexpr int16_t kHomeOffsets[2] = {-16, 20};
constexpr int32_t kSideOffsets[2] = {-18, 18};
// Docked escorts show kDockedFrame plus this entry, so sway phases 0..3 give frames 16, 17, 18,
// 17.
constexpr uint8_t kSwayFrames[4] = {0, 1, 2, 1};
constexpr uint8_t kDockedFrame = 16;
constexpr uint8_t kBurstFrame = 21;
// A burst starts at rise -14 and bursts_step adds 1 per call. It is shown while rise is below -2,
// which is 12 calls, and is wiped when rise reaches 0, after 14 calls.
constexpr int8_t kBurstRise = -14;
constexpr int8_t kBurstShowsBelow = -2;
constexpr int16_t kEscortGoneBelow = 279;
constexpr uint32_t kActivity = 200;

constexpr uint32_t kHumPeriod = 25;

// Shared by both players' bays and reset only by escort_bay_init, so beam_hum plays once per 25
// calls in total, whichever bay made them.
uint32_t g_hum_calls = 0;

int32_t beam_top() { return kBeamTop - display_offset(); }
// Sections 0, 1 and 2 start at ship_x - 24, ship_x - 8 and ship_x + 8, so the three 16-pixel
// sections span 48 pixels; ship_x 100 gives 76, 92 and 108.
int32_t section_x(int32_t ship_x, int section) { return ship_x - 8 + (section - 1) * 16; }

void empty_escort(Escort& e) {
  e = Escort{};
  // Slot 255 keeps the emptied escort out of escorts_mask and out of the bursts.
  e.slot = kNoSlot;
}

// The frame countdown runs below 0 every second tick and restarts at 1.
bool countdown_wrapped(uint8_t& countdown) {
  // Starting from 2, calls return false, false, true and then alternate false, true, so the first
  // change comes on the third tick and every second tick after.
  if (countdown == 0) {
    countdown = 1;
    return true;
  }
  --countdown;
  return false;
}

bool joining_or_docked(const Escort& e) { return e.state == kEscortJoining || e.state == kEscortDocked; }

}  // namespace

void escort_bay_init(EscortBay& bay) {
  bay = EscortBay{};
  beam_stop(bay);
  for (Escort& e : bay.escorts) empty_escort(e);
  g_hum_calls = 0;
  // A record set up without a bound console (unit tests) leaves the palette alone.
  if (qvn_memory == nullptr) return;
  // Each beam frame owns 12 palette entries, one per line, at 143 + 12 * frame + line, which is 36
  // entries in all. Each 4-bit component is scaled by 17 to span 0..255, so 0xF becomes 255.
  for (int f = 0; f < kBeamFrames; ++f) {
    for (int k = 0; k < kBeamLines; ++k) {
      const uint16_t c = kBeamRamps[f][k];
      qvn_palette_set(uint32_t(kBeamColourBase + kBeamLines * f + k), uint8_t(((c >> 8) & 0xF) * 17),
                      uint8_t(((c >> 4) & 0xF) * 17), uint8_t((c & 0xF) * 17));
    }
  }
}

// A negative duration is clamped to 0, which leaves the beam off.
void beam_start(EscortBay& bay, int32_t ticks) { bay.beam_ticks = std::max(ticks, 0); }

void beam_stop(EscortBay& bay) {
  bay.beam_ticks = 0;
  bay.beam_frame = 0;
  bay.beam_countdown = kBeamPeriod;
}

bool beam_on(const EscortBay& bay) { return bay.beam_ticks > 0; }

void beam_tick(EscortBay& bay) {
  if (bay.beam_ticks <= 0) return;
  --bay.beam_ticks;
  if (bay.beam_countdown > 0) --bay.beam_countdown;
  // The frame advances when the countdown reaches 0, which is every 5 ticks while the beam runs.
  // The colour cycle stops once beam_ticks is 0.
  if (bay.beam_countdown == 0) {
    bay.beam_countdown = kBeamPeriod;
    bay.beam_frame = uint8_t((bay.beam_frame + 1) % kBeamFrames);
  }
}

void beam_hum() {
  if (++g_hum_calls < kHumPeriod) return;
  g_hum_calls = 0;
  start_sound(Sound::beam_hum);
}

void beam_draw(const EscortBay& bay, int32_t ship_x, int sections) {
  const int32_t top = beam_top();
  // The frame index is clamped to the last ramp before it picks the palette entries.
  const int frame = std::min<int>(bay.beam_frame, kBeamFrames - 1);
  for (int s = 0; s < 3; ++s) {
    // sections is a bit mask, bit s for section s, so 7 draws all three.
    if (!(sections & (1 << s))) continue;
    const int32_t x = section_x(ship_x, s);
    for (int k = 0; k < kBeamLines; ++k) {
      const uint16_t bits = kBeamShape[s][k];
      const uint8_t colour = uint8_t(kBeamColourBase + kBeamLines * frame + k);
      for (int b = 0; b < 16; ++b) {
        // Bit 15 is the leftmost column. Lines are kBeamRowStep apart, so the 12 lines cover 34
        // rows down from beam_top.
        if (bits & (0x8000u >> b)) put_pixel(x + b, top + kBeamRowStep * k, colour);
      }
    }
  }
}

void ship_capture_box(CaptureBox& box, const EscortBay&, int32_t ship_x, int32_t ship_y) {
  // The box runs 48 pixels from ship_x - 34 to ship_x + 14 and 43 rows from ship_y - 43 to just
  // above the ship. ship_x is kept for the mask test.
  box = CaptureBox{ship_x - 34, ship_y - 43, ship_x + 14, ship_y - 1, ship_x};
}

// With box tests the capture box decides. With sprite masks the beam's own shape decides: a set beam
// pixel inside the alien's 16 x 16 frame at (x, y).
bool beam_point_test(const CaptureBox& box, int32_t x, int32_t y) {
  if (collision_mode() != 0) return box.x0 <= x && x <= box.x1 && box.y0 <= y && y <= box.y1;
  // In mask mode the beam's rows come from beam_top, not from the ship_y used for the box.
  const int32_t top = beam_top();
  for (int k = 0; k < kBeamLines; ++k) {
    const int32_t row = top + kBeamRowStep * k;
    if (row < y || row > y + 15) continue;
    for (int s = 0; s < 3; ++s) {
      const int32_t sx = section_x(box.ship_x, s);
      // The overlap columns are taken relative to the section. Example: a section at sx 100 and an
      // alien at x 108 give from 8 and to 15, so cover is 0x00FF, the section's right eight
      // columns.
      const int32_t from = std::max(sx, x) - sx, to = std::min(sx + 15, x + 15) - sx;
      if (from > to) continue;
      const uint16_t cover = uint16_t((0xFFFFu >> from) & (0xFFFFu << (15 - to)));
      if (kBeamShape[s][k] & cover) return true;
    }
  }
  return false;
}

// Has the callback shape that formation_collide_ship takes. A null box never covers.
bool beam_covers(const void* box, int16_t x, int16_t y) {
  return box != nullptr && beam_point_test(*static_cast<const CaptureBox*>(box), x, y);
}

int escort_capture(EscortBay& bay, const CapturedAlien& report, int32_t ship_x) {
  // Slot 0 is filled before slot 1. When both are in use it plays the bonk and returns 0, which
  // capture_step treats as a knock-away.
  for (int i = 0; i < 2; ++i) {
    Escort& e = bay.escorts[i];
    if (e.state != kEscortNone) continue;
    e = Escort{};
    e.state = kEscortJoining;
    e.variant = report.variant;
    e.x = report.x;
    e.y = report.y;
    // approach is the horizontal gap still to close. escorts_step moves it one step toward 0 per
    // tick.
    e.approach = int16_t(report.x - ship_x + 2);
    e.home_offset = kHomeOffsets[i];
    e.frame = report.direction_frame;
    e.frame_countdown = 2;
    e.drawn_frame = e.frame;
    e.sway_phase = report.sway_phase;
    e.sway_period = report.sway_period;
    e.sway_countdown = report.sway_countdown;
    e.slot = report.slot;
    return 1;
  }
  start_sound(Sound::bonk);
  return 0;
}

// Only joining and docked escorts are sent away, and the return value is how many were sent.
int escorts_release_all(EscortBay& bay) {
  int n = 0;
  for (Escort& e : bay.escorts) {
    if (!joining_or_docked(e)) continue;
    e.state = kEscortLeaving;
    ++n;
  }
  return n;
}

void escorts_clear(EscortBay& bay) {
  for (Escort& e : bay.escorts) empty_escort(e);
  for (EscortBurst& b : bay.bursts) b = EscortBurst{};
}

void escorts_clear_keep_docked(EscortBay& bay) {
  for (Escort& e : bay.escorts) {
    if (e.state != kEscortDocked) empty_escort(e);
  }
  for (EscortBurst& b : bay.bursts) b = EscortBurst{};
}

void escort_lose(EscortBay& bay, int index) {
  if (index < 0 || index > 1) return;
  Escort& e = bay.escorts[index];
  if (!joining_or_docked(e)) return;
  // The burst reuses the formation slot the escort came from, so an escort from a slot at or above
  // kEscortBursts is lost with no burst.
  if (e.slot < kEscortBursts) {
    EscortBurst& b = bay.bursts[e.slot];
    b = EscortBurst{};
    b.live = 1;
    b.x = e.x;
    b.y = e.y;
    b.rise = kBurstRise;
    b.frame_countdown = 5;
    b.drawn_frame = kBurstFrame;
  }
  if (index == 0) start_sound(Sound::alien_pop);
  empty_escort(e);
}

// Slot 0 wins when both escorts are joining or docked.
int escort_which(const EscortBay& bay) {
  if (joining_or_docked(bay.escorts[0])) return 0;
  if (joining_or_docked(bay.escorts[1])) return 1;
  return -1;
}

bool escort_active(const EscortBay& bay, int index) {
  return index >= 0 && index <= 1 && joining_or_docked(bay.escorts[index]);
}

// Any index other than 0 gives the right-hand offset.
int32_t escort_side_offset(int index) { return kSideOffsets[index == 0 ? 0 : 1]; }

// Sets bit e.slot for every escort in any state except none, and bit i for each live burst.
uint32_t escorts_mask(const EscortBay& bay) {
  uint32_t mask = 0;
  for (const Escort& e : bay.escorts) {
    if (e.state != kEscortNone && e.slot < kEscortBursts) mask |= 1u << e.slot;
  }
  for (int i = 0; i < kEscortBursts; ++i) {
    if (bay.bursts[i].live) mask |= 1u << i;
  }
  return mask;
}

uint32_t escorts_docked_mask(const EscortBay& bay) {
  uint32_t mask = 0;
  for (const Escort& e : bay.escorts) {
    if (e.state == kEscortDocked && e.slot < kEscortBursts) mask |= 1u << e.slot;
  }
  return mask;
}

// Tests shown rather than live, so a burst counts only while escorts_step is showing it.
bool escorts_busy(const EscortBay& bay) {
  for (const Escort& e : bay.escorts) {
    if (e.state != kEscortNone) return true;
  }
  for (const EscortBurst& b : bay.bursts) {
    if (b.shown) return true;
  }
  return false;
}

// Returns 200 while an escort is joining, a leaving escort is still at or above y 279, or a burst
// has not yet climbed past -2.
uint32_t escorts_activity(const EscortBay& bay) {
  for (const Escort& e : bay.escorts) {
    if (e.state == kEscortJoining) return kActivity;
    if (e.state == kEscortLeaving && e.y <= kEscortGoneBelow) return kActivity;
  }
  for (const EscortBurst& b : bay.bursts) {
    if (b.live && b.rise < kBurstShowsBelow) return kActivity;
  }
  return 0;
}

void escort_boxes(const EscortBay& bay, int32_t stage, EscortBoxes& out) {
  out = EscortBoxes{};
  for (int i = 0; i < 2; ++i) {
    const Escort& e = bay.escorts[i];
    out.present[i] = e.state == kEscortDocked ? 1 : 0;
    // The rough box is filled for both slots, even absent ones. present is set only for docked
    // escorts, and the sprite HitBox is filled only when alien_frame_rect succeeds.
    out.x0[i] = int16_t(e.x - 2);
    out.y0[i] = int16_t(e.y - 1);
    out.x1[i] = int16_t(e.x + 14);
    out.y1[i] = int16_t(e.y + 11);
    if (!out.present[i]) continue;
    LookRect r{};
    if (alien_frame_rect(stage_look(stage, e.variant), e.frame, e.x, e.y, r)) {
      out.box[i] = HitBox{r.sheet_x, r.sheet_y, r.dest_x, r.dest_y, r.blit_width, r.height, r.width};
    }
  }
}

void escorts_step(EscortBay& bay, int32_t ship_x, int32_t ship_y, int pal_mode) {
  // Escorts dock 3 pixels below ship_y.
  const int32_t dock_y = ship_y + 3;
  for (Escort& e : bay.escorts) {
    switch (e.state) {
      case kEscortJoining:
        start_sound(Sound::escort_joining);
        if (e.approach != 0) e.approach = int16_t(e.approach + (e.approach > 0 ? -1 : 1));
        // x follows the ship every tick, so once approach reaches 0 the escort sits at ship_x - 26
        // in slot 0 and ship_x + 10 in slot 1.
        e.x = int16_t(ship_x - 10 + e.home_offset + e.approach);
        if (e.y != dock_y) e.y = int16_t(e.y + (e.y < dock_y ? 1 : -1));
        if (countdown_wrapped(e.frame_countdown)) e.frame = uint8_t((e.frame + 1) & 15);
        // Docking needs both approach and y to settle. The frame then restarts at 0 before the
        // sway frames take over.
        if (e.approach == 0 && e.y == dock_y) {
          e.state = kEscortDocked;
          e.frame = 0;
        }
        break;
      case kEscortDocked:
        e.x = int16_t(ship_x - 10 + e.home_offset);
        e.y = int16_t(dock_y);
        // A sway_period of 0 reloads a countdown of 0, so the phase then advances on every tick.
        if (e.sway_countdown > 0) --e.sway_countdown;
        if (e.sway_countdown == 0) {
          e.sway_countdown = e.sway_period;
          e.sway_phase = uint8_t((e.sway_phase + 1) & 3);
        }
        e.frame = uint8_t(kDockedFrame + kSwayFrames[e.sway_phase & 3]);
        break;
      case kEscortLeaving:
        if (countdown_wrapped(e.frame_countdown)) ++e.y;
        e.frame = uint8_t((e.frame + 1) & 15);
        if (e.y > kEscortGoneBelow) empty_escort(e);
        break;
      default:
        break;
    }
    e.drawn_frame = e.frame;
  }
  // Burst frames advance every 4 ticks on PAL and every 5 otherwise.
  const uint8_t period = pal_mode == 1 ? 4 : 5;
  for (EscortBurst& b : bay.bursts) {
    // shown is recomputed here on each call, while rise moves only in bursts_step.
    b.shown = 0;
    if (!b.live || b.rise >= kBurstShowsBelow) continue;
    b.shown = 1;
    b.drawn_frame = uint8_t(kBurstFrame + b.frame);
    if (b.frame_countdown > 0) --b.frame_countdown;
    if (b.frame_countdown == 0) {
      b.frame_countdown = period;
      ++b.frame;
    }
  }
}

void bursts_step(EscortBay& bay) {
  for (EscortBurst& b : bay.bursts) {
    if (!b.live) continue;
    // The burst is wiped when rise reaches 0.
    if (++b.rise >= 0) b = EscortBurst{};
  }
}

void escorts_draw(const EscortBay& bay, int32_t stage) {
  for (const Escort& e : bay.escorts) {
    if (e.state == kEscortNone) continue;
    const int look = stage_look(stage, e.variant);
    if (look >= 0) alien_frame_blit(look, e.drawn_frame, e.x, e.y);
  }
  // Bursts always use the look of variant 0, with the frame clamped to the last alien frame.
  const int look = stage_look(stage, 0);
  if (look < 0) return;
  for (const EscortBurst& b : bay.bursts) {
    if (b.shown) alien_frame_blit(look, std::min<int>(b.drawn_frame, kAlienFrames - 1), b.x, b.y);
  }
}

// ---- The board's use of the bays ----

namespace {

// The size of the caught array, passed to formation_collide_ship as its limit.
constexpr int kMostCaptured = 26;

// A lost escort or a captured alien pays the class of the board's aliens.
void pay_alien(GameState& game, int32_t player) { award_points(game, player, game.formation.kill_class); }

void lose_escort(GameState& game, int32_t player, int index) {
  escort_lose(game.players[player & 1].capture, index);
  pay_alien(game, player);
}

}  // namespace

uint32_t players_escorts_mask(const GameState& game) {
  return escorts_mask(game.players[0].capture) | escorts_mask(game.players[1].capture);
}

uint32_t players_escorts_activity(const GameState& game) {
  uint32_t busy = 0;
  for (int32_t p = 0; p < 2; ++p) {
    if (takes_part(game, p) && game.players[p].in_play) busy |= escorts_activity(game.players[p].capture);
  }
  return busy;
}

void players_guns_step(GameState& game, int32_t first) {
  const int pal_mode = video_standard() == kPal ? 1 : 0;
  for (int32_t p = 0; p < 2; ++p) {
    if (!player_acts(game, p)) continue;
    PlayerRecord& r = game.players[p];
    escorts_step(r.capture, ship_screen_x(r.ship), ship_y(), pal_mode);
  }
  // With first 0, player 0's beam is chosen before player 1's. With first 1 only the player in
  // turn counts. Any other value never hums.
  int32_t humming = -1;
  if (first == 0) {
    humming = beam_on(game.players[0].capture) ? 0 : beam_on(game.players[1].capture) ? 1 : -1;
  } else if (first == 1) {
    const int32_t p = two_at_once(game) ? (game.alternation & 1) : game.current_player;
    humming = beam_on(game.players[p].capture) ? p : -1;
  }
  if (humming >= 0) beam_hum();
}

void escort_shots_step(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player & 1];
  for (int side = 0; side < 2; ++side) {
    if (!escort_active(r.capture, side)) continue;
    // Each player and side has its own toggle, flipped on every call, so each escort tries to fire
    // on every second call.
    uint8_t& toggle = game.hit_mask.alternation[(player & 1) * 2 + side];
    toggle ^= 1;
    if (!toggle) continue;
    const int32_t x = ship_screen_x(r.ship) + escort_side_offset(side);
    if (!fire_escort_shot(r.loadout, game.shot_log.serial_counter, x, ship_y(), side)) {
      // A failed shot from slot 0 ends the loop, so on that call slot 1 neither fires nor flips
      // its toggle.
      if (side == 0) break;
      continue;
    }
    ++r.purse.shots_fired;
    start_sound(r.loadout.fire_sound);
  }
}

bool escorts_meet_hazards(GameState& game, int32_t player, HazardList& hazards, bool rule) {
  // With rule set, collision mode 1 skips the hazard test and no escort is lost.
  if (rule && collision_mode() == 1) return false;
  EscortBoxes boxes{};
  escort_boxes(game.players[player & 1].capture, game.stage, boxes);
  const int32_t hit = hazard_hits_escorts(hazards, boxes);
  if (hit < 0) return false;
  lose_escort(game, player, hit);
  return true;
}

bool escort_takes_hit(GameState& game, int32_t player) {
  // The first joining or docked escort, slot 0 before slot 1, is lost and paid for, and the call
  // reports true.
  const int index = escort_which(game.players[player & 1].capture);
  if (index < 0) return false;
  lose_escort(game, player, index);
  return true;
}

void capture_step(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player & 1];
  if (!beam_on(r.capture)) return;
  CaptureBox box{};
  ship_capture_box(box, r.capture, ship_screen_x(r.ship), ship_y());
  CapturedAlien caught[kMostCaptured];
  const int32_t n = formation_collide_ship(game.formation, beam_covers, &box, caught, kMostCaptured);
  for (int32_t i = 0; i < n; ++i) {
    const CapturedAlien& c = caught[i];
    // Every caught alien pays kill_class, whether it becomes an escort or is knocked away because
    // both slots are full.
    if (!escort_capture(r.capture, c, ship_screen_x(r.ship))) formation_knock_away(game.formation, game.random, c.slot);
    pay_alien(game, player);
    if (c.group_bonus != kNoBonus) {
      award_points(game, player, c.group_bonus);
      crossing_bonus_step(game.crossing_targets, game.random);
    }
  }
}

void players_beams_draw(const GameState& game) {
  for (int32_t p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    // 7 draws all three beam sections.
    if (takes_part(game, p) && player_ship_up(r) && beam_on(r.capture)) beam_draw(r.capture, ship_screen_x(r.ship), 7);
  }
}

void player_escorts_draw(const GameState& game, int32_t player) {
  escorts_draw(game.players[player & 1].capture, game.stage);
}

void scope_pickup(GameState& game, int32_t player) {
  // Both bays reset: beams off, escorts on their way in and bursts gone, docked escorts kept.
  for (PlayerRecord& r : game.players) {
    beam_stop(r.capture);
    escorts_clear_keep_docked(r.capture);
  }
  PlayerRecord& r = game.players[player & 1];
  // Only the collecting player's beam starts, running for purse.multiplier_duration ticks.
  beam_start(r.capture, r.purse.multiplier_duration);
}

}  // namespace szorbix

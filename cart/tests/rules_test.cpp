// Rules of the game seen through the game harness: the music keys a shifted key sends, the sound mode the
// house file keeps under an edition that cannot play it, the bonus capsule's stage, the continue's prize
// for one of each, the SCOPE pickup's bays, a board-ending pickup during the intro lines, and the escorts
// in the players' screen-mask test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "actors.h"
#include "capsule_flow.h"
#include "entry_internal.h"
#include "escorts.h"
#include "fake_formation.h"
#include "formation.h"
#include "hurry_up_squad.h"
#include "game_harness.h"
#include "house_settings.h"
#include "music.h"
#include "phases.h"
#include "pickups.h"
#include "players.h"
#include "prefs.h"
#include "qvn.h"
#include "sound.h"
#include "sound_data.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

namespace fs = std::filesystem;
using szorbix_test::GameHarness;

// The house file once the game's save writer has written it.
std::vector<uint8_t> house_file(GameHarness& h) {
  EXPECT_TRUE(GameHarness::settle_saves());
  std::ifstream in(fs::path(h.console().sandbox()) / "SZORBIX.HOUSE", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void type_key(GameHarness& h, uint8_t key) {
  h.press_key(key);
  h.frame();
  h.release_key(key);
  h.frame();
}

// The title up and taking keys, with the sample pools in place so that sounds are heard.
GameState& title_with_sound(GameHarness& h) {
  auto& files = h.console().host().data_files;
  for (const char* pool : sound_data::kPoolFiles) {
    files[std::string("data/") + pool] = std::vector<uint8_t>(sound_data::kPoolBytes, 1);
  }
  for (const char* wave : sound_data::kWaveFiles) files[std::string("data/") + wave] = std::vector<uint8_t>(64, 1);
  EXPECT_TRUE(save_prefs_file(prefs_defaults()));  // no first-start options in the way
  h.init_quietly();
  for (int f = 0; f < 120; ++f) h.frame();
  EXPECT_EQ(game_state().top_mode, MODE_TITLE);
  return mutable_game_state();
}

// Shift+= arrives as '+' and Shift+8 as '*': the volume keys the GAME CONTROL legend names.
TEST(Rules, PlusAndStarReachTheMusicVolume) {
  GameHarness harness;
  title_with_sound(harness);
  const int volume = sound_live_volume();
  ASSERT_LT(volume, 64);
  type_key(harness, '+');
  EXPECT_EQ(sound_live_volume(), volume + 2);
  EXPECT_EQ(house_file(harness)[11], volume + 2);  // stored as the game stores every music key
  type_key(harness, '*');
  EXPECT_EQ(sound_live_volume(), 0);
  type_key(harness, '*');
  EXPECT_EQ(sound_live_volume(), 64);
}

// A stored MUSIC & EFFECTS plays as MUSIC ONLY under PRESERVATION's two modes; turning the music down
// there keeps the stored mode, while choosing another mode stores it.
TEST(Rules, AStoredSoundModeOutlivesAnEditionThatCannotPlayIt) {
  GameHarness harness;
  house_defaults();
  house_set(kHouseSoundMode, 2);
  save_house_file();
  ASSERT_EQ(house_file(harness)[6], 2);
  szorbix_test::set_launch_args({{"edition", "preservation"}});
  title_with_sound(harness);
  szorbix_test::set_launch_args({});
  ASSERT_EQ(sound_live_mode(), 0);
  type_key(harness, '-');
  const std::vector<uint8_t> after = house_file(harness);
  EXPECT_EQ(after[6], 2);
  EXPECT_EQ(after[11], 30);
  type_key(harness, 'E');  // the next sound mode: EFFECTS ONLY
  EXPECT_EQ(sound_live_mode(), 1);
  EXPECT_EQ(house_file(harness)[6], 1);
}

// Under a level limit of 25 the board number wraps; the capsule's threshold is counted in stages played.
TEST(Rules, TheBonusCapsuleCountsThePlayersStagesNotTheWrappedBoard) {
  GameHarness harness;
  harness.init_quietly();
  GameState& game = mutable_game_state();
  game.players[0].level = 40;
  game.stage = 15;  // stage 40 on a ring of 25
  game.current_player = 0;
  game.players_mode = kOnePlayer;
  game.capsule_flow.state = kFlowWaiting;
  game.capsule_flow.threshold = 30;
  game.capsule_flow.wait = 500;
  game_tick(game, InputFrame{});
  EXPECT_EQ(game.capsule_flow.wait, 0);  // a later stage than its threshold: it comes at once
}

// A continue after one of each: the missiles restart and 250 ticks are added to the multiplier's time.
TEST(Rules, AContinueAfterOneOfEachAddsItsMultiplierTime) {
  GameHarness harness;
  harness.init_quietly();
  PlayerRecord& r = mutable_game_state().players[0];
  player_setup(r, 0, 0, 0);
  set_parts_mode(r.loadout, 1);
  for (uint16_t part : {kPartC, kPartA, kPartB}) add_part_in_sequence(r.loadout, part);
  r.purse.multiplier_duration = 750;
  player_continue(r, 0);
  EXPECT_EQ(r.purse.multiplier_duration, 1000);
  EXPECT_EQ(r.loadout.weapon_kind, 0);
  EXPECT_GT(r.loadout.missile_ticks, 0);
}

// The SCOPE pickup: both bays reset (docked escorts stay, joining ones and bursts go, beams stop), then the
// player's beam runs.
TEST(Rules, TheScopePickupResetsBothBaysAndRefillsThePlayers) {
  GameHarness harness;
  harness.init_quietly();
  GameState& game = mutable_game_state();
  for (PlayerRecord& r : game.players) {
    r.capture.escorts[0].state = kEscortDocked;
    r.capture.escorts[1].state = kEscortJoining;
    r.capture.bursts[0].live = 1;
    beam_start(r.capture, 99);
  }
  game.players[1].purse.multiplier_duration = 321;
  pickup_effect(game, 1, 7);
  for (int p = 0; p < 2; ++p) {
    const EscortBay& bay = game.players[p].capture;
    EXPECT_EQ(bay.escorts[0].state, kEscortDocked) << p;
    EXPECT_EQ(bay.escorts[1].state, 0) << p;
    EXPECT_EQ(bay.bursts[0].live, 0) << p;
  }
  EXPECT_FALSE(beam_on(game.players[0].capture));
  EXPECT_EQ(game.players[1].capture.beam_ticks, 321);
}

// A board-ending pickup (WARP FORWARD) caught while the intro lines fly is taken silently.
TEST(Rules, ABoardEndingPickupDuringTheIntroLinesMakesNoSound) {
  GameHarness harness;
  GameState& game = title_with_sound(harness);
  if (!sound_ready()) load_sample_pools();
  ASSERT_TRUE(sound_ready());
  set_extended_sound_modes(true);
  set_sound_mode(2);
  PlayerRecord& r = game.players[0];
  player_setup(r, 0, 0, 0);
  r.in_play = 1;
  ASSERT_GT(announce_pickup(15, 0, 0).count, 0);
  for (bool intro : {true, false}) {
    SCOPED_TRACE(intro ? "intro lines flying" : "no intro lines");
    stop_all_sounds();
    game.intro_lines.active[1] = intro ? 1 : 0;
    const int32_t event = take_pickup(game, 0, 15, 0, false);
    // What was asked for starts on the PCM channels: their trigger counts move.
    int triggers = 0;
    for (int t = 0; t < 4; ++t) {
      const uint8_t* before = harness.base() + QUARN_PCM_CHANNELS_OFFSET;
      uint8_t counts[4];
      for (int c = 0; c < 4; ++c) counts[c] = before[64 * c + 1];
      effect_tick();
      for (int c = 0; c < 4; ++c) triggers += before[64 * c + 1] != counts[c];
    }
    EXPECT_EQ(triggers > 0, !intro);
    EXPECT_EQ(event, intro ? 0 : int32_t(kEventBoardSkip));
  }
  game.intro_lines.active[1] = 0;
}

// In the screen-mask test the escorts count only below the top band (rows 141 on); the ships count in
// every band.
TEST(Rules, EscortsMeetTheScreenMaskOnlyBelowTheTopBand) {
  GameHarness harness;
  harness.init_quietly();
  GameState& game = mutable_game_state();
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  // Every sheet pixel solid, so whatever is drawn covers its whole frame.
  std::memset(harness.console().sheet(), 1, size_t(QUARN_VRAM_SHEET_SIZE));
  std::memset(harness.console().mask(), 0xFF, size_t(QUARN_VRAM_MASK_SIZE));
  game.players_mode = kOnePlayer;
  game.current_player = 0;
  PlayerRecord& r = game.players[0];
  player_setup(r, 0, 0, 0);
  r.in_play = 1;
  r.ship.alive = 1;
  Escort& e = r.capture.escorts[0];
  e.state = kEscortJoining;
  e.x = 100;
  ScreenHitMask& mask = game.hit_mask;
  mask.valid = 1;
  mask.scene_flags = kSceneEscorts | 1;
  // Solid rows around the escort only, far above the ship.
  auto solid_rows = [&](int32_t from, int32_t to) {
    std::memset(mask.bits, 0, sizeof mask.bits);
    for (int32_t y = from; y <= to; ++y) std::memset(mask.bits + y * 40, 0xFF, 40);
  };
  e.y = 60;
  solid_rows(50, 90);
  EXPECT_FALSE(hit_mask_test(game));  // band 0: the escort is not drawn there
  e.y = 150;
  solid_rows(140, 180);
  EXPECT_TRUE(hit_mask_test(game));  // band 1: it is
}

// The shot pass takes the enemy shots too: one that meets a seeker of the hurry-up squad bursts with it,
// and a shot elsewhere flies on.
TEST(Rules, AnEnemyShotThatMeetsASeekerBurstsWithIt) {
  GameHarness harness;
  harness.init_quietly();
  szorbix_test::install_fake_formation(3);
  GameState& game = mutable_game_state();
  game.players_mode = kOnePlayer;
  game_start(game);
  game.phase = PHASE_PLAYING;
  game.stage = 1;
  actor_kind(kKindFormation).begin_board(game);
  EnemyShot& met = game.formation.shots[0];
  EnemyShot& apart = game.formation.shots[1];
  met = EnemyShot{1, 0, SHOT_HEAVY_BOMB, 100, 100, 0, 0, 0, 7};
  apart = EnemyShot{1, 0, SHOT_HEAVY_BOMB, 200, 100, 0, 0, 0, 8};
  Seeker& seeker = game.squad.seekers[0];
  seeker = Seeker{};
  seeker.state = 1;
  seeker.x = 96.0f;
  seeker.y = 108.0f;
  seeker.heading = 1;
  seeker.steer_countdown = 8;
  seeker.lifetime = 200;
  seeker.serial = 6;
  // Every sheet pixel solid, so the sprite-mask test agrees with the boxes.
  std::memset(harness.console().mask(), 0xFF, size_t(QUARN_VRAM_MASK_SIZE));
  const int32_t fragments = int32_t(game.debris.live_count);
  update_board(game, 1);
  EXPECT_EQ(met.state, 0);
  EXPECT_EQ(seeker.state, 0);
  EXPECT_EQ(apart.state, 1);
  EXPECT_GT(int32_t(game.debris.live_count), fragments);
  szorbix_test::remove_fake_formation();
}

// The continue screen's prize text follows the one combination rule: three C parts give combination 1,
// its weapon, and one of each the missiles and the time.
TEST(Rules, ThePrizeTextNamesTheWeaponOfTheCombination) {
  GameHarness harness;
  harness.init_quietly();
  char text[40];
  format_prize_text(WeaponParts{{2, 2, 2}, 3}, text, sizeof text);
  const std::string expected = std::string(weapon_info(weapon_bit_kind(special_weapon_bit(1))).name) +
                               " + SPEED + 200 CREDITS";
  EXPECT_EQ(std::string(text), expected.substr(0, 36));
  format_prize_text(WeaponParts{{0, 0, 0}, 3}, text, sizeof text);
  EXPECT_EQ(std::string(text).rfind(weapon_info(weapon_bit_kind(special_weapon_bit(0))).name, 0), 0u) << text;
  format_prize_text(WeaponParts{{1, 2, 0}, 3}, text, sizeof text);
  EXPECT_STREQ(text, "1 OF EACH + MISSILES + TIME");
  format_prize_text(WeaponParts{{2, 3, 3}, 1}, text, sizeof text);
  EXPECT_STREQ(text, "1 SPEED + 100 CREDITS");
}

}  // namespace
}  // namespace szorbix

// Soak runs: whole games from the title's FIRE key to the hiscore entry and back to the title, played
// with seeded pseudo-random input for one player or two at once (player two by hand or by the
// autopilot), with bench jumps into the special stages on the way. Every run must end, no phase may
// hold the game for absurdly long, and the same seed must play the same game.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "actors.h"
#include "autopilot.h"
#include "entry_internal.h"
#include "board_runs.h"
#include "game_harness.h"
#include "drops.h"
#include "game_state.h"
#include "guardian.h"
#include "weapons.h"
#include "hiscores.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "qvn.h"
#include "sound.h"
#include "sound_data.h"

namespace szorbix {
namespace {

using szorbix_test::fly;
using szorbix_test::Script;
using szorbix_test::Trigger;

using szorbix_test::GameHarness;

enum BenchAction : int32_t {
  kBenchMaxLoadout = 1,
  kBenchSkipLevel = 2,
  kBenchShop = 3,
  kBenchMeteorStorm = 4,
  kBenchMemoryStation = 5,
  kBenchNextWeapon = 6,
  kBenchWarpMalfunction = 7,
  kBenchCashSucker = 8,
  kBenchCrossingTarget = 9,
  kBenchGuardian = 10,
};

struct SoakConfig {
  const char* seed;
  int32_t players_mode;
  bool autopilot;
  // Bench actions taken in this order, each on the first playing tick after the one before has run out.
  std::vector<int32_t> bench;
  // Boards played shielded before the ships are left to die.
  int32_t shielded_levels;
  // The edition for this launch; none: the house setting.
  const char* edition = nullptr;
  int32_t max_ticks = 120000;
  // Runs on the fresh harness before start-up; then after every game tick.
  std::function<void(GameHarness&)> prepare = {};
  std::function<void(const GameState&, int32_t tick)> after_tick = {};
};

struct SoakResult {
  std::vector<int32_t> trace;  // every change of (top mode, phase), as mode * 100 + phase
  std::vector<int32_t> visited_phases;
  int32_t longest_run = 0;     // the most ticks spent in one phase
  int32_t longest_phase = -1;
  bool game_over = false;
  bool entry = false;
  bool back_at_title = false;
  bool guardian = false;  // a guardian flew
  bool arena = false;     // a warp malfunction led to the beast arena
  int32_t ticks = 0;
  std::vector<uint8_t> state;
};

// The scripted pilot without dodging, shielded on the first boards when the run asks for it.
void fly_soak(GameState& game, Script& script, Trigger& trigger, int32_t player, bool shielded, int32_t& dx,
              uint8_t& held, uint8_t& pressed) {
  if (shielded) add_shield(game.players[player].ship, 2);
  fly(game, script, trigger, player, false, dx, held, pressed);
}


bool shielded_now(const GameState& game, const SoakConfig& config) {
  const int32_t level = two_at_once(game) ? game.shared_stage : game.players[game.current_player].level;
  return level < config.shielded_levels;
}

// How long a phase may hold the game, in ticks, before the run counts it as hung.
int32_t phase_limit(int32_t mode, int32_t phase) {
  if (mode != MODE_GAME) return 6000;
  if (phase == PHASE_PLAYING) return 20000;
  // The storm lasts 180 seconds of play.
  if (phase == PHASE_METEOR_STORM) return 9000 + 4000;
  return 4000;
}

// What a hung phase is waiting for.
std::string snapshot(const GameState& game) {
  std::string s = "player " + std::to_string(game.current_player) + " of mode " +
                  std::to_string(game.players_mode) + ", delay " + std::to_string(game.board_clear_delay) +
                  ", deaths pending " + std::to_string(game.flow.deaths_pending) + ", transition " +
                  std::to_string(game.flow.transition_started) + ", fade " +
                  std::to_string(int(game.palette_fade.active)) + " code " + std::to_string(game.fade_code) +
                  ", stage " + std::to_string(game.stage) + " arena " + std::to_string(game.arena) + " guardian " +
                  std::to_string(game.guardian.active) + std::to_string(game.guardian.alive) + " hp " +
                  std::to_string(game.guardian.hit_points) + " at " + std::to_string(game.guardian.x) + "," +
                  std::to_string(game.guardian.y) + " drops " + std::to_string(drops_any_active(game.drops));
  for (const PlayerRecord& p : game.players) {
    s += "; in play " + std::to_string(p.in_play) + " lives " + std::to_string(p.purse.lives) + " respawn " +
         std::to_string(p.respawn_ticks) + " shots " + std::to_string(p.loadout.live_shots);
  }
  return s;
}

constexpr uint8_t kSpace = 32;

SoakResult soak(const SoakConfig& config) {
  setenv("QUARN_ENTROPY_SEED", config.seed, 1);
  SoakResult result;
  if (config.edition != nullptr) szorbix_test::set_launch_args({{"edition", config.edition}});
  {
    GameHarness harness;
    if (config.prepare) config.prepare(harness);
    harness.init_quietly();
    GameState& game = mutable_game_state();
    game.first_tick = 0;
    game.no_prefs_file = 0;
    game.players_mode = config.players_mode;
    // The built cartridge's own graphics banks, so that every pixel test sees the real art.
    EXPECT_TRUE(szorbix_test::load_built_data());
    Script script{uint32_t(std::strtoul(config.seed, nullptr, 10)) | 1u};
    Trigger triggers[2];
    AutopilotState pilot{};
    autopilot_reset(&pilot);
    pilot.active = config.autopilot ? 1 : 0;

    for (int i = 0; i < 100; ++i) harness.frame(2);
    EXPECT_EQ(game.top_mode, MODE_TITLE);
    // The real FIRE key starts the game, through the curtain wipe.
    harness.press_key(kSpace);
    for (int i = 0; i < 10; ++i) harness.frame(2);
    harness.release_key(kSpace);
    for (int i = 0; i < 900 && game.top_mode == MODE_TITLE; ++i) harness.frame(2);
    EXPECT_EQ(game.top_mode, MODE_GAME);
    EXPECT_EQ(game.players_mode, config.players_mode);

    size_t bench_next = 0;
    int32_t run = 0;
    int32_t last = -1;
    int typed = 0;
    int entry_start = -1;
    int title_since = -1;
    const char* name = "SOAK";
    for (int i = 0; i < config.max_ticks; ++i) {
      const int32_t key = game.top_mode * 100 + game.phase;
      if (key != last) {
        result.trace.push_back(key);
        last = key;
        run = 0;
        if (game.top_mode == MODE_GAME) {
          bool seen = false;
          for (int32_t v : result.visited_phases) seen = seen || v == game.phase;
          if (!seen) result.visited_phases.push_back(game.phase);
        }
      }
      if (++run > result.longest_run) {
        result.longest_run = run;
        result.longest_phase = key;
      }
      if (run > phase_limit(game.top_mode, game.phase)) {
        ADD_FAILURE() << "seed " << config.seed << ": mode " << game.top_mode << " phase " << game.phase
                      << " held the game for " << run << " ticks at tick " << i << "; " << snapshot(game);
        break;
      }

      InputFrame in{};
      if (game.top_mode == MODE_GAME) {
        const bool shielded = shielded_now(game, config);
        fly_soak(game, script, triggers[0], game.current_player, shielded, in.p1_dx, in.p1_fire_held, in.p1_fire_pressed);
        if (config.players_mode == kTwoAtOnce && !pilot.active) {
          fly_soak(game, script, triggers[1], 1, shielded, in.p2_dx, in.p2_fire_held, in.p2_fire_pressed);
        } else if (shielded) {
          add_shield(game.players[1].ship, 2);
        }
        // Now and then a push up or down, which the shop and the station read as their cursor.
        if (script.below(16) == 0) in.p1_dy = script.below(3) - 1;
        if (bench_next < config.bench.size() && game.phase == PHASE_PLAYING && !intro_lines_flying(game) &&
            run > 50) {
          in.bench_action = config.bench[bench_next++];
        }
        result.game_over = result.game_over || game.phase == PHASE_GAME_OVER;
        result.guardian = result.guardian || game.guardian.active;
        result.arena = result.arena || (game.arena && game.phase == PHASE_PLAYING);
        // The autopilot outlives any board; it lets go after the shielded boards so that the game can end.
        if (pilot.active && game.shared_stage > config.shielded_levels) pilot.active = 0;
        autopilot_tick(&pilot, &game, &in);
      } else if (name_entry_active(game)) {
        if (entry_start < 0) entry_start = i;
        result.entry = true;
        if (i - entry_start >= 20 && i % 10 == 0) {
          if (name[typed] != 0) {
            in.typed = uint8_t(name[typed++]);
          } else {
            in.typed = kNameKeyStart;
          }
        }
      } else if (result.game_over && game.top_mode == MODE_TITLE) {
        if (title_since < 0) title_since = i;
        if (i - title_since > 300) {
          result.back_at_title = true;
          result.ticks = i;
          break;
        }
      }
      game_tick(game, in);
      if (config.after_tick) config.after_tick(game, i);
      if (i % 5 == 0) {
        qvn_host_select_framebuffer(uint32_t(i / 5) % 2);
        game_draw(game);
      }
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&game);
    result.state.assign(bytes, bytes + sizeof game);
    harness.shutdown();
  }
  unsetenv("QUARN_ENTROPY_SEED");
  return result;
}

bool visited(const SoakResult& r, int32_t phase) {
  for (int32_t v : r.visited_phases) {
    if (v == phase) return true;
  }
  return false;
}

std::string describe(const SoakResult& r) {
  std::string s = "ticks " + std::to_string(r.ticks) + ", longest phase " + std::to_string(r.longest_phase) +
                  " for " + std::to_string(r.longest_run) + ", trace:";
  for (int32_t t : r.trace) s.append(" ").append(std::to_string(t));
  return s;
}

void expect_whole_game(const SoakConfig& config) {
  const SoakResult a = soak(config);
  EXPECT_TRUE(a.game_over) << describe(a);
  EXPECT_TRUE(a.back_at_title) << describe(a);
  EXPECT_TRUE(visited(a, PHASE_WARP)) << describe(a);
  EXPECT_TRUE(visited(a, PHASE_BOARD_CLEAR)) << describe(a);
  const SoakResult b = soak(config);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_TRUE(a.state == b.state) << "the same seed played two different games";
}

TEST(Soak, OnePlayerPlaysWholeGamesTheSameWayEveryTime) {
  for (const char* seed : {"101", "7331"}) {
    SCOPED_TRACE(seed);
    expect_whole_game({seed, kOnePlayer, false, {}, 5});
  }
}

TEST(Soak, TwoPlayersAtOnceByHand) { expect_whole_game({"4242", kTwoAtOnce, false, {}, 4}); }

TEST(Soak, TwoPlayersAtOnceWithTheAutopilotFlyingPlayerTwo) { expect_whole_game({"99", kTwoAtOnce, true, {}, 3}); }

// The other two editions: the occupancy-grid collisions of PRESERVATION and the rules of RESTORATION.
TEST(Soak, OnePlayerInTheOtherEditions) {
  // PRESERVATION shoots the formation through the occupancy grid: its boards must clear one after another.
  const SoakConfig preservation{"31", kOnePlayer, false, {}, 4, "preservation", 12000};
  const SoakResult a = soak(preservation);
  int32_t cleared = 0;
  for (int32_t t : a.trace) cleared += t == MODE_GAME * 100 + PHASE_BOARD_CLEAR;
  EXPECT_GE(cleared, 3) << describe(a);
  EXPECT_EQ(soak(preservation).trace, a.trace);
  expect_whole_game({"32", kOnePlayer, false, {}, 4, "restoration"});
}

TEST(Soak, TwoPlayersTakingTurns) { expect_whole_game({"555", kTwoTakingTurns, false, {}, 4}); }

// The bench jumps into every special stage in one game; each must run out and give the board back.
void expect_bench_tour(const SoakConfig& config) {
  const SoakResult a = soak(config);
  for (int32_t phase : {PHASE_METEOR_STORM, PHASE_MEMORY_STATION, PHASE_WARP, PHASE_SHOP}) {
    EXPECT_TRUE(visited(a, phase)) << phase << ": " << describe(a);
  }
  EXPECT_TRUE(a.guardian) << describe(a);
  EXPECT_TRUE(a.arena) << describe(a);
  EXPECT_TRUE(a.game_over) << describe(a);
  EXPECT_TRUE(a.back_at_title) << describe(a);
  const SoakResult b = soak(config);
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_TRUE(a.state == b.state) << "the same seed played two different games";
}

const std::vector<int32_t> kTour = {kBenchMeteorStorm, kBenchMemoryStation, kBenchGuardian,
                                    kBenchWarpMalfunction, kBenchShop, kBenchCashSucker,
                                    kBenchCrossingTarget, kBenchMaxLoadout, kBenchNextWeapon,
                                    kBenchSkipLevel, kBenchMeteorStorm, kBenchGuardian};

TEST(Soak, BenchJumpsVisitEverySpecialStageWithOnePlayer) { expect_bench_tour({"8080", kOnePlayer, false, kTour, 6}); }

TEST(Soak, BenchJumpsVisitEverySpecialStageWithTwoAtOnce) { expect_bench_tour({"2020", kTwoAtOnce, true, kTour, 6}); }

// The sound log of a whole game, tick by tick: at every tick where something the player hears changed, the
// four effect channels as their scripts left them, every sound waiting in the start queue or sounding, and
// the head of the PCM channel records the runtime hands the host. A game keeps the hash of its log, so a
// change to any sound the game starts shows; with SZORBIX_SOUND_LOG_DIR set each log is written there too,
// to compare two builds line by line.
class SoundLog {
 public:
  explicit SoundLog(const char* name) : name_(name) {}

  void record(int32_t tick) {
    std::string line;
    char buf[96];
    for (int c = 0; c < kEffectChannels; ++c) {
      const EffectChannel& ch = effect_channel(c);
      std::snprintf(buf, sizeof buf, " c%d:%d/%d/%d/%d/%d/%d/%d/%d/%d/%d/%d/%d", c, ch.state, ch.sound, ch.bank,
                    ch.volume, ch.volume_slide, ch.period, ch.slide, ch.a_value, ch.a_step, ch.b_value, ch.b_step,
                    ch.priority);
      line += buf;
    }
    line += " |";
    for (int id = 0; id < sound_data::kSoundCount; ++id) {
      if (sound_playing(Sound(id))) line.append(" ").append(std::to_string(id));
    }
    line += " |";
    const uint8_t* pcm = qvn_memory + QUARN_PCM_CHANNELS_OFFSET;
    for (int c = 0; c < kEffectChannels; ++c) {
      line += ' ';
      // The sequence byte counts writes; the rest is what the host plays.
      for (uint32_t b = QUARN_PCM_CHANNEL_TRIGGER; b < QUARN_PCM_CHANNEL_RING_WRITE; ++b) {
        std::snprintf(buf, sizeof buf, "%02x", pcm[c * QUARN_PCM_CHANNEL_RECORD_SIZE + b]);
        line += buf;
      }
    }
    if (line == last_) return;
    last_ = line;
    line = std::to_string(tick) + line + "\n";
    for (char ch : line) hash_ = (hash_ ^ uint8_t(ch)) * 1099511628211ull;
    ++lines_;
    if (keep_) text_ += line;
  }

  uint64_t hash() const { return hash_; }
  int64_t lines() const { return lines_; }

  // Writes the log where SZORBIX_SOUND_LOG_DIR says, when it is set.
  void write() const {
    const char* dir = std::getenv("SZORBIX_SOUND_LOG_DIR");
    if (dir == nullptr) return;
    FILE* f = std::fopen((std::string(dir) + "/" + name_ + ".log").c_str(), "w");
    ASSERT_NE(f, nullptr) << dir;
    std::fwrite(text_.data(), 1, text_.size(), f);
    std::fclose(f);
  }

 private:
  std::string name_;
  std::string last_;
  uint64_t hash_ = 1469598103934665603ull;
  int64_t lines_ = 0;
  bool keep_ = std::getenv("SZORBIX_SOUND_LOG_DIR") != nullptr;
  std::string text_;
};

struct SoundGame {
  const char* name;
  SoakConfig config;
  const char* edition;
  uint64_t hash;  // of the log as recorded; a change of the game's play changes it as well
};

// Plays the game with the effects on (the built sample pools, sound mode EFFECTS ONLY, which every edition has)
// and checks the hash of its sound log.
void expect_sound_log(SoundGame game) {
  SoundLog log(game.name);
  game.config.prepare = [&](GameHarness& harness) {
    szorbix_test::set_launch_args({{"edition", game.edition}, {"sound", "effects"}});
    szorbix_test::serve_built_sound_pools(harness);
  };
  bool ready = false;
  game.config.after_tick = [&](const GameState&, int32_t tick) {
    ready = ready || (sound_ready() && effect_channel_mask() == 0xF);
    log.record(tick);
  };
  const SoakResult result = soak(game.config);
  EXPECT_TRUE(ready) << "the effects never sounded";
  EXPECT_TRUE(result.game_over) << describe(result);
  log.write();
  EXPECT_EQ(log.hash(), game.hash) << std::hex << "0x" << log.hash() << std::dec << " (" << log.lines()
                                   << " lines): the game's sounds changed; SZORBIX_SOUND_LOG_DIR keeps the log "
                                      "of each build to compare them tick by tick";
}

// Whole games in all three editions, one player and two (at once, and taking turns), through the shop, warps
// (the arena too), storms, the station, the guardian, the cash sucker and the mother ships to GAME OVER.
TEST(SoakSounds, EveryGameSoundIsStartedAsBefore) {
  const SoundGame games[] = {
      {"one_player_tour", {"8080", kOnePlayer, false, kTour, 6}, "enhanced", 0x49d3b8aa399e24be},
      {"two_at_once_tour", {"2020", kTwoAtOnce, true, kTour, 6}, "restoration", 0xe84bd80af9e61fab},
      {"two_taking_turns", {"555", kTwoTakingTurns, false, {kBenchShop, kBenchMemoryStation}, 4}, "preservation",
       0xc2b891f55b009282},
      {"one_player_long", {"101", kOnePlayer, false, {}, 10}, "restoration", 0x9070fb344d493ff3},
  };
  for (const SoundGame& game : games) {
    SCOPED_TRACE(game.name);
    expect_sound_log(game);
  }
}

// Taking turns, a player who dies in the warped arena hands the turn on, and the arena ends with his turn:
// the next player's board is not marked arena, and from then on no beast bolt or hit on an ordinary board
// starts the arena's 75 or 76, in the next player's turns or his own.
TEST(SoakSounds, TheArenasSoundsEndWhenADeathPassesTheTurn) {
  // Seeds whose player one dies in the arena, passing the turn to player two.
  for (const char* seed : {"3", "9"}) {
    SCOPED_TRACE(seed);
    SoakConfig config{seed, kTwoTakingTurns, false, {}, 4};
    config.prepare = [](GameHarness& harness) {
      szorbix_test::set_launch_args({{"sound", "effects"}});
      szorbix_test::serve_built_sound_pools(harness);
    };
    int32_t arena_player = -1;  // the player on an arena board in the last tick
    int turns_passed = 0;       // ticks in which the turn passed from a player in the arena
    int marked = 0;             // of those, ticks whose new player's board was still marked arena
    int started = 0;            // 75 or 76 started on an ordinary board
    bool sounding[2] = {};
    config.after_tick = [&](const GameState& game, int32_t) {
      if (arena_player >= 0 && game.current_player != arena_player) {
        ++turns_passed;
        marked += game.arena;
      }
      arena_player = game.top_mode == MODE_GAME && game.arena ? game.current_player : -1;
      const bool ordinary = game.top_mode == MODE_GAME && !game.arena &&
                            (game.phase == PHASE_PLAYING || game.phase == PHASE_DYING ||
                             game.phase == PHASE_BOARD_CLEAR);
      const Sound arena_sounds[2] = {Sound::warped_bolt, Sound::warped_hit};
      for (int i = 0; i < 2; ++i) {
        const bool now = sound_playing(arena_sounds[i]);
        if (ordinary && now && !sounding[i]) ++started;
        sounding[i] = now;
      }
    };
    const SoakResult result = soak(config);
    EXPECT_TRUE(result.game_over) << describe(result);
    EXPECT_GT(turns_passed, 0) << "no death in the arena passed the turn; " << describe(result);
    EXPECT_EQ(marked, 0) << "the next player took over a board still marked arena";
    EXPECT_EQ(started, 0);
  }
}

// The whole game through the host driver only: keys pressed and let go at random for both players on
// a workstation, where Ctrl+I hands player two to the autopilot for a while and gives him back.
struct KeysResult {
  std::vector<int32_t> trace;
  bool game_over = false;
  bool back_at_title = false;
  std::vector<uint8_t> pages;
};

KeysResult keys_only(const char* seed) {
  setenv("QUARN_ENTROPY_SEED", seed, 1);
  KeysResult result;
  testing::internal::CaptureStdout();  // the autopilot's ON and OFF lines
  {
    GameHarness harness;
    harness.console().system().workstation = 1;
    harness.init();
    GameState& game = mutable_game_state();
    game.first_tick = 0;
    game.no_prefs_file = 0;
    game.players_mode = kTwoAtOnce;
    EXPECT_TRUE(szorbix_test::load_built_data());
    Script script{uint32_t(std::strtoul(seed, nullptr, 10)) | 1u};
    constexpr uint8_t kKeys[] = {130, 131, 32, 'J', 'L', 'K'};
    constexpr uint8_t kCtrl = 134;
    constexpr uint8_t kEnter = 10;
    bool down[256] = {};
    for (int i = 0; i < 50; ++i) harness.frame(2);
    harness.press_key(kSpace);
    for (int i = 0; i < 10; ++i) harness.frame(2);
    harness.release_key(kSpace);
    for (int i = 0; i < 900 && game.top_mode == MODE_TITLE; ++i) harness.frame(2);
    EXPECT_EQ(game.top_mode, MODE_GAME);
    int32_t last = -1, run = 0, title_since = -1;
    for (int f = 0; f < 40000; ++f) {
      const int32_t key = game.top_mode * 100 + game.phase;
      if (key != last) {
        result.trace.push_back(key);
        last = key;
        run = 0;
      }
      if (++run > 12000) {
        ADD_FAILURE() << "seed " << seed << ": mode " << game.top_mode << " phase " << game.phase
                      << " held the game for " << run << " frames; " << snapshot(game);
        break;
      }
      result.game_over = result.game_over || (game.top_mode == MODE_GAME && game.phase == PHASE_GAME_OVER);
      if (game.top_mode == MODE_GAME) {
        for (uint8_t k : kKeys) {
          if (script.below(12) != 0) continue;
          down[k] = !down[k];
          down[k] ? harness.press_key(k) : harness.release_key(k);
        }
        // Ctrl+I now and then: the autopilot takes player two, or gives him back.
        if (script.below(700) == 0) {
          harness.press_key(kCtrl);
          harness.press_key('I');
          harness.frame(2);
          harness.release_key('I');
          harness.release_key(kCtrl);
        }
      } else if (name_entry_active(game)) {
        // The player lets go of the stick and presses Enter, which types its line end as the host's does.
        for (uint8_t k : kKeys) {
          if (down[k]) harness.release_key(k);
          down[k] = false;
        }
        if (f % 40 == 0) {
          harness.press_key(kEnter);
          harness.put_text(kEnter);
        }
        if (f % 40 == 4) harness.release_key(kEnter);
      } else if (result.game_over) {
        if (title_since < 0) title_since = f;
        if (f - title_since > 300) {
          result.back_at_title = true;
          break;
        }
      }
      harness.frame(2);
    }
    result.pages = harness.pages();
    harness.shutdown();
  }
  testing::internal::GetCapturedStdout();
  unsetenv("QUARN_ENTROPY_SEED");
  return result;
}

TEST(Soak, KeysOnlyThroughTheHostDriverWithTheAutopilotSwitchedOnAndOff) {
  const KeysResult a = keys_only("1234");
  EXPECT_TRUE(a.game_over);
  EXPECT_TRUE(a.back_at_title);
  const KeysResult b = keys_only("1234");
  EXPECT_EQ(a.trace, b.trace);
  EXPECT_TRUE(a.pages == b.pages);
}

}  // namespace
}  // namespace szorbix

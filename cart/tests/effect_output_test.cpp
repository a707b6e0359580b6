// The game's effects as the player hears them: the effect scripts run on the built sample pools and the
// real audio engine renders the PCM channels they write. Every kind of kill is heard, and the reward
// dings sit a little under the single shot by the loudness a listener perceives (ITU-R BS.1770).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cash_sucker.h"
#include "collision.h"
#include "formation.h"
#include "game_harness.h"
#include "guardian.h"
#include "hurry_up_squad.h"
#include "meteor_storm.h"
#include "motion_script.h"
#include "playfield_params.h"
#include "quarn/audio/engine.h"
#include "sound.h"
#include "sound_data.h"
#include "stage_table.h"

namespace szorbix {
namespace {

namespace sd = sound_data;
namespace audio = quarn::audio;

constexpr float kRate = 48000.0f;
constexpr size_t kTickFrames = 960;  // one game tick at 50 Hz
constexpr int kSingleShot = 1;

std::vector<uint8_t> read_built(const std::string& name) {
  const char* dir = std::getenv("QUARN_CART_DATA");
  if (dir == nullptr) dir = SZORBIX_CART_DATA_DIR;  // the binary started by hand
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// K-weighting of ITU-R BS.1770 at 48 kHz: the high shelf, then the high pass.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};
struct KWeighting {
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
  Biquad high_pass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  double step(double x) { return high_pass.step(shelf.step(x)); }
};

// The loudest 400 ms of a stereo render in LUFS: a window slid sample by sample over the K-weighted
// channels, each channel weighted 1.
double loudest_400ms(const std::vector<float>& stereo) {
  const size_t window = size_t(kRate * 0.4f);
  KWeighting left, right;
  std::vector<double> power(stereo.size() / 2);
  for (size_t i = 0; i < power.size(); ++i) {
    const double l = left.step(stereo[2 * i]);
    const double r = right.step(stereo[2 * i + 1]);
    power[i] = l * l + r * r;
  }
  double sum = 0, best = 0;
  for (size_t i = 0; i < power.size(); ++i) {
    sum += power[i];
    if (i >= window) sum -= power[i - window];
    best = std::max(best, sum / double(window));
  }
  return best > 0 ? -0.691 + 10.0 * std::log10(best) : -200.0;
}

class EffectOutput : public testing::Test {
 protected:
  void SetUp() override {
    auto& files = h_.console().host().data_files;
    for (const char* pool : sd::kPoolFiles) files[std::string("data/") + pool] = read_built(pool);
    for (const char* wave : sd::kWaveFiles) files[std::string("data/") + wave] = read_built(wave);
    ASSERT_EQ(files[std::string("data/") + sd::kPoolFiles[0]].size(), sd::kPoolBytes)
        << "the built sample pool (QUARN_CART_DATA)";
    h_.init_quietly();
    set_collision_mode(1);  // box tests decide, so no sheet is needed
    set_effect_channel_mask(0xF);
    engine_ = audio::audio_engine_new(h_.base(), 2, kRate);
  }
  void TearDown() override { set_collision_mode(0); }

  // One game tick: the effect scripts, then the engine renders the tick's frames, which are returned.
  std::vector<float> tick() {
    effect_tick();
    std::vector<float> out(kTickFrames * 2);
    audio::audio_callback_f32(*engine_.state, out.data(), out.size(), audio::CallbackGains{});
    return out;
  }
  // `n` ticks of output, in order.
  std::vector<float> listen(int n) {
    std::vector<float> all;
    for (int i = 0; i < n; ++i) {
      const std::vector<float> t = tick();
      all.insert(all.end(), t.begin(), t.end());
    }
    return all;
  }

  szorbix_test::GameHarness h_;
  audio::AudioEngineParts engine_;
  GameRandom rng_{0x5EED, 6132, 16993};
};

float peak(const std::vector<float>& v) {
  float p = 0;
  for (float s : v) p = std::max(p, std::fabs(s));
  return p;
}

// Each kind of kill, made by the kind's own hit test with a deadly shot.
struct KillRow {
  const char* kind;
  int sound;  // the blast's sound id
  std::function<void(GameRandom&)> kill;
};

HitBox shot_box(int x, int y) { return HitBox{0, 0, x, y, 16, 6, 2}; }

void kill_alien(GameRandom& rng) {
  static const Placement placement[1] = {{1, 0, 0}};
  StageRow row{};
  row.placements = placement;
  row.count = 1;
  row.board_type = kBoardNormal;
  for (int g = 0; g < kGroupCount; ++g) row.group_kinds[g] = g < 1 ? 0 : -1;
  auto f = std::make_unique<Formation>();
  uint64_t serial = 0;
  f->serial = &serial;
  formation_build(*f, rng, &row, 1, 1, 1, 0, 0, 0);
  FormationSlot& s = f->slots[0];
  s.state = ALIEN_IN_FORMATION;
  s.variant = 0;
  s.hit_points = 0;
  s.x = 100;
  s.y = 100;
  KillReport report{};
  ASSERT_EQ(formation_hit_test(*f, rng, shot_box(104, 104), 1, -2, 0, report), 2);
}

void kill_beast(GameRandom& rng) {
  auto f = std::make_unique<Formation>();
  f->beasts_count = 1;
  f->beast_height = 16;
  FormationBeast& b = f->beasts[0];
  b.live = 1;
  b.x = 100;
  b.y = 100;
  b.owner = 0;
  KillReport report{};
  ASSERT_EQ(formation_hit_test(*f, rng, shot_box(110, 104), 1, -2, 0, report), 2);
  ASSERT_EQ(report.beast, 1);
}

void kill_sucker(GameRandom& rng) {
  CashSucker s{};
  ASSERT_TRUE(sucker_summon(s, rng, kBoardNormal));
  s.x = 100;
  s.y = 50;
  int16_t x = 0, y = 0;
  ASSERT_EQ(sucker_hit_test(s, shot_box(120, 60), 10000, -1, x, y), 2);
}

void kill_squad_member(GameRandom&, uint8_t kind) {
  auto q = std::make_unique<HurryUpSquad>();
  squad_init(*q);
  SquadMember& m = q->members[5];
  m = SquadMember{};
  m.live = 1;
  m.kind = kind;
  m.x = 100;
  m.y = 30;
  m.dx = -2;
  m.hit_points = 0;
  SquadKill kill{};
  ASSERT_EQ(squad_hit_test(*q, shot_box(110, 35), 1, -2, kill), 2);
}

void kill_mother_ship(GameRandom& rng) {
  auto c = std::make_unique<CrossingTargets>();
  crossing_init(*c, false);
  c->others_mask = 1;
  ASSERT_TRUE(crossing_launch(*c, rng));
  CrossingShip& ship = c->ships[1];
  ship.x = 100;
  ship.y = 60;
  int16_t x = 0, y = 0;
  ASSERT_EQ(crossing_hit_test(*c, shot_box(110, 62), 351, -1, x, y), 2);
}

void kill_guardian(GameRandom& rng) {
  Guardian g;
  guardian_init(g);
  guardian_start(g, rng, 25, 200, 1, 150, 0);
  g.x = 94;
  g.y = 100;
  motion_script_start(g.motion, kScriptEmpty);
  g.hit_points = 0;
  GuardianShot shot{};
  shot.box = HitBox{48, 0, 150, 120, 16, 6, 2};
  shot.x = 150;
  shot.y = 120;
  shot.width = 2;
  shot.damage = 1;
  GuardianHitResult result;
  ASSERT_TRUE(guardian_hit_test(result, g, shot));
  ASSERT_EQ(result.destroyed, 1);
}

// In the meteor storm the rocks are what kills: the ship that meets one breaks up.
void crash_into_rock(GameRandom& rng) {
  MeteorStorm storm{};
  meteor_storm_open(storm, rng, 1, false, 3, 0);
  Meteor& m = storm.meteors[0];
  m = Meteor{};
  m.active = 1;
  m.x = 150 << 16;
  m.y = (240 + 50) << 16;
  int16_t hit_state = -1;
  ASSERT_NE(storm_hit_test(storm, 0, hit_state, true, 160, 240, 0).flags, 0);
  storm_close(storm);
}

TEST_F(EffectOutput, EveryKindOfKillIsHeard) {
  const KillRow rows[] = {
      {"alien", 8, kill_alien},
      {"beast", 0, kill_beast},
      {"cash sucker", 0, kill_sucker},
      {"big squad member", 0, [](GameRandom& r) { kill_squad_member(r, SQUAD_BIG); }},
      {"straight squad member", 0, [](GameRandom& r) { kill_squad_member(r, SQUAD_STRAIGHT); }},
      {"mother ship", 0, kill_mother_ship},
      {"guardian", 21, kill_guardian},
      {"rock in the storm", 31, crash_into_rock},
  };
  for (const KillRow& row : rows) {
    SCOPED_TRACE(row.kind);
    stop_all_sounds();
    listen(25);  // the engine's stop fade runs out
    EXPECT_EQ(peak(listen(5)), 0.0f) << "silence before the kill";
    row.kill(rng_);
    if (HasFatalFailure()) return;
    // The blast takes an effect channel and the engine plays it.
    bool on_channel = false;
    std::vector<float> heard;
    for (int t = 0; t < 25; ++t) {
      const std::vector<float> out = tick();
      heard.insert(heard.end(), out.begin(), out.end());
      for (int c = 0; c < kEffectChannels; ++c) {
        on_channel |= effect_channel(c).state != 0 && effect_channel(c).sound == resolve_sound(row.sound);
      }
    }
    EXPECT_TRUE(on_channel);
    EXPECT_GT(peak(heard), 0.05f);
  }
}

// Every reward ding plays at least 1 dB and at most 6 dB under the single shot, each by its loudest
// 400 ms of K-weighted engine output, in every voice pack.
TEST_F(EffectOutput, RewardDingsSitUnderTheSingleShot) {
  struct Ding {
    const char* name;
    int sound;
  };
  const Ding dings[] = {{"coin", 65},          {"points", 47},  {"points bonus", 16}, {"storm points", 44},
                        {"kaching", 42},       {"reward", 10},  {"bonus chime", 108}};
  auto loudness = [this](int id) {
    stop_all_sounds();
    listen(25);  // the engine's stop fade runs out
    start_sound(Sound(id), SoundStart::now);
    return loudest_400ms(listen(150));
  };
  for (int pack = 0; pack < voice_pack_count(extended_sound_modes()); ++pack) {
    set_voice_pack(pack);
    const double shot = loudness(kSingleShot);
    ASSERT_GT(shot, -60.0) << "pack " << pack;
    for (const Ding& d : dings) {
      const double under = shot - loudness(d.sound);
      EXPECT_GE(under, 1.0) << d.name << ", pack " << pack;
      EXPECT_LE(under, 6.0) << d.name << ", pack " << pack;
      std::printf("pack %d %-13s %5.2f dB under the shot\n", pack, d.name, under);
    }
  }
}

}  // namespace
}  // namespace szorbix

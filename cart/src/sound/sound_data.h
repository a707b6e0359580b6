// The game's sound records and the layout of its sample pools: constant data shared by the game and the
// sample synthesiser that writes the pool files, so the slices the game plays and the sounds in the
// files cannot drift apart. Plain constexpr data, no runtime calls.
//
// Every pool holds the same pieces at the same places: the sound effects (the same in every pool) and
// the spoken lines, each pool in its own voice (pool 0 FEMALE, 1 MALE, 2 BRANN). The pieces are made
// from the readable sources in cart/assets/sounds/.
#pragma once

#include <array>
#include <cstdint>

namespace szorbix::sound_data {

inline constexpr int kSoundCount = 130;
inline constexpr int kBankCount = 3;
inline constexpr int32_t kPaulaClock = 3546895;
inline constexpr uint32_t kPoolRate = 11025;  // what the pools were made for; the period sets the real rate
inline constexpr int kWaveFrames = 64;        // a synthesised sound loops one 64-sample waveform
// The period that plays a piece at the pools' own rate (3546895 / 322 = 11015 Hz).
inline constexpr int16_t kNaturalPeriod = 322;
// The largest sample pool the cartridge provides for (its biggest pool entry), in bytes.
inline constexpr uint32_t kPoolSlotBytes = 453396;

// Record flags.
inline constexpr uint8_t kSynth = 0x01;
inline constexpr uint8_t kPeriodBounces = 0x02;
inline constexpr uint8_t kOscABounces = 0x04;
inline constexpr uint8_t kOscBBounces = 0x08;
inline constexpr uint8_t kOscAToSlide = 0x10;
inline constexpr uint8_t kOscBToStep = 0x20;

struct SoundRecord {
  uint8_t flags;
  int16_t period;
  int16_t period_bound;
  int16_t slide;  // period slide (synthesised) or duration in script ticks (slice)
  int16_t a_start;
  int16_t a_bound;
  int16_t a_step;
  int16_t b_start;
  int16_t b_bound;
  int16_t b_step;
  int16_t priority;
  int16_t volume;
  int16_t volume_slide;
  uint8_t follow;  // follow-up sound + 1, 0 none
  uint8_t source;  // 0 own file, else a slice of the bank's pool
  int32_t offset;  // slice start in bytes
  uint16_t words;  // slice length in 16-bit words
  const char* file;
  uint8_t present;
};

// The pieces of every sample pool, in pool order, with their lengths in 16-bit words (two samples each).
// Effects first (their recipes are cart/assets/sounds/effects.txt), then the spoken lines (their words
// are cart/assets/sounds/voice_lines.txt; a line's slot fits its longest voice).
#define SZORBIX_SOUND_CLIPS(X)                                                                                      \
  X(ShotSingle, 700) X(ShotDouble, 800) X(ShotTriple, 950) X(ShotFlame, 1300) X(PlasmaBlast, 2000)                  \
  X(AlienShot, 600) X(BeastBolt, 900) X(AlienHit, 350) X(BeastHit, 900) X(AlienPop, 1500) X(Explosion, 3300)        \
  X(BigExplosion, 5500) X(FormationChirp, 450) X(Bonk, 1100) X(Join, 500) X(Clank, 1300) X(Pickup, 1700)            \
  X(Reward, 1400) X(PointsBonus, 1800) X(Kaching, 2200) X(Points, 1200) X(Coin, 1400) X(StormPoints, 1500)          \
  X(Cursor, 250) X(ClockTick, 250) X(SecondBeep, 600) X(RankUp, 1500) X(TimeOut, 2800) X(WarpWhoosh, 3000)          \
  X(WarpedBolt, 1000) X(WarpedHit, 1000) X(RockCrack, 1200) X(RockCrumble, 1800) X(RockSmall, 1500)                 \
  X(RockMedium, 1800) X(RockBig, 2200) X(Launch, 3300) X(BonusChime, 1800) X(Fanfare, 4400) X(GameOver, 5500)       \
  X(GameOverBass, 5500) X(BonusA, 3300) X(BonusB, 3300) X(BoardStart, 2800)                                         \
  X(SayGetReady, 4300) X(SaySucker, 2850) X(SaySuperShot, 4900) X(SaySingleShot, 4900)                              \
  X(SayDoubleShot, 4500) X(SayExtraBullet, 5350) X(SayExtraSpeed, 5150) X(SayScoop, 3050)                           \
  X(SayExtraTime, 4850) X(SayShield, 3150) X(SayTripleShot, 4650) X(SayExtraLife, 5000) X(SayFantastic, 5300)       \
  X(SayShipArmour, 4300) X(SayWarning, 3000) X(SayIncoming, 3650) X(SayMissiles, 3600) X(SayExtraDamage, 5200)      \
  X(SayQuadrupleShot, 5850) X(SayE, 1800) X(SayX, 3100) X(SayT, 2300) X(SayR, 2000) X(SayA, 1300)                   \
  X(SayAutoFire, 4900) X(SayMultiplier, 4400) X(SayMirrorMode, 4600) X(SayNewHighScore, 6000)                       \
  X(SayPromotion, 3900) X(SayExtraContinue, 5650) X(SayDrunkMode, 4450) X(SaySpecialWeapon, 5500)                   \
  X(SayUltimateWeapon, 5450)

#define SZORBIX_CLIP_ENUM(name, words) kClip##name,
enum Clip : uint8_t { SZORBIX_SOUND_CLIPS(SZORBIX_CLIP_ENUM) kClipCount };
#undef SZORBIX_CLIP_ENUM
#define SZORBIX_CLIP_WORDS(name, words) words,
inline constexpr uint16_t kClipWords[kClipCount] = {SZORBIX_SOUND_CLIPS(SZORBIX_CLIP_WORDS)};
#undef SZORBIX_CLIP_WORDS
#define SZORBIX_CLIP_NAME(name, words) #name,
inline constexpr const char* kClipNames[kClipCount] = {SZORBIX_SOUND_CLIPS(SZORBIX_CLIP_NAME)};
#undef SZORBIX_CLIP_NAME

// The spoken lines are the pieces from this one on.
inline constexpr int kFirstSpokenClip = kClipSayGetReady;
constexpr bool is_spoken(int clip) { return clip >= kFirstSpokenClip && clip < kClipCount; }

constexpr int32_t clip_offset(int clip) {
  int32_t at = 0;
  for (int c = 0; c < clip; ++c) at += int32_t(kClipWords[c]) * 2;
  return at;
}
inline constexpr uint32_t kPoolBytes = uint32_t(clip_offset(kClipCount));
static_assert(kPoolBytes <= kPoolSlotBytes, "the sample pools outgrow their slot");

inline constexpr const char* kPoolFiles[kBankCount] = {"pcm/sample_pool.s8.pcm", "pcm/sfx_big_res/sample_pool.s8.pcm",
                                                       "pcm/voice_brann/sample_pool.s8.pcm"};

// The waveforms of the synthesised sounds, one own file each.
enum Wave : uint8_t { kWaveSquare, kWaveSaw, kWaveTriangle, kWaveSine, kWaveGrit, kWaveCount };
inline constexpr const char* kWaveFiles[kWaveCount] = {"pcm/synth_000.s8.8867.pcm", "pcm/synth_001.s8.8867.pcm",
                                                       "pcm/synth_002.s8.8867.pcm", "pcm/synth_003.s8.8867.pcm",
                                                       "pcm/synth_004.s8.8867.pcm"};

// Availability masks of the three banks: every pool holds every spoken line, so each bank offers them all
// (bits 0..32 are the spoken lines; the others are kept as the banks always had them).
constexpr uint64_t bits(int from, int to) {
  uint64_t m = 0;
  for (int b = from; b <= to; ++b) m |= uint64_t{1} << b;
  return m;
}
inline constexpr uint64_t kBankMasks[kBankCount] = {bits(0, 34), bits(0, 34), bits(0, 51)};

// A slice of the pool at its period lasts about this many script ticks (25 a second).
constexpr int16_t slice_ticks(int clip, int period) {
  const int64_t frames = int64_t(kClipWords[clip]) * 2;
  return int16_t(frames * period * 25 / kPaulaClock + 1);
}

constexpr SoundRecord slice(int clip, int16_t period, int16_t slide, int16_t priority, int16_t volume,
                            int16_t volume_slide = 0, uint8_t follow = 0) {
  SoundRecord r{};
  r.period = period;
  r.slide = slice_ticks(clip, period);
  r.a_start = slide;  // a slice keeps its period slide in the oscillator A start field
  r.priority = priority;
  r.volume = volume;
  r.volume_slide = volume_slide;
  r.follow = follow;
  r.source = 1;
  r.offset = clip_offset(clip);
  r.words = kClipWords[clip];
  r.present = 1;
  return r;
}

struct Osc {
  int16_t start, bound, step;
};

constexpr SoundRecord synth(int wave, uint8_t flags, int16_t period, int16_t bound, int16_t slide, Osc a, Osc b,
                            int16_t priority, int16_t volume, int16_t volume_slide, uint8_t follow = 0) {
  SoundRecord r{};
  r.flags = uint8_t(flags | kSynth);
  r.period = period;
  r.period_bound = bound;
  r.slide = slide;
  r.a_start = a.start;
  r.a_bound = a.bound;
  r.a_step = a.step;
  r.b_start = b.start;
  r.b_bound = b.bound;
  r.b_step = b.step;
  r.priority = priority;
  r.volume = volume;
  r.volume_slide = volume_slide;
  r.follow = follow;
  r.file = kWaveFiles[wave];
  r.present = 1;
  return r;
}

// The spoken lines: the sound id, its piece, and the sound it falls back to when speech is off ("NO
// SPEECH PLEASE!"): a plain sound of the same kind of event. Each takes the next availability bit.
struct SpokenLine {
  uint8_t id;
  uint8_t clip;
  uint8_t fallback;
};
inline constexpr SpokenLine kSpokenLines[] = {
    {53, kClipSayGetReady, 56},       {54, kClipSaySucker, 2},          {55, kClipSaySuperShot, 109},
    {57, kClipSaySingleShot, 2},      {58, kClipSayDoubleShot, 2},      {59, kClipSayExtraBullet, 2},
    {63, kClipSayExtraSpeed, 2},      {66, kClipSayScoop, 2},           {67, kClipSayExtraTime, 2},
    {68, kClipSayShield, 2},          {69, kClipSayTripleShot, 2},      {72, kClipSayExtraLife, 109},
    {87, kClipSayFantastic, 109},     {88, kClipSayShipArmour, 2},      {106, kClipSayWarning, 70},
    {107, kClipSayIncoming, 70},      {112, kClipSayMissiles, 2},       {113, kClipSayExtraDamage, 2},
    {114, kClipSayQuadrupleShot, 2},  {115, kClipSayE, 2},              {116, kClipSayX, 2},
    {117, kClipSayT, 2},              {118, kClipSayR, 2},              {119, kClipSayA, 2},
    {120, kClipSayAutoFire, 2},       {121, kClipSayMultiplier, 2},     {122, kClipSayMirrorMode, 2},
    {123, kClipSayNewHighScore, 109}, {124, kClipSayPromotion, 2},      {126, kClipSayExtraContinue, 109},
    {127, kClipSayDrunkMode, 2},      {128, kClipSaySpecialWeapon, 109}, {129, kClipSayUltimateWeapon, 109},
};
inline constexpr int kSpokenLineCount = int(sizeof(kSpokenLines) / sizeof(kSpokenLines[0]));
inline constexpr uint8_t kNoBit = 0xFF;

struct ChainEntry {
  uint8_t fallback;  // fallback sound + 1, 0 none
  uint8_t bit;       // bit in the availability masks, kNoBit for none
};

constexpr std::array<ChainEntry, kSoundCount> make_chain() {
  std::array<ChainEntry, kSoundCount> chain{};
  for (auto& e : chain) e = {0, kNoBit};
  uint8_t bit = 0;
  for (const SpokenLine& l : kSpokenLines) chain[l.id] = {uint8_t(l.fallback + 1), bit++};
  return chain;
}
inline constexpr std::array<ChainEntry, kSoundCount> kChain = make_chain();

// The ids the game plays, each with its own sound; ids the game never asks for are not present.
constexpr std::array<SoundRecord, kSoundCount> make_sounds() {
  std::array<SoundRecord, kSoundCount> s{};
  constexpr int16_t P = kNaturalPeriod;
  // The player's shots, one per weapon's volley.
  s[1] = slice(kClipShotSingle, P, 0, 1, 36);
  s[5] = slice(kClipShotDouble, P, 0, 1, 38);
  s[9] = slice(kClipShotTriple, P, 0, 1, 38);
  s[22] = slice(kClipShotFlame, P, 0, 1, 40);
  s[11] = slice(kClipPlasmaBlast, P, 0, 8, 56);
  // The aliens: firing, diving, arriving, hit and killed; the beasts' bolts and hits.
  s[23] = slice(kClipAlienShot, P, 0, 2, 34);
  s[3] = synth(kWaveSine, kOscABounces, 400, 1108, 16, {79, 480, -459}, {0, 0, 0}, 1, 48, -1);
  s[33] = slice(kClipFormationChirp, P, 0, 1, 30);
  s[6] = slice(kClipAlienHit, P, 0, 2, 40);
  s[8] = slice(kClipAlienPop, P, 0, 3, 50);
  s[37] = slice(kClipBeastBolt, P, 0, 2, 40);
  s[12] = slice(kClipBeastHit, 400, -12, 4, 44);
  s[0] = slice(kClipExplosion, P, 0, 7, 60);
  s[21] = slice(kClipBigExplosion, P, 0, 8, 64);
  // In the warped arena the beasts' bolt and hit sound stranger.
  s[75] = slice(kClipWarpedBolt, P, 6, 2, 42);
  s[76] = slice(kClipWarpedHit, P, -4, 4, 46);
  // Escorts and the capture beam.
  s[13] = synth(kWaveTriangle, kOscABounces, 520, 620, 0, {0, 40, 8}, {0, 0, 0}, 1, 30, -1);
  s[14] = slice(kClipJoin, P, 0, 2, 36);
  s[4] = slice(kClipBonk, P, 0, 3, 44);
  // The guardian, the cash sucker and the crossing ships.
  s[40] = synth(kWaveGrit, kOscABounces, 700, 700, 0, {0, 60, 20}, {0, 0, 0}, 4, 44, -3);
  s[15] = slice(kClipClank, P, 0, 5, 54);
  s[41] = slice(kClipTimeOut, P, 0, 6, 52);
  s[108] = slice(kClipBonusChime, P, 0, 4, 16);
  // The hurry-up squad and its seekers.
  s[51] = slice(kClipLaunch, P, 0, 5, 54);
  s[39] = synth(kWaveSaw, kOscABounces, 900, 1000, 0, {0, 60, 12}, {0, 0, 0}, 1, 28, -2);
  s[52] = synth(kWaveSquare, 0, 200, 150, -6, {0, 0, 0}, {0, 0, 0}, 1, 30, -6);
  s[70] = synth(kWaveSquare, kOscABounces, 150, 150, 0, {0, 60, 20}, {0, 0, 0}, 6, 44, -2);
  // Pickups, points, money and the shop. The reward dings (coin, points, the shop's bell, the bonus stages'
  // reward, and the bonus chime and the storm's points below) are bright and come often: they play about
  // 3.5 dB under the player's single shot (each as a whole over 400 ms, A-weighted), so they never cover it
  // and stay in earshot of it.
  s[2] = slice(kClipPickup, P, 0, 4, 50);
  s[10] = slice(kClipReward, P, 0, 4, 18);
  s[16] = slice(kClipPointsBonus, P, 0, 4, 17);
  s[47] = slice(kClipPoints, P, 0, 4, 22);
  s[65] = slice(kClipCoin, P, 0, 3, 13);
  s[42] = slice(kClipKaching, P, 0, 4, 15);
  s[109] = slice(kClipFanfare, P, 0, 7, 58);
  // Menus, clocks and the information screens.
  s[38] = slice(kClipCursor, P, 0, 3, 40);
  s[7] = slice(kClipClockTick, P, 0, 3, 40);
  s[30] = slice(kClipSecondBeep, P, 0, 3, 44);
  s[43] = slice(kClipRankUp, P, 0, 4, 48);
  // The warp.
  s[17] = synth(kWaveSquare, kPeriodBounces, 300, 180, -10, {0, 0, 0}, {0, 0, 0}, 3, 40, -2);
  s[19] = slice(kClipWarpWhoosh, P, 0, 5, 56);
  s[102] = synth(kWaveSaw, kOscABounces | kOscBToStep, 700, 200, -20, {0, 120, 30}, {0, 8, 2}, 7, 56, -1);
  // METEOR STORM: rocks arriving by size, rock hits, points.
  s[34] = slice(kClipRockSmall, P, 0, 2, 40);
  s[36] = slice(kClipRockMedium, P, 0, 2, 44);
  s[35] = slice(kClipRockBig, P, 0, 3, 48);
  s[31] = slice(kClipRockCrack, P, 0, 6, 56);
  s[32] = slice(kClipRockCrumble, P, 0, 6, 52);
  s[44] = slice(kClipStormPoints, P, 0, 4, 16);
  // Jingles: board start, bonus rounds, game over (its four parts sound together).
  s[56] = slice(kClipBoardStart, P, 0, 6, 54);
  s[73] = slice(kClipBonusA, P, 0, 6, 52);
  s[74] = slice(kClipBonusB, P, 0, 6, 52);
  s[45] = slice(kClipGameOver, P, 0, 7, 56);
  s[48] = slice(kClipGameOverBass, P, 0, 7, 50);
  s[49] = synth(kWaveTriangle, kOscABounces, 200, 200, 0, {0, 8, 4}, {0, 0, 0}, 6, 36, -1);
  s[50] = synth(kWaveSine, 0, 300, 300, 0, {0, 0, 0}, {0, 0, 0}, 6, 30, -1);
  // The spoken lines, at their own pitch.
  for (const SpokenLine& l : kSpokenLines) s[l.id] = slice(l.clip, P, 0, 7, 64);
  return s;
}
inline constexpr std::array<SoundRecord, kSoundCount> kSounds = make_sounds();

}  // namespace szorbix::sound_data

// The game's sound records and the layout of its sample pools: constant data shared by the game and the
// sample synthesiser that writes the pool files, so the slices the game plays and the sounds in the
// files cannot drift apart. Plain constexpr data, no runtime calls.
#pragma once

#include <array>
#include <cstdint>

namespace szorbix::sound_data {

inline constexpr int kSoundCount = 130;
inline constexpr int kBankCount = 3;
inline constexpr int32_t kPaulaClock = 3546895;
inline constexpr uint32_t kPoolRate = 11025;  // what the pools were made for; the period sets the real rate
inline constexpr int kWaveFrames = 64;        // a synthesised sound loops one 64-sample waveform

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

// The pieces of every sample pool, in pool order. Each bank's pool holds the same pieces at the same
// places, voiced differently (see the synthesiser).
enum Clip : uint8_t {
  kClipLaser,
  kClipZap,
  kClipExplosion,
  kClipBigExplosion,
  kClipCoin,
  kClipPickup,
  kClipPowerUp,
  kClipBlip,
  kClipAlarm,
  kClipWhoosh,
  kClipThud,
  kClipChime,
  kClipFanfare,
  kClipCount
};
inline constexpr uint16_t kClipWords[kClipCount] = {1100, 700, 3300, 5500, 1400, 1700, 2800,
                                                    450,  2200, 2200, 1100, 3300, 3300};

constexpr int32_t clip_offset(int clip) {
  int32_t at = 0;
  for (int c = 0; c < clip; ++c) at += int32_t(kClipWords[c]) * 2;
  return at;
}
inline constexpr uint32_t kPoolBytes = uint32_t(clip_offset(kClipCount));

inline constexpr const char* kPoolFiles[kBankCount] = {"pcm/sample_pool.s8.pcm", "pcm/sfx_big_res/sample_pool.s8.pcm",
                                                       "pcm/voice_brann/sample_pool.s8.pcm"};

// The waveforms of the synthesised sounds, one own file each.
enum Wave : uint8_t { kWaveSquare, kWaveSaw, kWaveTriangle, kWaveSine, kWaveCount };
inline constexpr const char* kWaveFiles[kWaveCount] = {"pcm/synth_000.s8.8867.pcm", "pcm/synth_001.s8.8867.pcm",
                                                       "pcm/synth_002.s8.8867.pcm", "pcm/synth_003.s8.8867.pcm"};

// Availability masks of the three banks.
constexpr uint64_t bits(int from, int to) {
  uint64_t m = 0;
  for (int b = from; b <= to; ++b) m |= uint64_t{1} << b;
  return m;
}
inline constexpr uint64_t kBankMasks[kBankCount] = {bits(0, 34), bits(0, 15),
                                                    bits(0, 13) | bits(16, 28) | bits(32, 51)};

// A slice of the pool at its natural pitch lasts about this many script ticks (25 a second).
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

// Sounds with a spoken-style variant: with sampled speech on they play where their bank has them, else
// (or where missing) they fall back to the plain pickup sound 2. Each takes the next availability bit.
inline constexpr uint8_t kVariantSounds[] = {53, 54, 55, 59, 70, 72, 87, 106, 107, 108, 109, 112, 113, 123, 126, 128, 129};
inline constexpr uint8_t kVariantFallback = 2;
inline constexpr uint8_t kNoBit = 0xFF;

struct ChainEntry {
  uint8_t fallback;  // fallback sound + 1, 0 none
  uint8_t bit;       // bit in the availability masks, kNoBit for none
};

constexpr std::array<ChainEntry, kSoundCount> make_chain() {
  std::array<ChainEntry, kSoundCount> chain{};
  for (auto& e : chain) e = {0, kNoBit};
  uint8_t bit = 0;
  for (uint8_t id : kVariantSounds) chain[id] = {uint8_t(kVariantFallback + 1), bit++};
  return chain;
}
inline constexpr std::array<ChainEntry, kSoundCount> kChain = make_chain();

// Every id sounds: the ids the game names get their own design, the rest a soft blip pitched by id.
constexpr std::array<SoundRecord, kSoundCount> make_sounds() {
  std::array<SoundRecord, kSoundCount> s{};
  for (int id = 0; id < kSoundCount; ++id) s[id] = slice(kClipBlip, int16_t(260 + (id * 37) % 240), 0, 2, 36);
  // Explosions and hits.
  s[0] = slice(kClipExplosion, 330, 2, 7, 60);
  s[11] = slice(kClipBigExplosion, 360, 1, 8, 64);
  s[15] = slice(kClipThud, 300, 4, 5, 56);
  s[21] = slice(kClipBigExplosion, 420, 2, 8, 64);
  s[31] = slice(kClipExplosion, 400, 3, 6, 56);
  s[32] = slice(kClipThud, 360, 6, 6, 52);
  s[35] = slice(kClipThud, 420, 2, 4, 44);
  s[40] = slice(kClipBigExplosion, 300, 0, 8, 64);
  s[41] = slice(kClipExplosion, 280, 0, 7, 58);
  s[51] = slice(kClipExplosion, 450, 4, 5, 48);
  s[37] = slice(kClipThud, 260, -4, 4, 48);
  s[12] = slice(kClipZap, 400, -12, 4, 44);
  s[75] = slice(kClipZap, 520, 10, 4, 44);
  s[76] = slice(kClipThud, 340, 6, 4, 48);
  // Player shots: one per weapon volley sound.
  s[1] = slice(kClipLaser, 320, 0, 1, 36);
  s[5] = slice(kClipLaser, 280, 3, 1, 38);
  s[9] = slice(kClipLaser, 250, 5, 1, 40);
  s[22] = slice(kClipWhoosh, 300, -6, 1, 40);
  s[13] = synth(kWaveTriangle, kOscABounces, 520, 620, 0, {0, 40, 8}, {0, 0, 0}, 1, 30, -1);
  // Enemy sounds (formation and its helpers).
  s[3] = synth(kWaveSine, kOscABounces, 400, 1108, 16, {79, 480, -459}, {0, 0, 0}, 1, 48, -1);
  s[4] = slice(kClipBlip, 500, 20, 2, 40);
  s[6] = slice(kClipZap, 360, 8, 2, 40);
  s[8] = slice(kClipExplosion, 380, 0, 3, 50);
  s[17] = synth(kWaveSquare, kPeriodBounces, 300, 180, -10, {0, 0, 0}, {0, 0, 0}, 3, 40, -2);
  s[19] = slice(kClipWhoosh, 260, 8, 5, 56);
  s[23] = slice(kClipZap, 300, -10, 2, 42);
  s[33] = slice(kClipLaser, 420, 6, 2, 40);
  s[38] = slice(kClipAlarm, 320, 0, 6, 52);
  s[39] = synth(kWaveSaw, kOscABounces, 900, 1000, 0, {0, 60, 12}, {0, 0, 0}, 1, 28, -2);
  s[52] = slice(kClipZap, 460, -6, 2, 36);
  s[102] = synth(kWaveSaw, kOscABounces | kOscBToStep, 700, 200, -20, {0, 120, 30}, {0, 8, 2}, 7, 56, -1);
  // Pickups, money and the shop.
  s[2] = slice(kClipPickup, 320, 0, 4, 50);
  s[10] = slice(kClipCoin, 300, 0, 4, 48);
  s[14] = slice(kClipBlip, 280, -4, 3, 44);
  s[16] = slice(kClipPickup, 280, 0, 4, 50);
  s[30] = slice(kClipBlip, 240, 0, 3, 44);
  s[42] = slice(kClipCoin, 260, 0, 4, 50);
  s[44] = slice(kClipChime, 320, 0, 4, 48);
  s[47] = slice(kClipChime, 280, 0, 4, 50);
  s[65] = slice(kClipCoin, 320, 0, 3, 46);
  // The spoken-style announcements (variants) and wave calls.
  s[53] = slice(kClipFanfare, 340, 0, 6, 56);
  s[54] = slice(kClipPowerUp, 300, 0, 6, 54);
  s[55] = slice(kClipPowerUp, 340, 0, 6, 54);
  s[59] = slice(kClipPickup, 260, 0, 6, 54);
  s[70] = slice(kClipAlarm, 280, 0, 6, 50);
  s[72] = slice(kClipPowerUp, 260, 0, 6, 54);
  s[87] = slice(kClipChime, 300, 0, 6, 54);
  s[106] = slice(kClipAlarm, 360, 0, 6, 52);
  s[107] = slice(kClipAlarm, 300, 0, 6, 52);
  s[108] = slice(kClipWhoosh, 340, 0, 5, 46);
  s[109] = slice(kClipFanfare, 300, 0, 7, 60);
  s[112] = slice(kClipChime, 260, 0, 6, 54);
  s[113] = slice(kClipChime, 340, 0, 6, 54);
  s[123] = slice(kClipFanfare, 260, 0, 8, 60);
  s[126] = slice(kClipPowerUp, 280, 0, 7, 56);
  s[128] = slice(kClipFanfare, 280, 0, 7, 58);
  s[129] = slice(kClipFanfare, 320, 0, 7, 58);
  return s;
}
inline constexpr std::array<SoundRecord, kSoundCount> kSounds = make_sounds();

}  // namespace szorbix::sound_data

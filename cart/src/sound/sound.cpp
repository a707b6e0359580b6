/*
 * Plays sound effects on four PCM channels from sample pools chosen by the voice pack. A sound
 * starts at once on a free or lower-priority channel, or waits in a two-slot priority queue that
 * effect_tick serves every fifth call. Each channel runs a small state script on every second
 * call: it stops the old voice, plays a slice or a looped wave, slides volume and pitch, then
 * hands over to a follow-up sound or stops. load_sample_pools must run first; it also starts the
 * music, and nothing plays before it.
 */
#include "sound.h"

#include <algorithm>
#include <cstring>

#include "music.h"
#include "qvn.h"
#include "sound_data.h"

namespace szorbix {
namespace {

using namespace sound_data;

// Ids below this play from the pack's low bank, the rest from its high bank.
constexpr int kFirstSecondBankSound = 53;
// The countdown runs 4, 3, 2, 1, 0, and the queue is served on the next call, so once in five
// calls.
constexpr int kQueueServeTicks = 4;
constexpr uint8_t kPcmModeEffects = QVN_PCM_MODE_AVERAGE;
constexpr uint32_t kAllChannels = 0xF;

// A channel moves kStart, kPlay, then kSliceFirst (slices only), kRunning, kStop, kIdle, one step
// per script run.
enum ChannelState : int32_t { kIdle, kStart, kPlay, kSliceFirst, kRunning, kStop };

// The banks a voice pack plays from: one for the ids below 53, one for the rest (whose mask also
// decides every sound's availability).
struct PackBanks {
  uint8_t low, high;
};
// Pack 0 plays bank 0 for all ids, pack 1 bank 1, and pack 2 bank 0 below id 53 and bank 2 from
// it.
constexpr PackBanks kPackBanks[3] = {{0, 0}, {1, 1}, {0, 2}};

struct Counters {
  uint32_t sounds[kSoundCount];
  uint32_t steals, follow_ups, queue_drops, synth_starts, slice_starts;
};

struct SoundState {
  bool loaded = false;
  PcmSample pools[kBankCount] = {};
  PcmSample waves[kWaveCount] = {};
  EffectChannel channels[kEffectChannels] = {};
  uint8_t queue[2] = {};  // sound + 1, 0 empty
  int16_t queue_priority[2] = {};
  int queue_countdown = kQueueServeTicks;
  bool script_toggle = false;
  // One bit per effect channel; only the low four bits are ever kept.
  uint32_t mask = 0;
  bool muted = false;
  bool variants = true;
  int pack = 0;
  Sound pair[2] = {Sound::beast_bolt, Sound::beast_hit};
  Counters counters = {};
};
SoundState g;

const SoundRecord& record_of(int id) { return kSounds[size_t(id)]; }

int bank_for(int id) {
  const PackBanks& banks = kPackBanks[g.pack];
  return id < kFirstSecondBankSound ? banks.low : banks.high;
}

bool pools_ready() {
  const PackBanks& banks = kPackBanks[g.pack];
  return g.loaded && qvn_pcm_sample_ready(&g.pools[banks.low]) && qvn_pcm_sample_ready(&g.pools[banks.high]);
}

// Maps 0..64 to 0..255, so 32 gives 127; any volume while muted gives 0.
uint8_t volume_byte(int volume) {
  if (volume < 1 || g.muted) return 0;
  return uint8_t(std::min(volume, 64) * 255 / 64);
}

// Periods below 2 divide by 1.
uint32_t rate_for(int period) { return uint32_t(kPaulaClock / (period < 2 ? 1 : period)); }

// Channels 0 and 3 go fully to one side, 1 and 2 to the other.
uint8_t pan_for(int c) { return c == 0 || c == 3 ? 0 : 255; }

bool channel_enabled(int c) { return (g.mask >> c & 1) != 0; }

void silence_channel(int c) {
  qvn_pcm_stop(uint8_t(c));
  g.channels[c] = EffectChannel{};
}

void empty_queue() {
  g.queue[0] = g.queue[1] = 0;
  g.queue_priority[0] = g.queue_priority[1] = 0;
}

// Steps an oscillator between the two bounds; with `bounces` it turns at a bound, else it wraps to the
// other one.
void step_oscillator(int16_t& value, int16_t& step, int step_add, int16_t first, int16_t second, bool bounces) {
  // Reaching a bound counts as passing it: with bounds 0 and 10, value 8 and step 3, next is 11,
  // so a bouncing oscillator stops at 10 with step -3, a wrapping one jumps to 0.
  const int lower = std::min(first, second);
  const int upper = std::max(first, second);
  const int next = value + step + step_add;
  if (next > lower && next < upper) {
    value = int16_t(next);
  } else if (next >= upper) {
    value = int16_t(bounces ? upper : lower);
    if (bounces) step = int16_t(-step);
  } else {
    value = int16_t(bounces ? lower : upper);
    if (bounces) step = int16_t(-step);
  }
}

bool start_on_channel(int id);

// A sound that ends hands its channel to its follow-up, or lets the channel stop.
void end_sound(int c) {
  EffectChannel& ch = g.channels[c];
  const uint8_t follow = record_of(ch.sound).follow;
  if (follow != 0) {
    silence_channel(c);
    ++g.counters.follow_ups;
    start_on_channel(follow - 1);
  } else {
    ch.state = kStop;
  }
}

void begin_playing(int c) {
  EffectChannel& ch = g.channels[c];
  const SoundRecord& rec = record_of(ch.sound);
  const uint8_t vol = volume_byte(ch.volume);
  const uint32_t rate = rate_for(ch.period);
  // A synthesised sound loops the whole wave whose file name its record gives, and stops if that
  // wave did not load in full.
  if (rec.flags & kSynth) {
    const PcmSample* wave = nullptr;
    for (int w = 0; w < kWaveCount; ++w) {
      if (rec.file != nullptr && std::strcmp(rec.file, kWaveFiles[w]) == 0) wave = &g.waves[w];
    }
    if (wave == nullptr || wave->frames < uint32_t(kWaveFrames)) {
      ch.state = kStop;
      return;
    }
    ++g.counters.synth_starts;
    qvn_pcm_play_looped(uint8_t(c), wave->data, kWaveFrames, QVN_PCM_S8, rate, vol, pan_for(c), 0, kWaveFrames);
    ch.state = kRunning;
    return;
  }
  // The slice must lie inside the pool that was actually loaded.
  const PcmSample& pool = g.pools[ch.bank];
  const uint32_t frames = uint32_t(rec.words) * 2;
  // Widened to 64 bits so a large offset plus the frame count cannot wrap past the pool size.
  if (rec.offset < 0 || uint64_t(uint32_t(rec.offset)) + frames > pool.frames || frames == 0) {
    ch.state = kStop;
    return;
  }
  ++g.counters.slice_starts;
  qvn_pcm_play(uint8_t(c), static_cast<const int8_t*>(pool.data) + rec.offset, frames, QVN_PCM_S8, rate, vol,
               pan_for(c));
  // kSliceFirst gives the new slice one script run before slides start.
  ch.state = kSliceFirst;
}

// Returns false when the volume slide ended the sound.
bool slide_volume(int c) {
  EffectChannel& ch = g.channels[c];
  if (ch.volume_slide > 0) {
    ch.volume = int16_t(std::min(ch.volume + ch.volume_slide, 64));
    if (ch.volume == 64) ch.volume_slide = 0;
  } else if (ch.volume_slide < 0) {
    if (ch.volume == 0) return false;
    ch.volume = int16_t(ch.volume + ch.volume_slide);
    if (ch.volume < 0) return false;
  }
  qvn_pcm_set_volume(uint8_t(c), volume_byte(ch.volume));
  return true;
}

void run_synth(int c) {
  EffectChannel& ch = g.channels[c];
  const SoundRecord& rec = record_of(ch.sound);
  // Each oscillator bends the pitch directly unless its flag routes it into the slide or into A's
  // step.
  const int pitch = ch.period + ((rec.flags & kOscAToSlide) ? 0 : ch.a_value) + ((rec.flags & kOscBToStep) ? 0 : ch.b_value);
  qvn_pcm_set_rate(uint8_t(c), rate_for(pitch));
  // B steps first, so A adds B's new value when kOscBToStep is set.
  step_oscillator(ch.b_value, ch.b_step, 0, rec.b_start, rec.b_bound, (rec.flags & kOscBBounces) != 0);
  step_oscillator(ch.a_value, ch.a_step, (rec.flags & kOscBToStep) ? ch.b_value : 0, rec.a_start, rec.a_bound,
                  (rec.flags & kOscABounces) != 0);
  const int move = ch.slide + ((rec.flags & kOscAToSlide) ? ch.a_value : 0);
  if (move == 0) return;
  int period = ch.period + move;
  // A bounded period is clamped back into range and its slide reversed.
  if (rec.flags & kPeriodBounces) {
    const int lower = std::min(rec.period, rec.period_bound);
    const int upper = std::max(rec.period, rec.period_bound);
    if (period > upper || period < lower) {
      period = std::clamp(period, lower, upper);
      ch.slide = int16_t(-ch.slide);
    }
  }
  ch.period = int16_t(period);
}

// Returns false when the slice's time is up.
bool run_slice(int c) {
  EffectChannel& ch = g.channels[c];
  // For a slice, a_step holds the period slide; slide counts runs left, so 3 lets three runs go on
  // and the fourth ends the sound.
  ch.period = int16_t(ch.period + ch.a_step);
  if (ch.period > 127) qvn_pcm_set_rate(uint8_t(c), rate_for(ch.period));
  --ch.slide;
  return ch.slide >= 0;
}

void run_script(int c) {
  EffectChannel& ch = g.channels[c];
  switch (ch.state) {
    case kStart:
      qvn_pcm_stop(uint8_t(c));
      ch.state = kPlay;
      break;
    case kPlay:
      begin_playing(c);
      break;
    case kSliceFirst:
      ch.state = kRunning;
      break;
    case kRunning: {
      bool going = slide_volume(c);
      // A synthesised sound ends only through its volume slide.
      if (going) going = (record_of(ch.sound).flags & kSynth) ? (run_synth(c), true) : run_slice(c);
      if (!going) end_sound(c);
      break;
    }
    case kStop:
      qvn_pcm_stop(uint8_t(c));
      ch.state = kIdle;
      break;
    default:
      break;
  }
}

bool start_on_channel(int id) {
  // No enabled channel means nothing can start.
  if (g.mask == 0 || id < 0 || id >= kSoundCount) return false;
  const int c_id = resolve_sound(id);
  const int bank = bank_for(c_id);
  const SoundRecord& rec = record_of(c_id);
  if (!rec.present) return false;
  int chosen = -1;
  // The lowest idle enabled channel wins; failing that, the first enabled channel with a lower
  // priority is taken over, and its kStart step stops the old voice.
  for (int c = 0; c < kEffectChannels && chosen < 0; ++c) {
    if (channel_enabled(c) && g.channels[c].state == kIdle) chosen = c;
  }
  for (int c = 0; c < kEffectChannels && chosen < 0; ++c) {
    if (channel_enabled(c) && g.channels[c].priority < rec.priority) {
      chosen = c;
      ++g.counters.steals;
    }
  }
  if (chosen < 0) return false;
  const bool synth = (rec.flags & kSynth) != 0;
  EffectChannel& ch = g.channels[chosen];
  ch.state = kStart;
  ch.sound = uint8_t(c_id);
  ch.bank = uint8_t(bank);
  ch.volume = rec.volume;
  ch.volume_slide = rec.volume_slide;
  ch.period = rec.period;
  ch.slide = rec.slide;
  ch.a_value = synth ? rec.a_start : 0;
  ch.b_value = synth ? rec.b_start : 0;
  // A slice keeps its period slide where a synthesised sound keeps oscillator A's step.
  ch.a_step = synth ? rec.a_step : rec.a_start;
  ch.b_step = synth ? rec.b_step : 0;
  ch.priority = rec.priority;
  return true;
}

void queue_sound(int id) {
  if (id < 0 || id >= kSoundCount) return;
  const int c_id = resolve_sound(id);
  // Entries hold the sound + 1, so sound 0 (the blast) queues like any other.
  if (!record_of(c_id).present) return;
  const int16_t p = record_of(c_id).priority;
  int slot;
  // Slot 0 fills first. With both full, a higher priority replaces slot 0 if it beats it, else
  // slot 1 if it beats that; otherwise the sound is dropped.
  if (g.queue[0] == 0) {
    slot = 0;
  } else if (g.queue[1] != 0) {
    if (g.queue_priority[0] < p) {
      slot = 0;
    } else if (g.queue_priority[1] >= p) {
      ++g.counters.queue_drops;
      return;
    } else {
      slot = 1;
    }
  } else {
    slot = 1;
  }
  g.queue[slot] = uint8_t(c_id + 1);
  g.queue_priority[slot] = p;
}

void serve_queue() {
  if (g.queue_countdown > 0) {
    --g.queue_countdown;
    return;
  }
  g.queue_countdown = kQueueServeTicks;
  const uint8_t second = g.queue[1];
  const uint8_t first = g.queue[0];
  // Slot 1 starts before slot 0, so slot 0 sees the channels slot 1 took.
  empty_queue();
  if (second != 0) start_on_channel(second - 1);
  if (first != 0) start_on_channel(first - 1);
}

// Counted under the resolved id, so a fallback is counted as the sound it turns into.
void count_sound(int id) { ++g.counters.sounds[resolve_sound(id)]; }

}  // namespace

int resolve_sound(int id) {
  if (id < 0 || id >= kSoundCount) return id;
  // Only the high bank's mask decides availability.
  const uint64_t mask = kBankMasks[kPackBanks[g.pack].high];
  int c = id;
  // The chains are short; the bound only guards against a loop in the data.
  for (int guard = 0; guard < kSoundCount; ++guard) {
    const ChainEntry& e = kChain[size_t(c)];
    if (e.fallback == 0) break;
    // With variants on, the walk stops at the first entry whose bit the bank holds; an entry with
    // no fallback always ends it.
    if (g.variants && e.bit < 64 && (mask >> e.bit & 1) != 0) break;
    c = e.fallback - 1;
  }
  return c;
}

void load_sample_pools() {
  if (g.loaded || qvn_memory == nullptr) return;
  // Every pool loads; a wave loads only when some present synthesised sound uses it.
  for (int b = 0; b < kBankCount; ++b) qvn_pcm_load(&g.pools[b], kPoolFiles[b], QVN_PCM_S8, kPoolRate);
  for (int w = 0; w < kWaveCount; ++w) {
    const bool used = std::any_of(kSounds.begin(), kSounds.end(), [w](const SoundRecord& r) {
      return r.present && (r.flags & kSynth) && r.file != nullptr && std::strcmp(r.file, kWaveFiles[w]) == 0;
    });
    if (used) qvn_pcm_load(&g.waves[w], kWaveFiles[w], QVN_PCM_S8, kPoolRate);
  }
  for (int c = 0; c < kEffectChannels; ++c) {
    qvn_pcm_set_mode(uint8_t(c), kPcmModeEffects);
    g.channels[c] = EffectChannel{};
  }
  g.loaded = true;
  // Music waits for the pools, and the loaded flag lets this happen once.
  start_music();
}

bool sound_ready() { return g.loaded; }

void start_sound(Sound sound, SoundStart start, int times) {
  const int id = int(sound);
  if (id >= kSoundCount || !pools_ready()) return;
  // Each repeat is counted even when it finds no channel or is dropped from the queue.
  for (int i = 0; i < times; ++i) {
    count_sound(id);
    if (start == SoundStart::now) {
      start_on_channel(id);
    } else {
      queue_sound(id);
    }
  }
}

bool sound_playing(Sound sound) {
  if (int(sound) >= kSoundCount) return false;
  int c = resolve_sound(int(sound));
  // A sound counts as playing while it or any follow-up in its chain is queued or on a channel.
  for (int guard = 0; guard < kSoundCount && c >= 0; ++guard) {
    for (int q = 0; q < 2; ++q) {
      if (g.queue[q] == c + 1) return true;
    }
    for (const EffectChannel& ch : g.channels) {
      if (ch.state != kIdle && ch.sound == c) return true;
    }
    c = record_of(c).follow - 1;
  }
  return false;
}

void stop_all_sounds() {
  for (int c = 0; c < kEffectChannels; ++c) {
    if (g.loaded) qvn_pcm_stop(uint8_t(c));
    g.channels[c] = EffectChannel{};
  }
  empty_queue();
}

void set_voice_pack(int pack) {
  pack = clamp_voice_pack(pack, extended_sound_modes());
  // Channels hold bank numbers of the old pack, so everything stops before the pack changes.
  if (pack == g.pack) return;
  stop_all_sounds();
  g.pack = pack;
}

int voice_pack() { return g.pack; }
int voice_pack_count(bool flag) { return int(flag) + 2; }
// A negative pack (never given by the game) counts as out of range too.
int clamp_voice_pack(int pack, bool flag) { return pack >= 0 && pack < (int(flag) | 2) ? pack : 0; }

void set_sound_variants(bool on) { g.variants = on; }

void set_audio_paused(bool on) {
  if (on == g.muted) return;
  g.muted = on;
  if (g.loaded) {
    for (int c = 0; c < kEffectChannels; ++c) {
      // volume_byte reads the new muted flag, so this silences or restores each busy channel.
      if (g.channels[c].state != kIdle) qvn_pcm_set_volume(uint8_t(c), volume_byte(g.channels[c].volume));
    }
  }
  if (qvn_memory == nullptr) return;
  if (on) {
    qvn_music_pause();
  } else {
    qvn_music_resume();
  }
}

void use_normal_sound_pair() {
  g.pair[0] = Sound::beast_bolt;
  g.pair[1] = Sound::beast_hit;
}
void use_warped_sound_pair() {
  g.pair[0] = Sound::warped_bolt;
  g.pair[1] = Sound::warped_hit;
}
Sound sound_pair_id(int n) { return g.pair[n & 1]; }

uint32_t effect_channel_mask() { return g.mask; }
void set_effect_channel_mask(uint32_t mask) { g.mask = mask & kAllChannels; }

// The queue is served on every call but channel scripts on every second; a disabled channel's
// script is frozen.
void effect_tick() {
  if (!g.loaded) return;
  serve_queue();
  g.script_toggle = !g.script_toggle;
  if (!g.script_toggle) return;
  for (int c = 0; c < kEffectChannels; ++c) {
    if (channel_enabled(c)) run_script(c);
  }
}

// The index wraps to one of the four channels.
const EffectChannel& effect_channel(int c) { return g.channels[c & 3]; }

void sound_start(GameState&) { load_sample_pools(); }
void sound_set_muted(bool muted) { set_audio_paused(muted); }
void sound_set_speech(bool on) { set_sound_variants(on); }
int sound_voice_pack_count() { return voice_pack_count(extended_sound_modes()); }
void sound_set_voice_pack(int pack) { set_voice_pack(pack); }

void reset_sound_state() {
  g = SoundState{};
  reset_music_state();
}

}  // namespace szorbix

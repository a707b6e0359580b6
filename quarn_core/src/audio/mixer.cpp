// The master mix of one output buffer.
#include "quarn/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "command_voices.h"
#include "sfx/dsp/lanes.h"
#include "sfx/dsp/vector_math.h"
#include "quarn/console_memory.h"
#include "status_records.h"
#include "tracker_voices.h"
#include "voice_tables.h"

namespace quarn::audio {

namespace {

std::array<PanGains, 256> build_pan_table() {
  std::array<PanGains, 256> t{};
  for (int i = 0; i < 256; ++i) {
    double p = i <= 128 ? i / 256.0 : 0.5 + (i - 128) / 254.0;
    double a = p * std::numbers::pi / 2.0;
    t[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  t[255] = {0.0f, 1.0f};  // cos(pi/2) is not exactly 0 in floating point
  return t;
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// The bus saturator, one value or a chunk's worth (the same values either way).
float saturate(float x) { return sfx::tanh1(x); }

// The buses summed with their gains, the drum and sfx buses already through their saturators.
float sum_buses(const MixSettings& mix, const BusInputs& in, float mute, float music_gain, float drum_bus,
                float sfx_bus) {
  const float pcm_bus = mute * in.pcm + music_gain * in.music + in.command_pcm;
  const float synth_bus = music_gain * in.synth;
  return mix.bus_gain_pcm * pcm_bus + mix.bus_gain_synth * synth_bus + mix.bus_makeup_sfx * mix.bus_gain_sfx * sfx_bus +
         mix.bus_makeup_drum * mix.bus_gain_drum * drum_bus;
}

}  // namespace

const std::array<PanGains, 256>& pan_table() {
  static const std::array<PanGains, 256> table = build_pan_table();
  return table;
}

namespace {

// The limiter's curve above its knee of 0.75, for a magnitude `a`: one formula for a value alone (float) and
// for four at once (Lanes4), which gives each lane exactly what the float gives.
template <typename T>
T limiter_curve(T a) {
  return T(1.0f) - T(0.25f) / ((a - T(0.75f)) * T(4.0f) + T(1.0f));
}

}  // namespace

float limit_and_clamp(float x, bool limiter_enabled) {
  if (!std::isfinite(x)) return 0.0f;
  if (limiter_enabled && std::fabs(x) > 0.75f) x = std::copysign(limiter_curve(std::fabs(x)), x);
  return std::clamp(x, -1.0f, 1.0f);
}

namespace {

// limit_and_clamp over n values in place; SSE2 takes four at a time, working out the limiter's curve for
// every lane and keeping it only where it applies, so a signal that swings about the knee costs no branches.
void limit_and_clamp_block(float* x, size_t n, bool limiter_enabled) {
  size_t i = 0;
#if defined(__SSE2__)
  using sfx::Lanes4;
  const __m128 sign = _mm_set1_ps(-0.0f);
  const sfx::Mask4 limit{limiter_enabled ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : _mm_setzero_ps()};
  for (; i + 4 <= n; i += 4) {
    Lanes4 v = Lanes4::load(x + i);
    const sfx::Mask4 finite = sfx::is_finite(v);
    const Lanes4 a = sfx::abs_of(v);
    // The curve with the sign of the value it replaces.
    const Lanes4 limited = _mm_or_ps(_mm_andnot_ps(sign, limiter_curve(a).v), _mm_and_ps(sign, v.v));
    v = sfx::select(limit & (a > Lanes4(0.75f)), limited, v);
    v = _mm_min_ps(_mm_max_ps(v.v, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));  // finite here, or dropped next
    sfx::select(finite, v, Lanes4(0.0f)).store(x + i);
  }
#endif
  for (; i < n; ++i) x[i] = limit_and_clamp(x[i], limiter_enabled);
}

}  // namespace

float mix_buses(const MixSettings& mix, const BusInputs& in, float mute, float music_gain, float sfx_gain) {
  const float drum_bus = saturate(mix.bus_drive_drum * music_gain * in.drum);
  const float sfx_bus = saturate(mix.bus_drive_sfx * (sfx_gain * in.sfx + in.command));
  return sum_buses(mix, in, mute, music_gain, drum_bus, sfx_bus);
}

namespace {

// What a block works out before its chunks and every chunk reads: its switches, its gains, its scope count and
// its meters.
struct MixBlock {
  size_t channels = 1;           // of the output, at least 1
  bool equalise = false;         // the equaliser is on and not idle
  bool analyse = false;          // frames go into the analysis ring
  bool limiter = false;
  uint32_t base_count = 0;       // the scope ring's write count at the block's start
  float mute = 1.0f;             // 0 while minimised
  float sfx_gain = 1.0f;         // the sound-effect channels
  float music_gain = 1.0f;       // the tracker and its instruments
  bool tracker_silenced = false;
  bool pcm_frozen = false;
  MeterEntries meters{};
};

// The block's switches before anything renders: the equaliser's bands, the analysis ring's countdown, the
// limiter and the scope header's fixed fields.
MixBlock begin_block(AudioEngineState& s, size_t channels, uint8_t* wbase, uint32_t frames_in_block) {
  MixBlock b;
  b.channels = std::max<size_t>(channels, 1);
  const bool eq_on = begin_eq_block(s.eq, s.output_rate, s.console_memory, s.mix);
  const uint32_t countdown = s.analysis->countdown.load(std::memory_order_relaxed);
  b.analyse = countdown != 0;
  if (b.analyse) s.analysis->countdown.store(countdown - 1, std::memory_order_relaxed);
  b.limiter = s.mix.limiter_enabled != 0;
  write_scope_fixed_fields(wbase, s.output_rate, frames_in_block);
  b.base_count = read_scope_write_count(wbase);
  // An equaliser whose bands all stand aside and whose states have died away passes every frame as it is.
  b.equalise = eq_on && !eq_idle(s.eq);
  return b;
}

// The records the cartridge writes: the sound-effect channels, the command voice, the voices' curves and
// wavetables, the PCM channels and the command PCM voice's steps.
void read_channel_records(AudioEngineState& s, uint8_t* wbase) {
  const uint8_t* rbase = s.console_memory;
  const float rate = s.output_rate;
  poll_sfx_channels(s.sfx_channels, rbase, rate);
  step_command_voice(s.command_voice);
  refresh_voice_tables(s, rbase);
  write_pcm_info(wbase, rate);
  poll_pcm_channels(s.pcm_voices, kPcmVoiceCount, rbase, rate);
  prepare_command_pcm(s.command_pcm, rate);
}

// The block's meters from where the song stands, and the gains of its sources.
void block_gains(const AudioEngineState& s, const CallbackGains& gains, MixBlock& b) {
  const std::optional<SongSlot>& song = s.song;
  if (song) sample_song_meters(*song->song, song->player, b.meters);
  b.mute = gains.minimised ? 0.0f : 1.0f;
  b.sfx_gain = gains.second_gain * b.mute;
  if (song) {
    if (song->owner) {
      b.tracker_silenced = song->paused;
    } else {
      b.music_gain = gains.music_gain * b.mute;
      b.tracker_silenced = gains.host_pause || song->paused;
    }
  }
  b.pcm_frozen = gains.host_pause;
}

// The tracker's music of the chunk at `position` into the music buffer, at most `request` frames, and what
// follows the tracker: row changes, the tracker-voiced voices, the meters and the song's ends. Returns the
// chunk's length.
uint32_t render_music(AudioEngineState& s, MixBlock& b, uint8_t* wbase, size_t position, uint32_t request) {
  float* music = s.music_buffer.data();
  std::optional<SongSlot>& song = s.song;
  if (!song || b.tracker_silenced) {
    std::fill(music, music + 2 * request, 0.0f);
    return request;
  }
  trevmor::PlayerState& player = song->player;
  uint32_t chunk = render_song_frames(*song->song, player, music, request);
  if (chunk == 0 || chunk > request) {  // never from a working tracker; keeps the loop finite
    std::fill(music, music + 2 * request, 0.0f);
    chunk = request;
  }
  if (player.rows_played != s.last_tracker_rows) {
    s.last_tracker_rows = player.rows_played;
    start_tracker_voiced_notes(s);
    write_scope_row_change(wbase, b.base_count + static_cast<uint32_t>(position), player.last_row_order,
                           player.last_row_row);
  }
  follow_tracker_voices(s);
  sample_song_meters(*song->song, player, b.meters);
  if (player.song_ended) {
    player.song_ended = false;
    if (song->end_counter != std::numeric_limits<uint32_t>::max()) ++song->end_counter;
  }
  return chunk;
}

// The synthesiser voices that sound in a chunk, in the order a frame adds them, each with its row of samples
// and the two sums of its bus.
struct ChunkVoices {
  std::array<SfxVoice*, kMixedSynthVoices> voices;
  std::array<float*, kMixedSynthVoices> rows;
  std::array<float*, kMixedSynthVoices> left;
  std::array<float*, kMixedSynthVoices> right;
  size_t count = 0;
};

// The sound-effect channels' voices, then those on the release list, on the sfx bus; the tracker-voiced
// voices on the drum bus (drum engine) or the synth bus; the command voice on its own.
void collect_chunk_voices(AudioEngineState& s, ChunkVoices& c) {
  SynthBuses& buses = s.synth_buses;
  c.count = 0;
  auto add = [&](SfxVoice& v, float* left, float* right) {
    if (!sfx_voice_active(v) || c.count == kMixedSynthVoices) return;  // more voices than the pools hold: never
    c.voices[c.count] = &v;
    c.rows[c.count] = buses.voices.data() + kMusicChunkFrames * c.count;
    c.left[c.count] = left;
    c.right[c.count] = right;
    ++c.count;
  };
  SfxChannelMap& sfx = s.sfx_channels;
  for (uint8_t vi : sfx.channel_voice) add(sfx.voices[vi], buses.sfx_voices_l.data(), buses.sfx_voices_r.data());
  for (uint8_t k = 0; k < sfx.released_count; ++k)
    add(sfx.voices[sfx.released[k]], buses.sfx_voices_l.data(), buses.sfx_voices_r.data());
  for (SfxVoice& v : s.tracker_voices) {
    if (v.definition.engine() == kDrumEngine) add(v, buses.drum_l.data(), buses.drum_r.data());
    else add(v, buses.synth_l.data(), buses.synth_r.data());
  }
  add(s.command_voice, buses.sfx_bus_l.data(), buses.sfx_bus_r.data());
}

// The chunk of every collected voice, all rendered together (so that those of one engine go side by side),
// each then added into its bus's sums through its pan.
void render_voice_groups(AudioEngineState& s, const ChunkVoices& c, uint32_t chunk) {
  s.synth_buses.clear(chunk);
  render_sfx_voice_blocks(c.voices.data(), c.rows.data(), c.count, s.console_memory, 1.0f / s.output_rate,
                          s.output_rate, chunk);
  const auto& pans = pan_table();
  for (size_t j = 0; j < c.count; ++j) {
    const float* voice_out = c.rows[j];
    const PanGains& p = pans[c.voices[j]->params[kParamPan]];
    float* left = c.left[j];
    float* right = c.right[j];
    for (uint32_t i = 0; i < chunk; ++i) {
      left[i] += voice_out[i] * p.left;
      right[i] += voice_out[i] * p.right;
    }
  }
}

// The drum and sfx buses through their drives and saturators, in place: the sfx bus adds the effect
// channels' voices, under the sound-effect gain, to the command voice it holds.
void saturate_buses(SynthBuses& buses, const MixSettings& mix, const MixBlock& b, uint32_t chunk) {
  float* drum_l = buses.drum_l.data();
  float* drum_r = buses.drum_r.data();
  float* sfx_l = buses.sfx_bus_l.data();
  float* sfx_r = buses.sfx_bus_r.data();
  for (uint32_t i = 0; i < chunk; ++i) {
    drum_l[i] = mix.bus_drive_drum * b.music_gain * drum_l[i];
    drum_r[i] = mix.bus_drive_drum * b.music_gain * drum_r[i];
    sfx_l[i] = mix.bus_drive_sfx * (b.sfx_gain * buses.sfx_voices_l[i] + sfx_l[i]);
    sfx_r[i] = mix.bus_drive_sfx * (b.sfx_gain * buses.sfx_voices_r[i] + sfx_r[i]);
  }
  for (float* bus : {drum_l, drum_r, sfx_l, sfx_r}) sfx::tanh_block(bus, bus, chunk);
}

// The PCM voices, each added in voice order as a frame adds them, into the PCM sums; and the command PCM
// voice's samples.
void render_pcm(AudioEngineState& s, const MixBlock& b, uint32_t chunk) {
  SynthBuses& buses = s.synth_buses;
  if (!b.pcm_frozen)
    for (PcmVoice& v : s.pcm_voices) pcm_voice_block(v, buses.pcm_l.data(), buses.pcm_r.data(), chunk);
  float* command_pcm = buses.command_pcm.data();
  if (s.command_pcm.active) {
    for (uint32_t i = 0; i < chunk; ++i) command_pcm[i] = command_pcm_sample(s.command_pcm);
  } else {
    std::fill(command_pcm, command_pcm + chunk, 0.0f);
  }
}

// Every frame's buses summed with their gains; what is not finite gives 0, so that it never reaches the
// equaliser's state or the output.
void sum_chunk_buses(AudioEngineState& s, const MixBlock& b, uint32_t chunk) {
  const MixSettings& mix = s.mix;
  SynthBuses& buses = s.synth_buses;
  const float* music = s.music_buffer.data();
  const float* command_pcm = buses.command_pcm.data();
  const float* drum_l = buses.drum_l.data();
  const float* drum_r = buses.drum_r.data();
  const float* sfx_l = buses.sfx_bus_l.data();
  const float* sfx_r = buses.sfx_bus_r.data();
  const float* pcm_l = buses.pcm_l.data();
  const float* pcm_r = buses.pcm_r.data();
  float* sum_l = buses.sum_l.data();
  float* sum_r = buses.sum_r.data();
  uint32_t i = 0;
#if defined(__SSE2__)
  {
    const __m128 lane_mute = _mm_set1_ps(b.mute), lane_music = _mm_set1_ps(b.music_gain);
    const __m128 gain_pcm = _mm_set1_ps(mix.bus_gain_pcm), gain_synth = _mm_set1_ps(mix.bus_gain_synth);
    const __m128 gain_sfx = _mm_set1_ps(mix.bus_makeup_sfx * mix.bus_gain_sfx);
    const __m128 gain_drum = _mm_set1_ps(mix.bus_makeup_drum * mix.bus_gain_drum);
    auto side = [&](__m128 m, __m128 pcm, const float* synth, __m128 c, const float* drum, const float* sfx) {
      const __m128 pcm_bus = _mm_add_ps(_mm_add_ps(_mm_mul_ps(lane_mute, pcm), _mm_mul_ps(lane_music, m)), c);
      const __m128 synth_bus = _mm_mul_ps(lane_music, _mm_loadu_ps(synth));
      const __m128 x = _mm_add_ps(
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(gain_pcm, pcm_bus), _mm_mul_ps(gain_synth, synth_bus)),
                     _mm_mul_ps(gain_sfx, _mm_loadu_ps(sfx))),
          _mm_mul_ps(gain_drum, _mm_loadu_ps(drum)));
      return _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(x, x), _mm_setzero_ps()), x);  // what is not finite gives 0
    };
    for (; i + 4 <= chunk; i += 4) {
      const __m128 m0 = _mm_loadu_ps(music + 2 * i), m1 = _mm_loadu_ps(music + 2 * i + 4);
      const __m128 c = _mm_loadu_ps(command_pcm + i);
      const __m128 left = side(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_loadu_ps(pcm_l + i),
                               buses.synth_l.data() + i, c, drum_l + i, sfx_l + i);
      const __m128 right = side(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)), _mm_loadu_ps(pcm_r + i),
                                buses.synth_r.data() + i, c, drum_r + i, sfx_r + i);
      _mm_storeu_ps(sum_l + i, left);
      _mm_storeu_ps(sum_r + i, right);
    }
  }
#endif
  for (; i < chunk; ++i) {
    const float c = command_pcm[i];
    const BusInputs left{.music = music[2 * i], .pcm = pcm_l[i], .synth = buses.synth_l[i], .command_pcm = c};
    const BusInputs right{.music = music[2 * i + 1], .pcm = pcm_r[i], .synth = buses.synth_r[i], .command_pcm = c};
    sum_l[i] = finite_or_zero(sum_buses(mix, left, b.mute, b.music_gain, drum_l[i], sfx_l[i]));
    sum_r[i] = finite_or_zero(sum_buses(mix, right, b.mute, b.music_gain, drum_r[i], sfx_r[i]));
  }
}

// Each frame's sums through the equaliser and the master gain (folded to one channel for a mono output) into
// the rings and the output's first two channels.
void master_chunk(AudioEngineState& s, const MixBlock& b, float* out, uint8_t* wbase, size_t position,
                  uint32_t chunk) {
  const float* sum_l = s.synth_buses.sum_l.data();
  const float* sum_r = s.synth_buses.sum_r.data();
  const float master = s.mix.master_gain_active;
  const size_t C = b.channels;
  float* scope = scope_ring(wbase);
  for (uint32_t i = 0; i < chunk; ++i) {
    const size_t f = position + i;
    float L = sum_l[i];
    float R = sum_r[i];
    if (b.equalise) eq_filter_frame(s.eq, L, R);
    if (C == 1) {
      L = R = (L + R) * 0.5f * master;
    } else {
      L *= master;
      R *= master;
    }
    if (b.analyse) {
      uint64_t w = s.analysis->write_index.load(std::memory_order_relaxed);
      s.analysis->frames[2 * (w % kAnalysisFrames)] = L;
      s.analysis->frames[2 * (w % kAnalysisFrames) + 1] = R;
      s.analysis->write_index.store(w + 1, std::memory_order_relaxed);
    }
    const uint32_t slot = (b.base_count + static_cast<uint32_t>(f)) % QUARN_SCOPE_RING_FRAMES;
    scope[2 * slot] = L;
    scope[2 * slot + 1] = R;
    out[f * C] = L;
    if (C >= 2) out[f * C + 1] = R;
  }
}

// The block's closing writes: the release list, the scope's count, the PCM positions, the meters, the
// pattern view and the song's status.
void end_block(AudioEngineState& s, const MixBlock& b, uint8_t* wbase, size_t frames) {
  compact_released_voices(s.sfx_channels);
  write_scope_write_count(wbase, b.base_count + static_cast<uint32_t>(frames));
  write_pcm_play_positions(s.pcm_voices, wbase);
  write_music_meters(wbase, s.song ? b.meters : MeterEntries{});
  write_pattern_view(wbase, s.song);
  write_song_status(wbase, s.song);
}

}  // namespace

void render_mix(AudioEngineState& s, float* out, size_t sample_count, size_t channels, uint8_t* wbase,
                const CallbackGains& gains, uint32_t frames_in_block) {
  std::fill(out, out + sample_count, 0.0f);  // also the channels beyond the second
  MixBlock block = begin_block(s, channels, wbase, frames_in_block);
  read_channel_records(s, wbase);
  block_gains(s, gains, block);
  const size_t frames = sample_count / block.channels;
  ChunkVoices voices;
  for (size_t position = 0; position < frames;) {
    const uint32_t request = static_cast<uint32_t>(std::min<size_t>(frames - position, kMusicChunkFrames));
    const uint32_t chunk = render_music(s, block, wbase, position, request);
    collect_chunk_voices(s, voices);
    render_voice_groups(s, voices, chunk);
    saturate_buses(s.synth_buses, s.mix, block, chunk);
    render_pcm(s, block, chunk);
    sum_chunk_buses(s, block, chunk);
    master_chunk(s, block, out, wbase, position, chunk);
    // The limiter over the chunk's output at once (the channels beyond the second hold zeros, which it
    // leaves as they are).
    limit_and_clamp_block(out + position * block.channels, chunk * block.channels, block.limiter);
    position += chunk;
  }
  end_block(s, block, wbase, frames);
}

}  // namespace quarn::audio

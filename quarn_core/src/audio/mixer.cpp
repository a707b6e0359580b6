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

void render_mix(AudioEngineState& s, float* out, size_t sample_count, size_t channels, uint8_t* wbase,
                const CallbackGains& gains, uint32_t frames_in_block) {
  const size_t C = std::max<size_t>(channels, 1);
  const size_t frames = sample_count / C;
  const uint8_t* rbase = s.console_memory;
  const float rate = s.output_rate;
  const float dt = 1.0f / rate;
  const auto& pans = pan_table();
  const MixSettings& mix = s.mix;

  std::fill(out, out + sample_count, 0.0f);  // also the channels beyond the second
  const bool eq_on = begin_eq_block(s.eq, rate, rbase, mix);
  const uint32_t countdown = s.analysis->countdown.load(std::memory_order_relaxed);
  const bool analyse = countdown != 0;
  if (analyse) s.analysis->countdown.store(countdown - 1, std::memory_order_relaxed);
  const bool limiter = mix.limiter_enabled != 0;
  write_scope_fixed_fields(wbase, rate, frames_in_block);
  const uint32_t base_count = read_scope_write_count(wbase);

  SfxChannelMap& sfx = s.sfx_channels;
  poll_sfx_channels(sfx, rbase, rate);
  step_command_voice(s.command_voice);
  refresh_voice_tables(s, rbase);

  write_pcm_info(wbase, rate);
  poll_pcm_channels(s.pcm_voices, kPcmVoiceCount, rbase, rate);

  CommandPcmVoice& cpcm = s.command_pcm;
  prepare_command_pcm(cpcm, rate);

  MeterEntries meters{};
  std::optional<SongSlot>& song = s.song;
  if (song) sample_song_meters(*song->song, song->player, meters);

  const float mute = gains.minimised ? 0.0f : 1.0f;
  const float sfx_gain = gains.second_gain * mute;
  float music_gain = 1.0f;
  bool tracker_silenced = false;
  if (song) {
    if (song->owner) {
      tracker_silenced = song->paused;
    } else {
      music_gain = gains.music_gain * mute;
      tracker_silenced = gains.host_pause || song->paused;
    }
  }
  const bool pcm_frozen = gains.host_pause;
  float* scope = scope_ring(wbase);

  // An equaliser whose bands all stand aside and whose states have died away passes every frame as it is.
  const bool equalise = eq_on && !eq_idle(s.eq);
  size_t position = 0;
  while (position < frames) {
    const uint32_t request = static_cast<uint32_t>(std::min<size_t>(frames - position, kMusicChunkFrames));
    uint32_t chunk = request;
    float* music = s.music_buffer.data();
    if (!song || tracker_silenced) {
      std::fill(music, music + 2 * request, 0.0f);
    } else {
      trevmor::PlayerState& player = song->player;
      chunk = render_song_frames(*song->song, player, music, request);
      if (chunk == 0 || chunk > request) {  // never from a working tracker; keeps the loop finite
        std::fill(music, music + 2 * request, 0.0f);
        chunk = request;
      }
      if (player.rows_played != s.last_tracker_rows) {
        s.last_tracker_rows = player.rows_played;
        start_tracker_voiced_notes(s);
        write_scope_row_change(wbase, base_count + static_cast<uint32_t>(position), player.last_row_order,
                               player.last_row_row);
      }
      follow_tracker_voices(s);
      sample_song_meters(*song->song, player, meters);
      if (player.song_ended) {
        player.song_ended = false;
        if (song->end_counter != std::numeric_limits<uint32_t>::max()) ++song->end_counter;
      }
    }

    // The synthesiser voices render a chunk at a time, all together (so that those of one engine can go
    // side by side), then each is added into the sums of its bus in the order a frame adds them.
    SynthBuses& buses = s.synth_buses;
    buses.clear(chunk);
    struct Mixed {
      float* left;
      float* right;
    };
    std::array<SfxVoice*, kMixedSynthVoices> mixed_voices;
    std::array<float*, kMixedSynthVoices> mixed_rows;
    std::array<Mixed, kMixedSynthVoices> mixed_buses;
    size_t mixed = 0;
    auto add_voice = [&](SfxVoice& v, float* left, float* right) {
      if (mixed == kMixedSynthVoices) return;  // more voices than the pools hold: never
      mixed_voices[mixed] = &v;
      mixed_rows[mixed] = buses.voices.data() + kMusicChunkFrames * mixed;
      mixed_buses[mixed] = {left, right};
      ++mixed;
    };
    for (uint8_t vi : sfx.channel_voice) {
      SfxVoice& v = sfx.voices[vi];
      if (sfx_voice_active(v)) add_voice(v, buses.sfx_l.data(), buses.sfx_r.data());
    }
    for (uint8_t k = 0; k < sfx.released_count; ++k) {
      SfxVoice& v = sfx.voices[sfx.released[k]];
      if (sfx_voice_active(v)) add_voice(v, buses.sfx_l.data(), buses.sfx_r.data());
    }
    for (SfxVoice& v : s.tracker_voices) {
      if (!sfx_voice_active(v)) continue;
      if (v.definition.engine() == kDrumEngine) add_voice(v, buses.drum_l.data(), buses.drum_r.data());
      else add_voice(v, buses.synth_l.data(), buses.synth_r.data());
    }
    if (SfxVoice& v = s.command_voice; sfx_voice_active(v))
      add_voice(v, buses.command_l.data(), buses.command_r.data());
    render_sfx_voice_blocks(mixed_voices.data(), mixed_rows.data(), mixed, rbase, dt, rate, chunk);
    for (size_t j = 0; j < mixed; ++j) {
      const float* voice_out = mixed_rows[j];
      const PanGains& p = pans[mixed_voices[j]->params[kParamPan]];
      float* left = mixed_buses[j].left;
      float* right = mixed_buses[j].right;
      for (uint32_t i = 0; i < chunk; ++i) {
        left[i] += voice_out[i] * p.left;
        right[i] += voice_out[i] * p.right;
      }
    }

    // The drum and sfx buses' saturators, a chunk at a time (into the drum bus and command arrays, which
    // are read for nothing else).
    float* drum_l = buses.drum_l.data();
    float* drum_r = buses.drum_r.data();
    float* sfx_l = buses.command_l.data();
    float* sfx_r = buses.command_r.data();
    for (uint32_t i = 0; i < chunk; ++i) {
      drum_l[i] = mix.bus_drive_drum * music_gain * drum_l[i];
      drum_r[i] = mix.bus_drive_drum * music_gain * drum_r[i];
      sfx_l[i] = mix.bus_drive_sfx * (sfx_gain * buses.sfx_l[i] + sfx_l[i]);
      sfx_r[i] = mix.bus_drive_sfx * (sfx_gain * buses.sfx_r[i] + sfx_r[i]);
    }
    for (float* bus : {drum_l, drum_r, sfx_l, sfx_r}) sfx::tanh_block(bus, bus, chunk);

    // The PCM voices too, each added in voice order as a frame adds them.
    if (!pcm_frozen)
      for (PcmVoice& v : s.pcm_voices) pcm_voice_block(v, buses.pcm_l.data(), buses.pcm_r.data(), chunk);

    // The command PCM voice's samples (into the sfx bus arrays, whose sums are read no more), then every
    // frame's bus sums a chunk at a time (into the PCM arrays).
    float* command_pcm = buses.sfx_l.data();
    if (cpcm.active) {
      for (uint32_t i = 0; i < chunk; ++i) command_pcm[i] = command_pcm_sample(cpcm);
    } else {
      std::fill(command_pcm, command_pcm + chunk, 0.0f);
    }
    float* sum_l = buses.pcm_l.data();
    float* sum_r = buses.pcm_r.data();
    uint32_t i = 0;
#if defined(__SSE2__)
    {
      const __m128 lane_mute = _mm_set1_ps(mute), lane_music = _mm_set1_ps(music_gain);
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
        const __m128 left = side(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_loadu_ps(sum_l + i),
                                 buses.synth_l.data() + i, c, drum_l + i, sfx_l + i);
        const __m128 right = side(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)), _mm_loadu_ps(sum_r + i),
                                  buses.synth_r.data() + i, c, drum_r + i, sfx_r + i);
        _mm_storeu_ps(sum_l + i, left);
        _mm_storeu_ps(sum_r + i, right);
      }
    }
#endif
    for (; i < chunk; ++i) {
      const float c = command_pcm[i];
      const BusInputs left{.music = music[2 * i], .pcm = sum_l[i], .synth = buses.synth_l[i], .command_pcm = c};
      const BusInputs right{.music = music[2 * i + 1], .pcm = sum_r[i], .synth = buses.synth_r[i], .command_pcm = c};
      // Nothing non-finite may reach the equaliser's state or the output.
      sum_l[i] = finite_or_zero(sum_buses(mix, left, mute, music_gain, drum_l[i], sfx_l[i]));
      sum_r[i] = finite_or_zero(sum_buses(mix, right, mute, music_gain, drum_r[i], sfx_r[i]));
    }

    for (i = 0; i < chunk; ++i) {
      const size_t f = position + i;
      float L = sum_l[i];
      float R = sum_r[i];

      if (equalise) eq_filter_frame(s.eq, L, R);
      if (C == 1) {
        L = R = (L + R) * 0.5f * mix.master_gain_active;
      } else {
        L *= mix.master_gain_active;
        R *= mix.master_gain_active;
      }
      if (analyse) {
        uint64_t w = s.analysis->write_index.load(std::memory_order_relaxed);
        s.analysis->frames[2 * (w % kAnalysisFrames)] = L;
        s.analysis->frames[2 * (w % kAnalysisFrames) + 1] = R;
        s.analysis->write_index.store(w + 1, std::memory_order_relaxed);
      }
      const uint32_t slot = (base_count + static_cast<uint32_t>(f)) % QUARN_SCOPE_RING_FRAMES;
      scope[2 * slot] = L;
      scope[2 * slot + 1] = R;
      out[f * C] = L;
      if (C >= 2) out[f * C + 1] = R;
    }
    // The chunk's output through the limiter at once (the channels beyond the second hold zeros, which
    // it leaves as they are).
    limit_and_clamp_block(out + position * C, chunk * C, limiter);
    position += chunk;
  }

  compact_released_voices(sfx);
  write_scope_write_count(wbase, base_count + static_cast<uint32_t>(frames));
  write_pcm_play_positions(s.pcm_voices, wbase);
  write_music_meters(wbase, song ? meters : MeterEntries{});
  write_pattern_view(wbase, song);
  write_song_status(wbase, song);
}

}  // namespace quarn::audio

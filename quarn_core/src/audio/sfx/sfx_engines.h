// The synthesis engines behind render_sfx_voice and the modulation and effects they share. Private to
// the audio engine; every function runs on the audio thread and allocates nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/byte_units.h"
#include "dsp/svf_block.h"
#include "dsp/vector_math.h"
#include "quarn/audio/sfx_voice.h"

namespace quarn::audio::sfx {

inline constexpr float kTwoPi = 6.28318530717958647692f;
inline constexpr float kPi = 3.14159265358979323846f;

// Parameter bytes as the engines read them: unsigned /255, signed /127 clamped to -1..1.
inline uint8_t byte_at(const SfxVoiceParams& p, size_t off) { return p[off]; }
inline float unit(const SfxVoiceParams& p, size_t off) { return kOver255[p[off]]; }
inline int8_t signed_byte(const SfxVoiceParams& p, size_t off) { return static_cast<int8_t>(p[off]); }
inline float signed_unit(const SfxVoiceParams& p, size_t off) {
  return std::clamp(static_cast<float>(signed_byte(p, off)) / 127.0f, -1.0f, 1.0f);
}
inline int16_t signed_word(const SfxVoiceParams& p, size_t off) {
  return static_cast<int16_t>(quarn_load_u16le(p.data() + off));
}
inline uint16_t word(const SfxVoiceParams& p, size_t off) { return quarn_load_u16le(p.data() + off); }

// Float to i32: truncates toward zero, saturates, NaN gives 0.
inline int32_t to_i32(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return 2147483647;
  if (x <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int32_t>(x);
}

// The voice's shared noise generator: values from -1 up to just under 3.
inline float next_noise(uint32_t& s) {
  s = s * 1103515245u + 12345u;
  return static_cast<float>(s >> 16) * (1.0f / 32768.0f) * 2.0f - 1.0f;
}

inline float volume_gain(const SfxVoice& v) { return std::sqrt(unit(v.params, kParamVolume)); }

// A filter's coefficient tan(pi fc / rate), computed again only when the cutoff or the rate changed since
// the last sample (through the same tangent as a sweeping filter's, so a cutoff gives one coefficient).
inline float filter_coefficient(FilterCoefficient& c, float fc, float rate) {
  if (fc != c.fc || rate != c.rate) {
    c.fc = fc;
    c.rate = rate;
    c.g = tan1(kPi * fc / rate);
  }
  return c.g;
}

// Curve-shaped position: x clamped to 0..1, then through curve slot `slot` when its number is set.
float shape(const SfxVoice& v, size_t slot, float x);

// Slide rates in Hz per second (and per second squared) for the limit's direction.
float slide_rate(const SfxVoice& v);
float slide_accel_rate(const SfxVoice& v);
float apply_voice_effects(SfxVoice& v, float x, float dt, float output_rate);

// The most samples an engine renders in one call: its working arrays hold this many.
inline constexpr size_t kMaxEngineBlock = 256;

// The pitch of the next n samples (at most kMaxEngineBlock) into f: the slide over span T (which sets
// `frequency`), then trill, vibrato, the slide's limit (a ceiling while the slide rises and a floor while
// it falls) and last the 10..22000 Hz range, which bounds every phase step.
void pitch_block(SfxVoice& v, float* __restrict f, size_t n, float dt, float span);
// How many of the next n samples run up to and including the one the repeat restarts the note after (n
// when none does): an engine renders no further in one go, since the restart changes its state.
size_t samples_to_repeat(const SfxVoice& v, size_t n, float dt);
// The state-variable filter over n samples, four at a time where it can.
void svf_block(float& i1, float& i2, const float* x, float* y, size_t n, float g, float k, SvfOutput output);
// apply_voice_effects over n samples in place.
void apply_voice_effects_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float output_rate);

void sfxr_note_start(SfxVoice& v, float output_rate);
void reset_sfxr_params(SfxVoice& v, float output_rate);
// sfxr period of a 0..2000 frequency value at rate factor k.
float sfxr_period(uint16_t value, float k);

// Each engine renders up to n samples of its note into out and returns how many it rendered, at least one:
// fewer than n when it ended the note on the last of them, or when it renders a block in parts.
size_t sfxr_block(SfxVoice& v, float* __restrict out, size_t n, float output_rate);
size_t wavetable_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float output_rate);
size_t fm_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float output_rate);
size_t drum_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float output_rate);
// sfxr_block for `count` voices (at most four) at once, voices[j] into outs[j], rendered[j] samples each: the
// filters' recursions of the voices run side by side, each with the arithmetic it has alone.
void sfxr_blocks(SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count, size_t n,
                 float output_rate);

// What an engine renders before the effects chain: `heard` samples, and whether the note ends on the
// sample after them (which is rendered silent).
struct EngineRaw {
  size_t heard = 0;
  bool ends = false;
};
// The engines' blocks up to the effects chain; each block function is its raw part, then
// apply_voice_effects_block over the heard samples, then end_engine_block.
EngineRaw wavetable_raw(SfxVoice& v, float* __restrict out, size_t n, float dt, float output_rate);
EngineRaw drum_raw(SfxVoice& v, float* __restrict out, size_t n, float dt, float output_rate);
// fm's raw part for `count` voices at once, voices[j] into outs[j]: the feedback recursions of four voices
// run side by side, with the same arithmetic as one voice's.
void fm_raw_blocks(SfxVoice* const* voices, float* const* outs, EngineRaw* raws, size_t count, size_t n, float dt,
                   float output_rate);
// drum's raw part for `count` voices at once: their tilts run side by side, with the same arithmetic as one
// voice's.
void drum_raw_blocks(SfxVoice* const* voices, float* const* outs, EngineRaw* raws, size_t count, size_t n, float dt,
                     float output_rate);
// The note's end after the effects, when the engine ended it; returns how many samples the block rendered.
inline size_t end_engine_block(SfxVoice& v, float* out, EngineRaw raw) {
  if (!raw.ends) return raw.heard;
  out[raw.heard] = 0.0f;
  end_sfx_voice(v);
  return raw.heard + 1;
}
// apply_voice_effects_block for `count` voices, voices[j] over the heard samples of raws[j] in outs[j]: the
// filters' recursions of voices that sweep run four side by side.
void apply_voice_effects_blocks(SfxVoice* const* voices, float* const* outs, const EngineRaw* raws, size_t count,
                                float dt, float output_rate);

// The voice's block loop (render_sfx_voice_block) over the given engine in place of the voice's own: the
// per-note set-up, the engine's parts and the release fade. An engine that renders nothing (or more than
// it was asked for) ends the voice with one logged fault.
using EngineBlock = size_t (*)(SfxVoice& v, float* out, size_t n, float dt, float output_rate);
void render_voice_block_with(EngineBlock engine, SfxVoice& v, const uint8_t* console_memory, float dt,
                             float output_rate, float* out, size_t n);
// The same loop over out[done..n), for a voice whose first `done` samples are already there.
void render_voice_block_from(EngineBlock engine, SfxVoice& v, const uint8_t* console_memory, float dt,
                             float output_rate, float* out, size_t done, size_t n);

}  // namespace quarn::audio::sfx

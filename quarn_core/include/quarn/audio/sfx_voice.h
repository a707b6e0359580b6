// One voice of the sound-effect synthesiser: its record (every engine's state lives in it, in fixed
// arrays, so rendering never allocates), note start, live updates, note-off, release and one sample.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quarn/audio/sfx_definition.h"

namespace quarn::audio {

inline constexpr uint8_t kStageAttack = 0;
inline constexpr uint8_t kStageDecay = 1;
inline constexpr uint8_t kStageRelease = 2;
inline constexpr uint8_t kStageFinished = 3;
inline constexpr uint8_t kStageReleased = 4;  // FM: the operators are in their release

inline constexpr size_t kDelayLineSize = 1024;
inline constexpr size_t kCurveSlots = 6;
inline constexpr size_t kCurvePoints = 128;
inline constexpr size_t kWavetableSize = 256;
inline constexpr size_t kWavetableLevelFloats = 508;  // 256 + 128 + ... + 4

struct FmOperatorState {
  float phase = 0.0f;  // radians
  float env_time = 0.0f;
  float env_level = 0.0f;
  float release_start = 0.0f;
  float last = 0.0f;
  float previous = 0.0f;
  uint8_t env_stage = 0;
};

struct SfxrState {
  int32_t phase = 0;
  float period = 0.0f;
  float max_period = 0.0f;
  float slide = 0.0f;
  float slide_delta = 0.0f;
  float square_duty = 0.0f;
  float duty_slide = 0.0f;
  float arp_factor = 0.0f;
  int32_t arp_limit = 0;
  int32_t arp_counter = 0;
  uint8_t env_stage = 0;
  int32_t env_counter = 0;
  std::array<int32_t, 3> env_length{};
  float punch = 0.0f;
  float lp_out = 0.0f;
  float lp_delta = 0.0f;
  float hp_out = 0.0f;
  float lp_weight = 0.0f;
  float lp_weight_factor = 0.0f;
  float lp_damping = 0.0f;
  float hp_weight = 0.0f;
  float hp_weight_factor = 0.0f;
  float vib_phase = 0.0f;
  float vib_speed = 0.0f;
  float vib_amplitude = 0.0f;
  float phaser_offset = 0.0f;
  float phaser_delta = 0.0f;
  std::array<float, 1024> phaser{};
  uint32_t phaser_index = 0;
  std::array<float, 32> noise{};
  int32_t repeat_limit = 0;
  int32_t repeat_counter = 0;
  float gain = 0.0f;
  bool playing = false;
  bool filter_on = false;
  bool limit_on = false;
};

// The last filter coefficient tan(pi fc / rate) a filter computed, and the cutoff and rate it is for.
struct FilterCoefficient {
  float fc = -1.0f, rate = 0.0f, g = 0.0f;
};

struct DrumState {
  float i1 = 0.0f, i2 = 0.0f;  // state-variable filter integrators
  float time = 0.0f;
  float p1 = 0.0f, p2 = 0.0f;  // oscillator phases, 0..1
  uint32_t noise_seed = 12345;
  float hp_in = 0.0f, hp_out = 0.0f;
  float tilt_low = 0.0f;
  FilterCoefficient noise_g, tilt_g;
};

struct WavetableCache {
  std::array<uint8_t, kWavetableSize> raw{};
  std::array<float, kWavetableLevelFloats> levels{};
  bool valid = false;
  uint8_t number = 0;
};

struct SfxVoice {
  std::array<float, kDelayLineSize> delay_line{};
  SfxDefinition definition;
  SfxDefinition base_definition;  // untransposed; only the tracker-voiced instruments read it
  SfxVoiceParams params{};
  std::array<FmOperatorState, 4> operators{};
  float lp_i1 = 0.0f, lp_i2 = 0.0f;
  uint64_t delay_write = 0;
  std::array<std::array<float, kCurvePoints>, kCurveSlots> curves{};
  std::array<uint8_t, kCurveSlots> curve_numbers{};
  SfxrState sfxr;
  uint32_t noise_seed = 0;
  uint32_t tuned_period = 0;  // tracker-voiced instruments
  float tracker_level = 0.0f;  // tracker-voiced instruments, 0..64
  float note_time = 0.0f;
  float env_level = 0.0f;
  float env_start = 0.0f;
  float frequency = 0.0f;
  float wavetable_phase = 0.0f;
  float vibrato_timer = 0.0f;
  float vibrato_phase = 0.0f;
  float trill_timer = 0.0f;
  float trill_ratio = 1.0f;
  float lowpass_cutoff = 0.0f;
  float highpass_cutoff = 0.0f;
  FilterCoefficient lowpass_g, highpass_g;
  float hp_in = 0.0f;
  float hp_out = 0.0f;
  float delay_amount = 0.0f;
  float repeat_timer = 0.0f;
  float slide_time = 0.0f;
  float base_frequency = 0.0f;
  float pitch_ratio = 1.0f;
  DrumState drum;
  float release_gain = 1.0f;
  float release_time = 0.005f;
  WavetableCache wavetable;
  uint8_t trigger_seen = 0;
  uint8_t stage = kStageFinished;
  uint8_t trill_toggle = 0;
  uint8_t last_trigger = 0;
  uint8_t releasing = 0;
};

// A voice in its fresh state with the given noise seed.
SfxVoice fresh_sfx_voice(uint32_t noise_seed);

inline bool sfx_voice_active(const SfxVoice& v) {
  return v.params[kParamModel] != 0 && v.stage != kStageFinished;
}

// Which engine really plays a voice: engine 0 hands models 5 and 6 to the wavetable and FM engines.
inline bool plays_wavetable(const SfxDefinition& d, uint8_t model) {
  return d.engine() == kWavetableEngine || (d.engine() == kSfxrEngine && model == 5);
}
inline bool plays_fm(const SfxDefinition& d, uint8_t model) {
  return d.engine() == kFmEngine || (d.engine() == kSfxrEngine && model == 6);
}
inline bool plays_sfxr(const SfxDefinition& d, uint8_t model) {
  return d.engine() == kSfxrEngine && model >= 1 && model <= 4;
}

// Starts the release fade of a sounding voice, with the definition's release length (5 ms when 0).
void release_sfx_voice(SfxVoice& v);

// Ends the note at once: the voice is free from this sample on (model 0, finished) and carries no release.
// The sfxr note it played stays playing, so a later note of model 7 and up on that engine goes on with it.
void end_sfx_voice(SfxVoice& v);

// Ends the voice and its sfxr note at once (voice stealing, the end of a release fade).
void stop_sfx_voice(SfxVoice& v);

// Starts the release fade of a voice that still sounds and is not releasing yet; otherwise nothing.
void release_sounding_sfx_voice(SfxVoice& v);

// Releases every voice of a pool that still sounds and is not releasing yet.
void release_voice_pool(std::vector<SfxVoice>& pool);

// Starts a note from a parameter block and a definition copy.
void start_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, const SfxDefinition& definition);

// Applies a block whose trigger equals the voice's: release (model 0), note-off (255) or a live update.
void update_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, float output_rate);

// Ends the note in its engine's own way (FM and wavetable release, sfxr decay; others fade).
void note_off_sfx_voice(SfxVoice& v);

// Moves the sounding note to a new frequency word.
void retune_sfx_voice(SfxVoice& v, uint16_t new_freq, float output_rate);

// One output sample of an active voice; dt = 1 / output rate.
float render_sfx_voice(SfxVoice& v, const uint8_t* console_memory, float dt, float output_rate);

// The next n output samples of the voice, as n calls of render_sfx_voice give them (to float rounding):
// zeros once it is free.
void render_sfx_voice_block(SfxVoice& v, const uint8_t* console_memory, float dt, float output_rate, float* out,
                            size_t n);

// render_sfx_voice_block for each of `count` voices, voices[j] into outs[j], with the same output: voices of
// one engine whose recursions can run side by side render together, four at a time.
void render_sfx_voice_blocks(SfxVoice* const* voices, float* const* outs, size_t count,
                             const uint8_t* console_memory, float dt, float output_rate, size_t n);

// Reloads the voice's six curves from the console memory's curve table.
void load_voice_curves(SfxVoice& v, const uint8_t* console_memory);

// Rebuilds the voice's wavetable levels when table n or its bytes changed.
void load_voice_wavetable(SfxVoice& v, const uint8_t* console_memory, uint8_t n);

// Both of the above for the note the voice plays: its curves, and its wavetable when a wavetable plays it.
void load_voice_tables(SfxVoice& v, const uint8_t* console_memory);

}  // namespace quarn::audio

// A sound-effect voice: note start, the per-note set-up on its first sample, dispatch to the engine, the
// release fade, and the changes a sounding note takes (live update, note-off, release, retune).
#include "quarn/audio/sfx_voice.h"

#include <algorithm>
#include <cmath>

#include "quarn/audio/log.h"
#include "sfx/sfx_engines.h"

namespace quarn::audio {

namespace {

// Runs once on the first sample of every note: clears the per-note engine state and loads the tables.
void note_setup(SfxVoice& v, const uint8_t* console_memory, float rate) {
  v.last_trigger = v.params[kParamTrigger];
  v.slide_time = 0.0f;
  v.operators = {};
  const uint32_t seed = v.params[kParamTrigger] + v.noise_seed;
  v.drum = DrumState{};
  v.drum.noise_seed = seed;
  load_voice_tables(v, console_memory);
  if (plays_sfxr(v.definition, v.params[kParamModel])) sfx::sfxr_note_start(v, rate);
}

// Renders up to n samples of the voice's engine; returns how many it rendered (see sfx_engines.h).
size_t engine_block(SfxVoice& v, float* out, size_t n, float dt, float rate) {
  const uint8_t model = v.params[kParamModel];
  switch (v.definition.engine()) {
    case kSfxrEngine:
      if (model == 5) return sfx::wavetable_block(v, out, n, dt, rate);
      if (model == 6) return sfx::fm_block(v, out, n, dt, rate);
      return sfx::sfxr_block(v, out, n, rate);  // models 7 and up started no note: the voice ends unless one plays
    case kWavetableEngine: return sfx::wavetable_block(v, out, n, dt, rate);
    case kFmEngine: return sfx::fm_block(v, out, n, dt, rate);
    case kDrumEngine: return sfx::drum_block(v, out, n, dt, rate);
    default: std::fill(out, out + n, 0.0f); return n;  // no engine: silent until released
  }
}

// An engine that makes no progress (or claims more samples than it was asked for) would hold the audio thread
// in its block loop for ever: the voice ends instead, and the rest of its block is silent. The message is a
// constant, so reporting it allocates nothing.
void stop_stalled_voice(SfxVoice& v) {
  stop_sfx_voice(v);
  audio_log(LogLevel::Error, "sfx_voice",
            "A synthesiser engine made no progress through its block; its voice was stopped.");
}

// How many samples of the release fade are left, counting the one that takes the gain to zero or below.
size_t fade_length(const SfxVoice& v, float dt, size_t limit) {
  float gain = v.release_gain;
  for (size_t i = 1; i < limit; ++i) {
    gain = gain - dt / v.release_time;
    if (gain <= 0.0f) return i;
  }
  return limit;
}

}  // namespace

SfxVoice fresh_sfx_voice(uint32_t noise_seed) {
  SfxVoice v;
  v.noise_seed = noise_seed;
  return v;
}

void release_sfx_voice(SfxVoice& v) {
  v.releasing = 1;
  v.release_gain = 1.0f;
  uint8_t ms = v.definition.release_ms();
  v.release_time = ms == 0 ? 0.005f : ms / 1000.0f;
}

void end_sfx_voice(SfxVoice& v) {
  v.params[kParamModel] = 0;
  v.stage = kStageFinished;
  v.releasing = 0;
  v.release_gain = 1.0f;
  v.release_time = 0.005f;
}

void stop_sfx_voice(SfxVoice& v) {
  v.sfxr.playing = false;
  end_sfx_voice(v);
}

void release_sounding_sfx_voice(SfxVoice& v) {
  if (v.stage != kStageFinished && !v.releasing) release_sfx_voice(v);
}

void release_voice_pool(std::vector<SfxVoice>& pool) {
  for (SfxVoice& v : pool) release_sounding_sfx_voice(v);
}

void start_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, const SfxDefinition& definition) {
  v.trigger_seen = params[kParamTrigger];
  v.params = params;
  v.definition = definition;
  v.note_time = 0.0f;
  const bool was_finished = v.stage == kStageFinished;
  v.stage = kStageAttack;
  if (was_finished) {
    v.env_start = 0.0f;
    v.wavetable_phase = 0.0f;
    v.hp_in = v.hp_out = 0.0f;
    v.delay_line.fill(0.0f);
    v.lp_i1 = v.lp_i2 = 0.0f;
    v.delay_write = 0;
  } else {
    v.env_start = v.env_level * v.release_gain;  // the new note starts from the level that was heard
  }
  v.releasing = 0;
  v.release_gain = 1.0f;
  const uint8_t model = params[kParamModel];
  const uint16_t freq = quarn_load_u16le(params.data() + kParamFreq);
  const float f = plays_sfxr(definition, model) ? sfxr_frequency(freq) : static_cast<float>(freq);
  v.frequency = v.base_frequency = f;
  v.pitch_ratio = 1.0f;
  v.vibrato_timer = v.vibrato_phase = 0.0f;
  v.trill_timer = 0.0f;
  v.trill_toggle = 0;
  v.trill_ratio = std::pow(2.0f, static_cast<float>(static_cast<int8_t>(params[kParamArpStep])) / 12.0f);
  v.lowpass_cutoff = static_cast<float>(params[kParamLowpass]) / 255.0f;
  v.highpass_cutoff = static_cast<float>(params[kParamHighpass]) / 255.0f;
  v.delay_amount = sfx::signed_unit(params, kParamPhaserOffset);
  v.repeat_timer = 0.0f;
  v.last_trigger = static_cast<uint8_t>(params[kParamTrigger] - 1);
}

namespace sfx {

void render_voice_block_with(EngineBlock engine, SfxVoice& v, const uint8_t* console_memory, float dt,
                             float output_rate, float* out, size_t n) {
  render_voice_block_from(engine, v, console_memory, dt, output_rate, out, 0, n);
}

void render_voice_block_from(EngineBlock engine, SfxVoice& v, const uint8_t* console_memory, float dt,
                             float output_rate, float* out, size_t done, size_t n) {
  while (done < n && sfx_voice_active(v)) {
    if (v.params[kParamTrigger] != v.last_trigger) note_setup(v, console_memory, output_rate);
    // The fade is read before the engine runs: an engine that ends its note clears it, yet that last sample
    // is still heard through it. The engine renders no further than the sample where the fade ends.
    const bool fading = v.releasing != 0;
    float gain = v.release_gain;
    const float time = v.release_time;
    const size_t asked = fading ? fade_length(v, dt, n - done) : n - done;
    const size_t m = engine(v, out + done, asked, dt, output_rate);
    if (m == 0 || m > asked) {
      stop_stalled_voice(v);
      break;
    }
    if (fading) {
      for (size_t i = 0; i < m; ++i) {
        out[done + i] *= gain;
        gain = gain - dt / time;
      }
      if (gain <= 0.0f) stop_sfx_voice(v);
      else if (v.releasing) v.release_gain = gain;
    }
    done += m;
  }
  std::fill(out + done, out + n, 0.0f);
}

}  // namespace sfx

void render_sfx_voice_block(SfxVoice& v, const uint8_t* console_memory, float dt, float output_rate, float* out,
                            size_t n) {
  sfx::render_voice_block_with(engine_block, v, console_memory, dt, output_rate, out, n);
}

namespace {

// The engines whose voices render side by side, four at a time.
enum class LaneEngine : uint8_t { kFm, kWavetable, kDrum, kSfxr, kNone };

// Which engine a voice renders side by side with others on its next samples: none unless it sounds and is
// not fading (the fade stops the engine where it ends).
LaneEngine lane_engine(const SfxVoice& v) {
  if (!sfx_voice_active(v) || v.releasing != 0) return LaneEngine::kNone;
  const uint8_t model = v.params[kParamModel];
  if (plays_fm(v.definition, model)) return LaneEngine::kFm;
  if (plays_wavetable(v.definition, model)) return LaneEngine::kWavetable;
  if (v.definition.engine() == kDrumEngine) return LaneEngine::kDrum;
  if (plays_sfxr(v.definition, model)) return LaneEngine::kSfxr;
  return LaneEngine::kNone;
}

// One engine block of each voice of a group, as engine_block renders it, into rendered.
void engine_blocks(LaneEngine engine, SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count,
                   size_t n, float dt, float rate) {
  if (engine == LaneEngine::kSfxr) return sfx::sfxr_blocks(voices, outs, rendered, count, n, rate);
  std::array<sfx::EngineRaw, 4> raws;
  if (engine == LaneEngine::kFm) {
    sfx::fm_raw_blocks(voices, outs, raws.data(), count, n, dt, rate);
  } else if (engine == LaneEngine::kDrum) {
    sfx::drum_raw_blocks(voices, outs, raws.data(), count, n, dt, rate);
  } else {
    for (size_t l = 0; l < count; ++l) raws[l] = sfx::wavetable_raw(*voices[l], outs[l], n, dt, rate);
  }
  sfx::apply_voice_effects_blocks(voices, outs, raws.data(), count, dt, rate);
  for (size_t l = 0; l < count; ++l) rendered[l] = sfx::end_engine_block(*voices[l], outs[l], raws[l]);
}

// The voices of a group of up to four of one engine, in step: while every one of them renders all it is
// asked, they go on together; one that renders fewer samples (its note ends or repeats) or stops being
// ready goes on alone through the block loop from where it stands.
void render_group(LaneEngine engine, SfxVoice* const* voices, float* const* outs, size_t count,
                  const uint8_t* console_memory, float dt, float rate, size_t n) {
  std::array<SfxVoice*, 4> vs{};
  std::array<float*, 4> os{};
  std::array<size_t, 4> rendered{};
  std::copy(voices, voices + count, vs.begin());
  std::copy(outs, outs + count, os.begin());
  size_t done = 0;
  // Voice l goes on alone from sample `from`; the last voice of the group takes its place.
  auto alone = [&](size_t l, size_t from) {
    sfx::render_voice_block_from(engine_block, *vs[l], console_memory, dt, rate, os[l], from, n);
    --count;
    vs[l] = vs[count];
    os[l] = os[count];
    rendered[l] = rendered[count];
  };
  while (done < n && count != 0) {
    for (size_t l = 0; l < count;) {
      SfxVoice& v = *vs[l];
      if (v.params[kParamTrigger] != v.last_trigger && sfx_voice_active(v)) note_setup(v, console_memory, rate);
      if (lane_engine(v) == engine) ++l;
      else alone(l, done);
    }
    if (count == 0) break;
    const size_t asked = std::min(n - done, sfx::kMaxEngineBlock);
    std::array<float*, 4> at{};
    for (size_t l = 0; l < count; ++l) at[l] = os[l] + done;
    engine_blocks(engine, vs.data(), at.data(), rendered.data(), count, asked, dt, rate);
    for (size_t l = 0; l < count;) {
      if (rendered[l] == asked) {
        ++l;
        continue;
      }
      if (rendered[l] == 0 || rendered[l] > asked) stop_stalled_voice(*vs[l]);
      alone(l, rendered[l] > asked ? done : done + rendered[l]);
    }
    done += asked;
  }
}

}  // namespace

void render_sfx_voice_blocks(SfxVoice* const* voices, float* const* outs, size_t count,
                             const uint8_t* console_memory, float dt, float output_rate, size_t n) {
  constexpr size_t kEngines = static_cast<size_t>(LaneEngine::kNone);
  std::array<std::array<SfxVoice*, 4>, kEngines> groups{};
  std::array<std::array<float*, 4>, kEngines> group_outs{};
  std::array<size_t, kEngines> grouped{};
  for (size_t j = 0; j < count; ++j) {
    SfxVoice& v = *voices[j];
    if (v.params[kParamTrigger] != v.last_trigger && sfx_voice_active(v)) note_setup(v, console_memory, output_rate);
    const LaneEngine engine = lane_engine(v);
    if (engine == LaneEngine::kNone) {
      render_sfx_voice_block(v, console_memory, dt, output_rate, outs[j], n);
      continue;
    }
    const size_t e = static_cast<size_t>(engine);
    // A voice met twice renders twice, one after the other, as it would alone.
    if (std::find(groups[e].begin(), groups[e].begin() + static_cast<std::ptrdiff_t>(grouped[e]), &v) !=
        groups[e].begin() + static_cast<std::ptrdiff_t>(grouped[e])) {
      render_group(engine, groups[e].data(), group_outs[e].data(), grouped[e], console_memory, dt, output_rate, n);
      grouped[e] = 0;
    }
    groups[e][grouped[e]] = &v;
    group_outs[e][grouped[e]] = outs[j];
    if (++grouped[e] == 4) {
      render_group(engine, groups[e].data(), group_outs[e].data(), 4, console_memory, dt, output_rate, n);
      grouped[e] = 0;
    }
  }
  for (size_t e = 0; e < kEngines; ++e)
    if (grouped[e] != 0)
      render_group(static_cast<LaneEngine>(e), groups[e].data(), group_outs[e].data(), grouped[e], console_memory, dt,
                   output_rate, n);
}

float render_sfx_voice(SfxVoice& v, const uint8_t* console_memory, float dt, float output_rate) {
  float out = 0.0f;
  render_sfx_voice_block(v, console_memory, dt, output_rate, &out, 1);
  return out;
}

void note_off_sfx_voice(SfxVoice& v) {
  if (v.stage == kStageFinished) return;
  const uint8_t model = v.params[kParamModel];
  if (plays_fm(v.definition, model)) {
    if (v.stage != kStageReleased) {
      v.stage = kStageReleased;
      v.note_time = 0.0f;
    }
  } else if (plays_wavetable(v.definition, model)) {
    if (v.stage == kStageAttack || v.stage == kStageDecay) {
      v.stage = kStageRelease;
      v.note_time = 0.0f;
      v.env_start = v.env_level;
    }
  } else if (v.definition.engine() == kSfxrEngine) {
    if (v.sfxr.playing && v.sfxr.env_stage < 2) {
      v.sfxr.env_stage = 2;
      v.sfxr.env_counter = 0;
    }
  } else if (!v.releasing) {
    release_sfx_voice(v);
  }
}

void update_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, float output_rate) {
  if (v.stage == kStageFinished || v.releasing) return;
  switch (params[kParamModel]) {
    case 0: release_sfx_voice(v); break;
    case 255: note_off_sfx_voice(v); break;
    default:
      v.params[kParamVolume] = params[kParamVolume];
      v.params[kParamPan] = params[kParamPan];
      retune_sfx_voice(v, quarn_load_u16le(params.data() + kParamFreq), output_rate);
      break;
  }
}

void retune_sfx_voice(SfxVoice& v, uint16_t new_freq, float output_rate) {
  const uint16_t old = quarn_load_u16le(v.params.data() + kParamFreq);
  if (new_freq == old || v.definition.engine() == kDrumEngine) return;
  const bool sfxr = plays_sfxr(v.definition, v.params[kParamModel]);
  float fn, fo;
  if (sfxr) {
    fn = sfxr_frequency(new_freq);
    if (fn <= 0.0f) return;
    fo = sfxr_frequency(old);
  } else {
    if (new_freq == 0) return;
    fn = static_cast<float>(new_freq);
    fo = static_cast<float>(old);
  }
  if (v.base_frequency <= 0.0f) v.base_frequency = fn;
  quarn_store_u16le(v.params.data() + kParamFreq, new_freq);
  v.pitch_ratio = fn / v.base_frequency;
  // The running offset of slide and modulation scales with the note.
  v.frequency = fn + (v.frequency - fo) * (fo > 0.0f ? fn / fo : 1.0f);
  if (sfxr) {
    const float k = output_rate / 44100.0f;
    v.sfxr.period = v.sfxr.period * sfx::sfxr_period(new_freq, k) / sfx::sfxr_period(old, k);
    const uint16_t limit = quarn_load_u16le(v.params.data() + kParamFreqLimit);
    v.sfxr.max_period = sfx::sfxr_period(limit, k);
    if (limit != 0) v.sfxr.max_period /= v.pitch_ratio;
  }
}

}  // namespace quarn::audio

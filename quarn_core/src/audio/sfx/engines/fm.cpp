// The four-operator FM engine: eight routings, six band-limited waveforms, per-operator envelopes and
// self-feedback, and a note length after which the note releases by itself.
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

constexpr uint8_t kOpAttackStage = 0, kOpSustainStage = 1, kOpDecayStage = 2, kOpDoneStage = 3,
                  kOpReleaseStage = 4;

// Routing of one algorithm: which operators feed each operator (bit mask over op0..op3) and by how much,
// and which operators are heard and at what gain.
struct Routing {
  std::array<uint8_t, 4> sources;
  std::array<float, 4> input_gain;
  uint8_t heard;
  float output_gain;
};

constexpr std::array<Routing, 8> kRoutings = {{
    {{0, 0b0001, 0b0010, 0b0100}, {0, 8, 8, 8}, 0b1000, 0.8f},
    {{0, 0, 0b0011, 0b0100}, {0, 0, 8, 8}, 0b1000, 0.8f},
    {{0, 0b0001, 0, 0b0100}, {0, 8, 0, 8}, 0b1010, 0.4f},
    {{0, 0, 0, 0b0111}, {0, 0, 0, 2.6666667f}, 0b1000, 0.8f},
    {{0, 0b0001, 0, 0}, {0, 8, 0, 0}, 0b1110, 0.26666668f},
    {{0, 0b0001, 0b0001, 0b0001}, {0, 8, 8, 8}, 0b1110, 0.26666668f},
    {{0, 0, 0b0001, 0b0010}, {0, 0, 8, 8}, 0b1100, 0.4f},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, 0b1111, 0.2f},
}};

float sum_of(const std::array<float, 4>& out, uint8_t mask) {
  float s = 0.0f;
  for (size_t k = 0; k < 4; ++k)
    if (mask & (1u << k)) s += out[k];
  return s;
}

// PolyBLEP correction for a step at phase 0 of a cycle advancing dt per sample.
float blep(float t, float dt) {
  if (t < dt) {
    const float r = t / dt;
    return 2.0f * r - r * r - 1.0f;
  }
  if (t > 1.0f - dt) {
    const float r = (t - 1.0f) / dt;
    return r * r + 2.0f * r + 1.0f;
  }
  return 0.0f;
}

float waveform(uint8_t kind, float x, float u, float dt) {
  switch (kind) {
    case 1: return std::fabs(std::sin(x)) - 0.63661975f;
    case 2: return u < 0.5f ? std::sin(kTwoPi * u) - 0.31830987f : -0.31830987f;
    case 3: {
      const float w = u + 0.5f;
      const float v = w - std::trunc(w);
      return (u < 0.5f ? 1.0f : -1.0f) + blep(u, dt) - blep(v, dt);
    }
    case 4: return 2.0f * u - 1.0f - blep(u, dt);
    case 5: return 2.0f * std::fabs(2.0f * u - 1.0f) - 1.0f;
    default: return std::sin(x);
  }
}

float operator_envelope(SfxVoice& v, size_t k, const uint8_t* op, float dt) {
  FmOperatorState& s = v.operators[k];
  if ((v.stage == kStageFinished || v.stage == kStageReleased) && s.env_stage != kOpDoneStage &&
      s.env_stage != kOpReleaseStage) {
    s.env_stage = kOpReleaseStage;
    s.release_start = s.env_level;
    s.env_time = 0.0f;
  }
  s.env_time += dt;
  const float sustain = kOver255[op[kOpSustain]];
  auto shaped = [&v, k](float x) { return std::clamp(shape(v, 2 + k, x), 0.0f, 1.0f); };
  switch (s.env_stage) {
    case kOpAttackStage: {
      const float a = std::max(static_cast<float>(op[kOpAttack]) * 0.01f, 0.002f);
      if (s.env_time >= a) {
        s.env_stage = kOpDecayStage;
        s.env_time -= a;
        s.env_level = 1.0f;
      } else {
        s.env_level = shaped(s.env_time / a);
      }
      break;
    }
    case kOpDecayStage: {
      const float d = std::max(static_cast<float>(op[kOpDecay]) * 0.01f, 0.002f);
      if (s.env_time >= d) {
        s.env_stage = kOpSustainStage;
        s.env_time -= d;
        s.env_level = sustain;
      } else {
        s.env_level = 1.0f + (sustain - 1.0f) * shaped(s.env_time / d);
      }
      break;
    }
    case kOpSustainStage: s.env_level = sustain; break;
    case kOpReleaseStage: {
      const float r = std::max(static_cast<float>(op[kOpRelease]) * 0.01f, 0.002f);
      if (s.env_time >= r) {
        s.env_stage = kOpDoneStage;
        s.env_level = 0.0f;
      } else {
        s.env_level = (1.0f - shaped(s.env_time / r)) * s.release_start;
      }
      break;
    }
    default: s.env_level = 0.0f; break;
  }
  return s.env_level;
}

}  // namespace

namespace {

float fm_sample(SfxVoice& v, float dt, float rate) {
  const SfxVoiceParams& p = v.params;
  const uint8_t* def = v.definition.bytes.data();
  v.note_time += dt;
  if (v.stage < kStageReleased && p[kParamSustain] != 255 &&
      static_cast<float>(p[kParamSustain] + p[kParamAttack]) * 0.01f <= v.note_time) {
    v.stage = kStageReleased;  // the note length ran out
    v.note_time = 0.0f;
  }
  pitch_slide(v, dt, 1.0f);
  const float f = modulate_voice_pitch(v, dt, slide_rate(v), slide_accel_rate(v));

  const Routing& routing = kRoutings[def[kDefFmAlgorithm] & 7];
  std::array<float, 4> out{};
  bool all_done = true;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* op = def + kDefOperators + kFmOperatorSize * k;
    FmOperatorState& s = v.operators[k];
    const float env = operator_envelope(v, k, op, dt);
    all_done = all_done && s.env_stage == kOpDoneStage;
    if (op[kOpLevel] == 0) continue;
    const float r = op[kOpRatio] == 0 ? 1.0f : std::clamp(static_cast<float>(op[kOpRatio]) * 0.0625f, 0.0625f, 32.0f);
    const float fo = std::clamp(r * f + static_cast<float>(static_cast<int8_t>(op[kOpDetune])), 10.0f, 22000.0f);
    const float dt_o = fo / rate;
    s.phase += dt_o * kTwoPi;
    if (s.phase >= kTwoPi) s.phase -= kTwoPi;
    const float input = routing.input_gain[k] == 0.0f ? 0.0f : sum_of(out, routing.sources[k]) * routing.input_gain[k];
    // Without feedback the term is a zero that leaves the sum as it is.
    const unsigned feedback_sum = op[kOpFeedback] + def[kDefFmFeedback];
    const float x = feedback_sum == 0 ? input + s.phase
                                      : input + (s.last + s.previous) * 0.5f * kOver255[feedback_sum] * 6.0f + s.phase;
    // The cycle position is needed by the waveforms drawn from it (2 to 5), not by the sines.
    const uint8_t kind = op[kOpWaveform];
    float u = 0.0f;
    if (kind >= 2 && kind <= 5) {
      // Within the first cycle the remainder is x itself; only a modulated phase outside it needs fmod.
      u = x >= 0.0f && x < kTwoPi ? x : std::fmod(x, kTwoPi);
      if (u < 0.0f) u += kTwoPi;
      u /= kTwoPi;
    }
    const float w = waveform(kind, x, u, dt_o);
    const float o = kOver255[op[kOpLevel]] * env * w;
    s.previous = s.last;
    s.last = o;
    out[k] = o;
  }
  if (all_done) {
    end_sfx_voice(v);
    return 0.0f;
  }
  float sample = routing.output_gain * sum_of(out, routing.heard) * volume_gain(v);
  return apply_voice_effects(v, sample, dt, rate);
}

}  // namespace

size_t fm_block(SfxVoice& v, float* out, size_t n, float dt, float rate) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = fm_sample(v, dt, rate);
    if (!sfx_voice_active(v)) return i + 1;
  }
  return n;
}

}  // namespace quarn::audio::sfx

// The four-operator FM engine: eight routings, six band-limited waveforms, per-operator envelopes and
// self-feedback, and a note length after which the note releases by itself.
#include "../dsp/vector_math.h"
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

[[gnu::always_inline]] inline float waveform(uint8_t kind, float x, float u, float dt) {
  switch (kind) {
    case 1: return std::fabs(sin1(x)) - 0.63661975f;
    case 2: return u < 0.5f ? sin1(kTwoPi * u) - 0.31830987f : -0.31830987f;
    case 3: {
      const float w = u + 0.5f;
      const float v = w - std::trunc(w);
      return (u < 0.5f ? 1.0f : -1.0f) + blep(u, dt) - blep(v, dt);
    }
    case 4: return 2.0f * u - 1.0f - blep(u, dt);
    case 5: return 2.0f * std::fabs(2.0f * u - 1.0f) - 1.0f;
    default: return sin1(x);
  }
}

// The cycle position x / 2 pi in 0..1 the waveforms drawn from it (2 to 5) need: within the first cycle
// the remainder is x itself; only a modulated phase outside it needs fmod.
float cycle_position(float x) {
  float u = x >= 0.0f && x < kTwoPi ? x : std::fmod(x, kTwoPi);
  if (u < 0.0f) u += kTwoPi;
  return u / kTwoPi;
}

// One step of operator k's envelope; `released` when the note is released or finished.
float operator_envelope(SfxVoice& v, size_t k, const uint8_t* op, float dt, bool released) {
  FmOperatorState& s = v.operators[k];
  if (released && s.env_stage != kOpDoneStage && s.env_stage != kOpReleaseStage) {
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

size_t fm_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  n = samples_to_repeat(v, std::min(n, kMaxEngineBlock), dt);
  const SfxVoiceParams& p = v.params;
  const uint8_t* def = v.definition.bytes.data();
  // The note length: the sample from which the note is released.
  size_t released_from = v.stage >= kStageReleased ? 0 : n;
  float note_time = v.note_time;
  const float length = static_cast<float>(p[kParamSustain] + p[kParamAttack]) * 0.01f;
  for (size_t i = 0; i < n; ++i) {
    note_time += dt;
    if (v.stage < kStageReleased && p[kParamSustain] != 255 && length <= note_time) {
      v.stage = kStageReleased;  // the note length ran out
      note_time = 0.0f;
      released_from = i;
    }
  }
  v.note_time = note_time;
  std::array<float, kMaxEngineBlock> f;
  pitch_block(v, f.data(), n, dt, 1.0f);

  // Each operator's envelope; the note ends on the first sample on which all four are done.
  std::array<std::array<float, kMaxEngineBlock>, 4> env;
  size_t all_done_at = 0;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* op = def + kDefOperators + kFmOperatorSize * k;
    FmOperatorState& s = v.operators[k];
    size_t done_at = n;
    if (s.env_stage == kOpSustainStage && released_from == n) {
      // Held at the sustain level for the whole block. Its clock is read again only after a release,
      // which restarts it, so it moves by the block at once.
      s.env_level = kOver255[op[kOpSustain]];
      std::fill(env[k].begin(), env[k].begin() + static_cast<std::ptrdiff_t>(n), s.env_level);
      s.env_time += static_cast<float>(n) * dt;
    } else {
      for (size_t i = 0; i < n; ++i) {
        env[k][i] = operator_envelope(v, k, op, dt, i >= released_from);
        if (done_at == n && s.env_stage == kOpDoneStage) done_at = i;
      }
    }
    all_done_at = std::max(all_done_at, done_at);
  }
  const size_t heard_count = std::min(all_done_at, n);  // samples before the end, if it comes in this block
  const size_t m = all_done_at < n ? all_done_at + 1 : n;

  // The operators' phase steps, then their four phases in one pass (an operator without a level keeps its
  // phase: it steps by zero).
  std::array<std::array<float, kMaxEngineBlock>, 4> step, phase;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* op = def + kDefOperators + kFmOperatorSize * k;
    float* st = step[k].data();
    if (op[kOpLevel] == 0) {
      std::fill(st, st + m, 0.0f);
      continue;
    }
    const float r = op[kOpRatio] == 0 ? 1.0f : std::clamp(static_cast<float>(op[kOpRatio]) * 0.0625f, 0.0625f, 32.0f);
    const float detune = static_cast<float>(static_cast<int8_t>(op[kOpDetune]));
    for (size_t i = 0; i < m; ++i) st[i] = std::clamp(r * f[i] + detune, 10.0f, 22000.0f) / rate;
  }
  {
    float p0 = v.operators[0].phase, p1 = v.operators[1].phase, p2 = v.operators[2].phase, p3 = v.operators[3].phase;
    auto advance = [](float& ph, float st) {
      ph += st * kTwoPi;
      if (ph >= kTwoPi) ph -= kTwoPi;
      return ph;
    };
    for (size_t i = 0; i < m; ++i) {
      phase[0][i] = advance(p0, step[0][i]);
      phase[1][i] = advance(p1, step[1][i]);
      phase[2][i] = advance(p2, step[2][i]);
      phase[3][i] = advance(p3, step[3][i]);
    }
    v.operators[0].phase = p0;
    v.operators[1].phase = p1;
    v.operators[2].phase = p2;
    v.operators[3].phase = p3;
  }

  // An operator hears only lower-numbered ones. Self-feedback is a recursion from one sample to the next,
  // so the operators up to the last one with feedback run sample by sample, skewed: operator k renders
  // sample i - k while operator 0 renders sample i. Each operator's sources are then a sample ahead of it,
  // and the up to four recursions of a step are independent of each other, so the processor overlaps them.
  // The operators after it run over the whole block, one after the other.
  const Routing& routing = kRoutings[def[kDefFmAlgorithm] & 7];
  std::array<std::array<float, kMaxEngineBlock>, 4> op_out;
  auto op_bytes = [def](size_t k) { return def + kDefOperators + kFmOperatorSize * k; };
  size_t skewed = 0;  // operators 0 .. skewed - 1 run sample by sample
  for (size_t k = 0; k < 4; ++k)
    if (op_bytes(k)[kOpLevel] != 0 && op_bytes(k)[kOpFeedback] + def[kDefFmFeedback] != 0) skewed = k + 1;
  // What the skewed operators read every sample, looked up once.
  struct Skewed {
    float level, feedback, input_gain;
    uint8_t kind, sources;
  };
  std::array<Skewed, 4> ops{};
  for (size_t k = 0; k < skewed; ++k) {
    const uint8_t* op = op_bytes(k);
    ops[k] = {kOver255[op[kOpLevel]], kOver255[op[kOpFeedback] + def[kDefFmFeedback]], routing.input_gain[k],
              op[kOpWaveform], routing.input_gain[k] != 0.0f ? routing.sources[k] : uint8_t{0}};
    if (op[kOpLevel] == 0) std::fill(op_out[k].data(), op_out[k].data() + m, 0.0f);
  }
  for (size_t t = 0; t + 1 < m + skewed; ++t) {
    for (size_t k = 0; k < skewed; ++k) {
      const Skewed& op = ops[k];
      if (t < k || t - k >= m || op.level == 0.0f) continue;
      const size_t i = t - k;
      FmOperatorState& s = v.operators[k];
      float input = 0.0f;
      if (op.sources != 0) {
        for (size_t j = 0; j < k; ++j)
          if (op.sources & (1u << j)) input += op_out[j][i];
        input *= op.input_gain;
      }
      const float xi = input + (s.last + s.previous) * 0.5f * op.feedback * 6.0f + phase[k][i];
      const float u = op.kind >= 2 && op.kind <= 5 ? cycle_position(xi) : 0.0f;
      const float o = op.level * env[k][i] * waveform(op.kind, xi, u, step[k][i]);
      op_out[k][i] = o;
      s.previous = s.last;
      s.last = o;
    }
  }
  std::array<float, kMaxEngineBlock> input, x, w;
  for (size_t k = skewed; k < 4; ++k) {
    const uint8_t* op = op_bytes(k);
    FmOperatorState& s = v.operators[k];
    float* o = op_out[k].data();
    if (op[kOpLevel] == 0) {
      std::fill(o, o + m, 0.0f);
      continue;
    }
    const float gain = routing.input_gain[k];
    std::fill(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(m), 0.0f);
    if (gain != 0.0f) {
      for (size_t j = 0; j < k; ++j)
        if (routing.sources[k] & (1u << j))
          for (size_t i = 0; i < m; ++i) input[i] += op_out[j][i];
      for (size_t i = 0; i < m; ++i) input[i] *= gain;
    }
    const float level = kOver255[op[kOpLevel]];
    const uint8_t kind = op[kOpWaveform];
    // No feedback here: the sines go four at a time.
    for (size_t i = 0; i < m; ++i) x[i] = input[i] + phase[k][i];
    if (kind == 0 || kind == 1) {
      sin_block(x.data(), w.data(), m);
      if (kind == 1)
        for (size_t i = 0; i < m; ++i) w[i] = std::fabs(w[i]) - 0.63661975f;
    } else if (kind == 2) {
      std::array<float, kMaxEngineBlock>& u = input;  // no longer needed
      for (size_t i = 0; i < m; ++i) {
        u[i] = cycle_position(x[i]);
        x[i] = kTwoPi * u[i];
      }
      sin_block(x.data(), w.data(), m);
      for (size_t i = 0; i < m; ++i) w[i] = u[i] < 0.5f ? w[i] - 0.31830987f : -0.31830987f;
    } else {
      for (size_t i = 0; i < m; ++i) w[i] = waveform(kind, x[i], cycle_position(x[i]), step[k][i]);
    }
    for (size_t i = 0; i < m; ++i) o[i] = level * env[k][i] * w[i];
    if (m >= 2) s.previous = o[m - 2];
    else s.previous = s.last;
    s.last = o[m - 1];
  }

  const float vg = volume_gain(v);
  std::fill(out, out + heard_count, 0.0f);
  for (size_t k = 0; k < 4; ++k)
    if (routing.heard & (1u << k))
      for (size_t i = 0; i < heard_count; ++i) out[i] += op_out[k][i];
  for (size_t i = 0; i < heard_count; ++i) out[i] = routing.output_gain * out[i] * vg;
  apply_voice_effects_block(v, out, heard_count, dt, rate);
  if (heard_count < m) {
    out[heard_count] = 0.0f;
    end_sfx_voice(v);
  }
  return m;
}

}  // namespace quarn::audio::sfx

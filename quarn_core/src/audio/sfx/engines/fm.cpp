// The four-operator FM engine: eight routings, six band-limited waveforms, per-operator envelopes and
// self-feedback, and a note length after which the note releases by itself.
#include "../dsp/lanes.h"
#include "../dsp/vector_math.h"
#include "../dsp/wide.h"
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

// PolyBLEP correction for a step at phase 0 of a cycle advancing dt per sample: the two sides of the step.
template <typename T>
T blep_before(T r) {
  return 2.0f * r - r * r - 1.0f;
}
template <typename T>
T blep_after(T r) {
  return r * r + 2.0f * r + 1.0f;
}

float blep(float t, float dt) {
  if (t < dt) return blep_before(t / dt);
  if (t > 1.0f - dt) return blep_after((t - 1.0f) / dt);
  return 0.0f;
}

#if defined(__SSE2__)
// blep for four voices side by side.
Lanes4 blep(Lanes4 t, Lanes4 dt) {
  const Lanes4 before = blep_before(t / dt), after = blep_after((t - 1.0f) / dt);
  return select(t < dt, before, select(t > 1.0f - dt, after, Lanes4(0.0f)));
}

#endif

// The waveforms drawn from the cycle position u (kinds 2 to 5) and from the sine s (kinds 1 and 2; kind 2's
// sine is of 2 pi u), one formula each for a voice and for voices side by side.
template <typename T>
T full_wave(T s) {
  return abs_of(s) - 0.63661975f;
}
template <typename T>
T half_wave(T s, T u) {
  return select(u < 0.5f, s - 0.31830987f, T(-0.31830987f));
}
template <typename T>
T square_wave(T u, T dt) {
  const T w = u + 0.5f;
  const T v = w - trunc_small(w);
  return select(u < 0.5f, T(1.0f), T(-1.0f)) + blep(u, dt) - blep(v, dt);
}
template <typename T>
T saw_wave(T u, T dt) {
  return 2.0f * u - 1.0f - blep(u, dt);
}
template <typename T>
T triangle_wave(T u) {
  return 2.0f * abs_of(2.0f * u - 1.0f) - 1.0f;
}

[[gnu::always_inline]] inline float waveform(uint8_t kind, float x, float u, float dt) {
  switch (kind) {
    case 1: return full_wave(sin1(x));
    case 2: return u < 0.5f ? half_wave(sin1(kTwoPi * u), u) : -0.31830987f;
    case 3: return square_wave(u, dt);
    case 4: return saw_wave(u, dt);
    case 5: return triangle_wave(u);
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

// What an operator's waveform reads: its input from other operators, its feedback from its last two outputs
// (their mean times the feedback, six times over) and its phase. `half_feedback` is half the feedback, so
// that the recursion waits on one product fewer (halving is exact short of the tiniest values, so the
// product is the same).
template <typename T>
T operator_argument(T input, T last, T previous, T half_feedback, T phase) {
  return input + (last + previous) * half_feedback * 6.0f + phase;
}

// One voice's block as it passes from stage to stage: the samples it renders (m, of which the first
// heard_count are heard), its routing, how many of its operators run sample by sample (up to the last one
// with feedback), and each operator's envelope, phase step, phase and output.
struct FmBlock {
  size_t m = 0, heard_count = 0, skewed = 0;
  const Routing* routing = nullptr;
  std::array<std::array<float, kMaxEngineBlock>, 4> env, step, phase, op_out;
};

const uint8_t* operator_bytes(const SfxVoice& v, size_t k) {
  return v.definition.bytes.data() + kDefOperators + kFmOperatorSize * k;
}

// The feedback an operator runs with, from its own byte and the definition's.
float operator_feedback(const SfxVoice& v, size_t k) {
  return kOver255[operator_bytes(v, k)[kOpFeedback] + v.definition.bytes[kDefFmFeedback]];
}

// How many operators run sample by sample: those up to the last one with feedback.
size_t skewed_operators(const SfxVoice& v) {
  size_t skewed = 0;
  for (size_t k = 0; k < 4; ++k)
    if (operator_bytes(v, k)[kOpLevel] != 0 && operator_feedback(v, k) != 0.0f) skewed = k + 1;
  return skewed;
}

// The note length, pitch, envelopes, phase steps and phases of up to n samples.
void fm_prepare(SfxVoice& v, FmBlock& b, size_t n, float dt, float rate) {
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
  auto& env = b.env;
  size_t all_done_at = 0;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* op = operator_bytes(v, k);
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
  b.heard_count = std::min(all_done_at, n);  // samples before the end, if it comes in this block
  const size_t m = b.m = all_done_at < n ? all_done_at + 1 : n;

  // The operators' phase steps, then their four phases in one pass (an operator without a level keeps its
  // phase: it steps by zero).
  auto& step = b.step;
  auto& phase = b.phase;
  for (size_t k = 0; k < 4; ++k) {
    const uint8_t* op = operator_bytes(v, k);
    float* st = step[k].data();
    if (op[kOpLevel] == 0) {
      std::fill(st, st + m, 0.0f);
      continue;
    }
    const float r = op[kOpRatio] == 0 ? 1.0f : std::clamp(static_cast<float>(op[kOpRatio]) * 0.0625f, 0.0625f, 32.0f);
    const float detune = static_cast<float>(static_cast<int8_t>(op[kOpDetune]));
    // At output rates up to 22 kHz the range lets a step pass a whole cycle.
    for (size_t i = 0; i < m; ++i) st[i] = cycle_fraction(std::clamp(r * f[i] + detune, 10.0f, 22000.0f) / rate);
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
  b.routing = &kRoutings[def[kDefFmAlgorithm] & 7];
  b.skewed = skewed_operators(v);
}

// An operator hears only lower-numbered ones. Self-feedback is a recursion from one sample to the next,
// so the operators up to the last one with feedback run sample by sample, skewed: operator k renders
// sample i - k while operator 0 renders sample i. Each operator's sources are then a sample ahead of it,
// and the up to four recursions of a step are independent of each other, so the processor overlaps them.
void fm_feedback_operators(SfxVoice& v, FmBlock& b) {
  const size_t m = b.m, skewed = b.skewed;
  const Routing& routing = *b.routing;
  // What the skewed operators read every sample, looked up once.
  struct Skewed {
    float level, feedback, input_gain;
    uint8_t kind, sources;
  };
  std::array<Skewed, 4> ops{};
  for (size_t k = 0; k < skewed; ++k) {
    const uint8_t* op = operator_bytes(v, k);
    ops[k] = {kOver255[op[kOpLevel]], operator_feedback(v, k), routing.input_gain[k], op[kOpWaveform],
              routing.input_gain[k] != 0.0f ? routing.sources[k] : uint8_t{0}};
    if (op[kOpLevel] == 0) std::fill(b.op_out[k].data(), b.op_out[k].data() + m, 0.0f);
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
          if (op.sources & (1u << j)) input += b.op_out[j][i];
        input *= op.input_gain;
      }
      const float xi = operator_argument(input, s.last, s.previous, 0.5f * op.feedback, b.phase[k][i]);
      const float u = op.kind >= 2 && op.kind <= 5 ? cycle_position(xi) : 0.0f;
      const float o = op.level * b.env[k][i] * waveform(op.kind, xi, u, b.step[k][i]);
      b.op_out[k][i] = o;
      s.previous = s.last;
      s.last = o;
    }
  }
}

// The operators from `from` on, which have no feedback, each over the whole block in turn.
void fm_free_operators(SfxVoice& v, FmBlock& b, size_t from) {
  const size_t m = b.m;
  const Routing& routing = *b.routing;
  std::array<float, kMaxEngineBlock> input, x, w;
  for (size_t k = from; k < 4; ++k) {
    const uint8_t* op = operator_bytes(v, k);
    FmOperatorState& s = v.operators[k];
    float* o = b.op_out[k].data();
    if (op[kOpLevel] == 0) {
      std::fill(o, o + m, 0.0f);
      continue;
    }
    const float gain = routing.input_gain[k];
    std::fill(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(m), 0.0f);
    if (gain != 0.0f) {
      for (size_t j = 0; j < k; ++j)
        if (routing.sources[k] & (1u << j))
          for (size_t i = 0; i < m; ++i) input[i] += b.op_out[j][i];
      for (size_t i = 0; i < m; ++i) input[i] *= gain;
    }
    const float level = kOver255[op[kOpLevel]];
    const uint8_t kind = op[kOpWaveform];
    // No feedback here: the sines go four at a time.
    for (size_t i = 0; i < m; ++i) x[i] = input[i] + b.phase[k][i];
    if (kind == 0 || kind == 1) {
      sin_block(x.data(), w.data(), m);
      if (kind == 1)
        for (size_t i = 0; i < m; ++i) w[i] = full_wave(w[i]);
    } else if (kind == 2) {
      std::array<float, kMaxEngineBlock>& u = input;  // no longer needed
      for (size_t i = 0; i < m; ++i) {
        u[i] = cycle_position(x[i]);
        x[i] = kTwoPi * u[i];
      }
      sin_block(x.data(), w.data(), m);
      for (size_t i = 0; i < m; ++i) w[i] = half_wave(w[i], u[i]);
    } else {
      for (size_t i = 0; i < m; ++i) w[i] = waveform(kind, x[i], cycle_position(x[i]), b.step[k][i]);
    }
    for (size_t i = 0; i < m; ++i) o[i] = level * b.env[k][i] * w[i];
    if (m >= 2) s.previous = o[m - 2];
    else s.previous = s.last;
    s.last = o[m - 1];
  }
}

// The heard operators summed into out with the voice's gain.
EngineRaw fm_output(SfxVoice& v, const FmBlock& b, float* __restrict out) {
  const Routing& routing = *b.routing;
  const size_t heard_count = b.heard_count;
  const float vg = volume_gain(v);
  std::fill(out, out + heard_count, 0.0f);
  for (size_t k = 0; k < 4; ++k)
    if (routing.heard & (1u << k))
      for (size_t i = 0; i < heard_count; ++i) out[i] += b.op_out[k][i];
  for (size_t i = 0; i < heard_count; ++i) out[i] = routing.output_gain * out[i] * vg;
  return {heard_count, heard_count < b.m};
}

#if defined(__SSE2__)

// cycle_position in lanes, for the lanes in `needed` (the others get a value of no use). The remainder
// of |x| by 2 pi is taken by subtracting 2^j times 2 pi (j = 2, 1, 0) where it fits: each difference is
// exact (the two lie within a factor of two of each other), so the result is fmod's exactly. Sizes of
// 8 times 2 pi and beyond (and NaN) go to fmod itself.
Lanes4 cycle_position(Lanes4 x, Mask4 needed) {
  const Lanes4 size = abs_of(x);
  Lanes4 r = size;
  for (const float multiple : {4.0f * kTwoPi, 2.0f * kTwoPi, kTwoPi}) r = select(r >= multiple, r - multiple, r);
  Lanes4 u = Lanes4(_mm_or_ps(r.v, _mm_and_ps(x.v, _mm_set1_ps(-0.0f))));  // fmod keeps the sign of x
  u = select(u < 0.0f, u + kTwoPi, u);
  const int far = needed.bits() & ~(size < 8.0f * kTwoPi).bits();
  if (far != 0) {
    alignas(16) float xs[4], us[4];
    x.store(xs);
    u.store(us);
    for (int l = 0; l < 4; ++l)
      if (far & (1 << l)) {
        us[l] = std::fmod(xs[l], kTwoPi);
        if (us[l] < 0.0f) us[l] += kTwoPi;
      }
    u = Lanes4::load(us);
  }
  return u / kTwoPi;
}

// The lanes of four values, one from each of four arrays at i.
Lanes4 gather(const std::array<const float*, 4>& rows, size_t i) {
  return _mm_setr_ps(rows[0][i], rows[1][i], rows[2][i], rows[3][i]);
}

// fm_feedback_operators for up to four voices side by side, a voice to a lane, over the operators up to the
// last one with feedback in any of them (in a voice without feedback on one of these, it is zero and its
// term adds nothing). Lanes beyond `count` and samples beyond a voice's own m compute values nobody reads.
void fm_feedback_lanes(SfxVoice* const* voices, FmBlock* const* blocks, size_t count) {
  size_t skewed = 0, m_most = 0;
  for (size_t l = 0; l < count; ++l) {
    skewed = std::max(skewed, blocks[l]->skewed);
    m_most = std::max(m_most, blocks[l]->m);
  }
  if (skewed == 0) return;
  struct Operator {
    Lanes4 level, half_feedback, gain, m;
    Mask4 on, kind[6];  // kind[c]: the lanes whose waveform is c (those above 5 count as 0, a sine)
    Mask4 from_u;       // the lanes whose waveform is drawn from the cycle position (kinds 2 to 5)
    std::array<Mask4, 4> source;
    bool any_kind[6], any_source, partial;
    bool all_on, all_move;  // every lane has a level; and every lane's recursion moves on every sample
    bool any_from_u;
    std::array<const float*, 4> env, step, phase;
  };
  std::array<Operator, 4> ops;
  for (size_t k = 0; k < skewed; ++k) {
    Operator& op = ops[k];
    float level[4] = {}, feedback[4] = {}, gain[4] = {}, m[4] = {};
    uint8_t kind[4] = {}, sources[4] = {};
    for (size_t l = 0; l < 4; ++l) {
      const size_t from = l < count ? l : 0;  // a lane without a voice repeats the first one's rows
      op.env[l] = blocks[from]->env[k].data();
      op.step[l] = blocks[from]->step[k].data();
      op.phase[l] = blocks[from]->phase[k].data();
      if (l >= count) continue;
      const uint8_t* bytes = operator_bytes(*voices[l], k);
      const Routing& routing = *blocks[l]->routing;
      level[l] = kOver255[bytes[kOpLevel]];
      feedback[l] = 0.5f * operator_feedback(*voices[l], k);
      gain[l] = routing.input_gain[k];
      kind[l] = bytes[kOpWaveform] <= 5 ? bytes[kOpWaveform] : 0;
      sources[l] = gain[l] != 0.0f ? routing.sources[k] : uint8_t{0};
      m[l] = static_cast<float>(blocks[l]->m);
    }
    op.level = lanes_of(level);
    op.half_feedback = lanes_of(feedback);
    op.gain = lanes_of(gain);
    op.m = lanes_of(m);
    op.on = op.level != 0.0f;
    op.partial = false;
    for (size_t l = 0; l < count; ++l) op.partial |= blocks[l]->m != m_most;
    op.all_on = op.on.bits() == 0xf;
    op.all_move = op.all_on && !op.partial;
    auto mask_of = [](auto holds) {
      float bits[4];
      for (size_t l = 0; l < 4; ++l) bits[l] = holds(l) ? 1.0f : 0.0f;
      return lanes_of(bits) != 0.0f;
    };
    for (uint8_t c = 0; c < 6; ++c) {
      op.kind[c] = mask_of([&](size_t l) { return l < count && kind[l] == c; });
      op.any_kind[c] = op.kind[c].any();
    }
    op.from_u = op.kind[2] | op.kind[3] | op.kind[4] | op.kind[5];
    op.any_from_u = op.from_u.any();
    op.any_source = false;
    for (size_t j = 0; j < k; ++j) {
      op.source[j] = mask_of([&](size_t l) { return (sources[l] & (1u << j)) != 0; });
      op.any_source |= op.source[j].any();
    }
  }
  std::array<std::array<Lanes4, kMaxEngineBlock>, 4> lanes_out;
  std::array<Lanes4, 4> last, previous;
  for (size_t k = 0; k < skewed; ++k) {
    float l0[4] = {}, p0[4] = {};
    for (size_t l = 0; l < count; ++l) {
      l0[l] = voices[l]->operators[k].last;
      p0[l] = voices[l]->operators[k].previous;
    }
    last[k] = lanes_of(l0);
    previous[k] = lanes_of(p0);
  }
  // A step runs each stage for all its operators before the next stage: the operators' recursions are
  // independent of each other within a step, and side by side in the code the processor overlaps them.
  for (size_t t = 0; t + 1 < m_most + skewed; ++t) {
    // Operator k renders sample t - k: those from `first` up to `end` have a sample in the block.
    const size_t first = t >= m_most ? t - m_most + 1 : 0, end = std::min(skewed, t + 1);
    Lanes4 xi[4], u[4], s[4];
    for (size_t k = first; k < end; ++k) {
      const size_t i = t - k;
      const Operator& op = ops[k];
      Lanes4 input = 0.0f;
      if (op.any_source) {
        for (size_t j = 0; j < k; ++j) input = input + Lanes4(_mm_and_ps(op.source[j].v, lanes_out[j][i].v));
        input = input * op.gain;
      }
      xi[k] = operator_argument(input, last[k], previous[k], op.half_feedback, gather(op.phase, i));
    }
    for (size_t k = first; k < end; ++k)
      u[k] = ops[k].any_from_u ? cycle_position(xi[k], ops[k].from_u) : Lanes4(0.0f);
    for (size_t k = first; k < end; ++k)
      s[k] = sin_of(ops[k].any_kind[2] ? select(ops[k].kind[2], kTwoPi * u[k], xi[k]) : xi[k]);
    for (size_t k = first; k < end; ++k) {
      const size_t i = t - k;
      const Operator& op = ops[k];
      // Each lane's waveform from the one kind it has, the kinds' values combined side by side rather than
      // one after another: this is the recursion's path from one sample to the next.
      Lanes4 w = masked(op.kind[0], s[k]);
      if (op.any_kind[1]) w = w | masked(op.kind[1], full_wave(s[k]));
      if (op.any_kind[2]) w = w | masked(op.kind[2], half_wave(s[k], u[k]));
      Lanes4 from_u = 0.0f;
      if (op.any_kind[3]) from_u = masked(op.kind[3], square_wave(u[k], gather(op.step, i)));
      if (op.any_kind[4]) from_u = from_u | masked(op.kind[4], saw_wave(u[k], gather(op.step, i)));
      if (op.any_kind[5]) from_u = from_u | masked(op.kind[5], triangle_wave(u[k]));
      w = w | from_u;
      Lanes4 o = op.level * gather(op.env, i) * w;
      if (!op.all_on) o = select(op.on, o, Lanes4(0.0f));
      lanes_out[k][i] = o;
      if (op.all_move) {
        previous[k] = last[k];
        last[k] = o;
        continue;
      }
      Mask4 moves = op.on;
      if (op.partial) moves = moves & (Lanes4(static_cast<float>(i)) < op.m);
      previous[k] = select(moves, last[k], previous[k]);
      last[k] = select(moves, o, last[k]);
    }
  }
  // The outputs back into each voice's rows, four samples at a time turned from lanes into rows (a voice
  // whose block is shorter gets samples nobody reads past its end).
  for (size_t k = 0; k < skewed; ++k) {
    const Lanes4* from = lanes_out[k].data();
    size_t i = 0;
    for (; i + 4 <= m_most; i += 4) {
      __m128 r0 = from[i].v, r1 = from[i + 1].v, r2 = from[i + 2].v, r3 = from[i + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 rows[4] = {r0, r1, r2, r3};
      for (size_t l = 0; l < count; ++l) _mm_storeu_ps(blocks[l]->op_out[k].data() + i, rows[l]);
    }
    for (; i < m_most; ++i)
      for (size_t l = 0; l < count; ++l) blocks[l]->op_out[k][i] = reinterpret_cast<const float*>(from + i)[l];
  }
  for (size_t l = 0; l < count; ++l) {
    for (size_t k = 0; k < skewed; ++k) {
      alignas(16) float lane[4];
      last[k].store(lane);
      voices[l]->operators[k].last = lane[l];
      previous[k].store(lane);
      voices[l]->operators[k].previous = lane[l];
    }
  }
}

#endif

// One voice's raw block on its own.
EngineRaw fm_raw_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  FmBlock b;
  fm_prepare(v, b, n, dt, rate);
  fm_feedback_operators(v, b);
  fm_free_operators(v, b, b.skewed);
  return fm_output(v, b, out);
}

}  // namespace

size_t fm_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  const EngineRaw raw = fm_raw_block(v, out, n, dt, rate);
  apply_voice_effects_block(v, out, raw.heard, dt, rate);
  return end_engine_block(v, out, raw);
}

namespace {

[[gnu::always_inline]] inline void fm_raw_blocks_body(SfxVoice* const* voices, float* const* outs, EngineRaw* raws,
                                                      size_t count, size_t n, float dt, float rate) {
#if defined(__SSE2__)
  std::array<FmBlock, 4> blocks;
  for (size_t at = 0; at < count; at += 4) {
    const size_t c = std::min<size_t>(count - at, 4);
    size_t skewed = 0;
    for (size_t l = 0; l < c; ++l) skewed = std::max(skewed, skewed_operators(*voices[at + l]));
    if (c == 1 || skewed == 0) {
      // No recursion to share: each voice alone, through the one block's arrays.
      for (size_t l = 0; l < c; ++l) raws[at + l] = fm_raw_block(*voices[at + l], outs[at + l], n, dt, rate);
      continue;
    }
    std::array<FmBlock*, 4> bs{};
    for (size_t l = 0; l < c; ++l) {
      bs[l] = &blocks[l];
      fm_prepare(*voices[at + l], blocks[l], n, dt, rate);
    }
    fm_feedback_lanes(voices + at, bs.data(), c);
    for (size_t l = 0; l < c; ++l) {
      fm_free_operators(*voices[at + l], blocks[l], skewed);
      raws[at + l] = fm_output(*voices[at + l], blocks[l], outs[at + l]);
    }
  }
#else
  for (size_t l = 0; l < count; ++l) raws[l] = fm_raw_block(*voices[l], outs[l], n, dt, rate);
#endif
}

}  // namespace

QUARN_WIDE_ENTRY(void, fm_raw_blocks,
                 (SfxVoice* const* voices, float* const* outs, EngineRaw* raws, size_t count, size_t n, float dt,
                  float rate),
                 (voices, outs, raws, count, n, dt, rate))

}  // namespace quarn::audio::sfx

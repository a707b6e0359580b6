// The sfxr engine: an oscillator at eight times the output rate with a three-stage envelope, slide,
// one-shot arpeggio, vibrato, duty sweep, resonant lowpass, highpass, phaser and repeat. Its constants are
// those of a 44100 Hz output, scaled by k = rate / 44100.
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

float rate_factor(float output_rate) { return output_rate / 44100.0f; }

float cube(float x) { return x * x * x; }

void fill_noise(SfxVoice& v) {
  for (float& n : v.sfxr.noise) n = next_noise(v.noise_seed);
}

// The eight sub-samples of one output sample for one waveform (1 square, 2 saw, 3 sine, 4 noise, 0 none),
// with the lowpass on or off: the choices are made once per sample, not once per sub-sample. The filter
// state stays in locals for the eight steps. Returns the sum of the sub-samples times the envelope e.
template <uint8_t kModel, bool kFilter>
float sfxr_subsamples(SfxVoice& v, int32_t n, float e, uint32_t ip) {
  SfxrState& s = v.sfxr;
  const float duty = s.square_duty;
  // Saw slopes: the rise up to the duty point and the fall after it.
  const float rise = std::max(duty, 0.0001f), fall = std::max(1.0f - duty, 0.0001f);
  const float damping = 1.0f - s.lp_damping;
  const float hp_keep = 1.0f - s.hp_weight;
  const float lp_weight_factor = s.lp_weight_factor;
  int32_t phase = s.phase;
  float lp_out = s.lp_out, lp_delta = s.lp_delta, hp_out = s.hp_out, lp_weight = s.lp_weight;
  uint32_t index = s.phaser_index;
  float acc = 0.0f;
  for (int sub = 0; sub < 8; ++sub) {
    if (++phase >= n) {
      phase %= n;
      if constexpr (kModel == 4) fill_noise(v);
    }
    const float fp = static_cast<float>(phase) / static_cast<float>(n);
    float x;
    if constexpr (kModel == 1) x = fp < duty ? 0.5f : -0.5f;
    else if constexpr (kModel == 2) x = fp < duty ? 2.0f * fp / rise - 1.0f : 1.0f - 2.0f * (fp - duty) / fall;
    else if constexpr (kModel == 3) x = std::sin(kTwoPi * fp);
    else if constexpr (kModel == 4) x = s.noise[static_cast<size_t>((static_cast<int64_t>(phase) * 32) / n)];
    else x = 0.0f;
    const float pp = lp_out;
    lp_weight = std::clamp(lp_weight * lp_weight_factor, 0.0f, 0.1f);
    if constexpr (kFilter) {
      lp_delta = (lp_delta + (x - pp) * lp_weight) * damping;
      lp_out = pp + lp_delta;
    } else {
      lp_out = x;
      lp_delta = 0.0f;
    }
    hp_out = (hp_out + lp_out - pp) * hp_keep;
    x = hp_out;
    s.phaser[index] = x;
    x += s.phaser[(index - ip + 1024) % 1024];
    index = (index + 1) % 1024;
    acc += x * e;
  }
  s.phase = phase;
  s.lp_out = lp_out;
  s.lp_delta = lp_delta;
  s.hp_out = hp_out;
  s.lp_weight = lp_weight;
  s.phaser_index = index;
  return acc;
}

template <bool kFilter>
float sfxr_subsamples(SfxVoice& v, uint8_t model, int32_t n, float e, uint32_t ip) {
  switch (model) {
    case 1: return sfxr_subsamples<1, kFilter>(v, n, e, ip);
    case 2: return sfxr_subsamples<2, kFilter>(v, n, e, ip);
    case 3: return sfxr_subsamples<3, kFilter>(v, n, e, ip);
    case 4: return sfxr_subsamples<4, kFilter>(v, n, e, ip);
    default: return sfxr_subsamples<0, kFilter>(v, n, e, ip);
  }
}

}  // namespace

float sfxr_period(uint16_t value, float k) {
  float q = std::min(static_cast<float>(value) / 2000.0f, 1.0f);
  return 100.0f / (q * q + 0.001f) * k;
}

void reset_sfxr_params(SfxVoice& v, float output_rate) {
  const SfxVoiceParams& p = v.params;
  SfxrState& s = v.sfxr;
  const float k = rate_factor(output_rate);
  s.period = sfxr_period(word(p, kParamFreq), k);
  const uint16_t limit = word(p, kParamFreqLimit);
  s.max_period = sfxr_period(limit, k);
  if (limit != 0) s.max_period /= v.pitch_ratio;
  s.limit_on = limit != 0;
  const float slide = std::clamp(static_cast<float>(signed_word(p, kParamSlide)) / 127.0f, -1.0f, 1.0f);
  const float accel = std::clamp(static_cast<float>(signed_word(p, kParamSlideAccel)) / 127.0f, -1.0f, 1.0f);
  s.slide = 1.0f - 0.01f * cube(slide) / k;
  s.slide_delta = -0.000001f * cube(accel) / (k * k);
  s.square_duty = 0.5f - 0.5f * unit(p, kParamDuty);
  s.duty_slide = -0.00005f * signed_unit(p, kParamDutySweep) / k;
  const float step = signed_unit(p, kParamArpStep);
  s.arp_factor = 1.0f + step * step * (signed_byte(p, kParamArpStep) < 0 ? 10.0f : -0.9f);
  const float speed = unit(p, kParamArpSpeed);
  s.arp_limit = speed == 1.0f ? 0 : to_i32((1.0f - speed) * (1.0f - speed) * 20000.0f + 32.0f);
  s.arp_counter = 0;
  s.repeat_counter = 0;
}

void sfxr_note_start(SfxVoice& v, float output_rate) {
  const SfxVoiceParams& p = v.params;
  SfxrState& s = v.sfxr;
  const float k = rate_factor(output_rate);
  s.phase = 0;
  s.env_stage = 0;
  s.playing = true;
  s.env_counter = 0;
  s.vib_phase = 0.0f;
  s.lp_out = s.lp_delta = s.hp_out = 0.0f;
  s.phaser_index = 0;
  s.phaser.fill(0.0f);
  fill_noise(v);
  const size_t env_bytes[3] = {kParamAttack, kParamSustain, kParamDecay};
  for (size_t i = 0; i < 3; ++i) {
    const float u = unit(p, env_bytes[i]);
    s.env_length[i] = to_i32(k * (u * u) * 100000.0f);
  }
  const float offset = signed_unit(p, kParamPhaserOffset);
  s.phaser_offset = offset * offset * 1020.0f;
  if (signed_byte(p, kParamPhaserOffset) < 0) s.phaser_offset = -s.phaser_offset;
  const float sweep = signed_unit(p, kParamPhaserSweep);
  s.phaser_delta = sweep * sweep;
  if (signed_byte(p, kParamPhaserSweep) < 0) s.phaser_delta = -s.phaser_delta;
  s.lp_weight_factor = 1.0f + signed_unit(p, kParamLowpassSweep) * 0.0001f / k;
  s.hp_weight_factor = 1.0f + signed_unit(p, kParamHighpassSweep) * 0.0003f / k;
  s.punch = unit(p, kParamPunch);
  s.filter_on = p[kParamLowpass] != 255;
  const float lp = unit(p, kParamLowpass);
  s.lp_weight = lp * lp * lp * 0.1f;
  const float res = unit(p, kParamResonance);
  s.lp_damping = std::min(0.8f, 5.0f / (1.0f + res * res * 20.0f) * (0.01f + s.lp_weight));
  const float hp = unit(p, kParamHighpass);
  s.hp_weight = hp * hp * 0.1f;
  const float vib_speed = unit(p, kParamVibratoSpeed);
  s.vib_speed = vib_speed * vib_speed * 0.01f / k;
  s.vib_amplitude = 0.5f * unit(p, kParamVibratoDepth);
  const float repeat = unit(p, kParamRepeatSpeed);
  s.repeat_limit = p[kParamRepeatSpeed] == 0 ? 0 : to_i32((1.0f - repeat) * (1.0f - repeat) * 20000.0f + 32.0f);
  s.gain = 0.8f * std::sqrt(unit(p, kParamVolume));
  reset_sfxr_params(v, output_rate);
}

namespace {

float sfxr_sample(SfxVoice& v, float output_rate) {
  SfxrState& s = v.sfxr;
  auto stop = [&v] {
    stop_sfx_voice(v);
    return 0.0f;
  };
  if (!s.playing) return stop();
  const float k = rate_factor(output_rate);

  if (s.repeat_limit != 0 && ++s.repeat_counter >= to_i32(static_cast<float>(s.repeat_limit) * k)) {
    s.repeat_counter = 0;
    reset_sfxr_params(v, output_rate);
  }
  if (s.arp_limit != 0 && ++s.arp_counter >= to_i32(static_cast<float>(s.arp_limit) * k)) {
    s.arp_limit = 0;
    s.period *= s.arp_factor;
  }
  s.slide += s.slide_delta;
  s.period *= s.slide;
  if (s.period > s.max_period) {
    s.period = s.max_period;
    if (s.limit_on) return stop();
  }
  float r = s.period;
  if (s.vib_amplitude > 0.0f) {
    s.vib_phase += s.vib_speed;
    r = s.period * (1.0f + std::sin(s.vib_phase) * s.vib_amplitude);
  }
  const int32_t n = std::max(8, to_i32(r));
  s.square_duty = std::clamp(s.square_duty + s.duty_slide, 0.0f, 0.5f);

  if (++s.env_counter > s.env_length[s.env_stage]) {
    s.env_counter = 0;
    if (++s.env_stage > 2) return stop();
  }
  const float t = static_cast<float>(s.env_counter) / static_cast<float>(std::max(s.env_length[s.env_stage], 1));
  float e;
  if (s.env_stage == 0) e = t;
  else if (s.env_stage == 1) e = 1.0f + (1.0f - t) * 2.0f * s.punch;
  else e = 1.0f - t;

  s.phaser_offset += s.phaser_delta;
  const uint32_t ip = static_cast<uint32_t>(std::min(1023, to_i32(std::fabs(s.phaser_offset))));
  if (s.hp_weight_factor != 0.0f) s.hp_weight = std::clamp(s.hp_weight * s.hp_weight_factor, 0.00001f, 0.1f);

  const uint8_t model = v.params[kParamModel];
  const float acc = s.filter_on ? sfxr_subsamples<true>(v, model, n, e, ip) : sfxr_subsamples<false>(v, model, n, e, ip);
  return std::tanh(acc * 0.125f * s.gain);
}

}  // namespace

size_t sfxr_block(SfxVoice& v, float* out, size_t n, float output_rate) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = sfxr_sample(v, output_rate);
    if (!sfx_voice_active(v)) return i + 1;
  }
  return n;
}

}  // namespace quarn::audio::sfx

// The engine's side of the PCM channel records: polling them once per block and rendering their voices.
#include "quarn/audio/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "quarn/audio/mixer.h"
#include "quarn/console_memory.h"
#include "seqlock_record.h"
#include "status_records.h"

namespace quarn::audio {

namespace {

// One record as read under its sequence byte.
struct PcmRecord {
  uint8_t bytes[QUARN_PCM_CHANNEL_RECORD_SIZE];
  uint8_t u8(size_t off) const { return bytes[off]; }
  uint32_t u32(size_t off) const {
    uint32_t v;
    std::memcpy(&v, bytes + off, 4);
    return v;
  }
  uint64_t u64(size_t off) const {
    uint64_t v;
    std::memcpy(&v, bytes + off, 8);
    return v;
  }
};

// Conversion of a 64-bit float to u64: negative (and NaN) as 0, beyond the range as the largest value.
uint64_t trunc_u64(double x) {
  // Positions in a voice's usual range take the signed conversion, one instruction.
  if (x > 0.0 && x < 9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(x));
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

float clamp_float_sample(float s) {
  if (std::isnan(s)) return 0.0f;
  return std::clamp(s, -4.0f, 4.0f);
}

struct Frame {
  float l, r;
};

// Decodes frame i (in range) of data in format kFormat.
template <uint8_t kFormat>
Frame decode_as(const uint8_t* data, uint64_t i) {
  const uint8_t* p = data + i * pcm_bytes_per_frame(kFormat);
  int16_t s16a, s16b;
  float fa, fb;
  if constexpr (kFormat == 1) {
    std::memcpy(&s16a, p, 2);
    return {s16a / 32768.0f, s16a / 32768.0f};
  } else if constexpr (kFormat == 2) {
    float s = (static_cast<int>(p[0]) - 128) / 128.0f;
    return {s, s};
  } else if constexpr (kFormat == 3) {
    std::memcpy(&fa, p, 4);
    fa = clamp_float_sample(fa);
    return {fa, fa};
  } else if constexpr (kFormat == 4) {
    std::memcpy(&s16a, p, 2);
    std::memcpy(&s16b, p + 2, 2);
    return {s16a / 32768.0f, s16b / 32768.0f};
  } else if constexpr (kFormat == 5) {
    std::memcpy(&fa, p, 4);
    std::memcpy(&fb, p + 4, 4);
    return {clamp_float_sample(fa), clamp_float_sample(fb)};
  } else {
    float s = static_cast<int8_t>(p[0]) / 128.0f;
    return {s, s};
  }
}

// Reads frames of a voice whose format is kFormat: clamped to the last frame, or around a ring.
template <uint8_t kFormat>
struct Clamped {
  Frame operator()(const PcmVoice& v, uint64_t i) const {
    return decode_as<kFormat>(v.data, std::min(i, v.frames - 1));
  }
};
template <uint8_t kFormat>
struct Ring {
  Frame operator()(const PcmVoice& v, uint64_t i) const { return decode_as<kFormat>(v.data, i % v.frames); }
};

// Most frames that averaging weighs for one output frame. Up to this many (a source rate of about 3 MHz at
// 48 kHz) the mean is exact; over longer intervals it is the mean of this many evenly spaced points, so
// that the work per output frame stays the same at every rate.
constexpr double kAveragedFramesMax = 64.0;

// floor(x), without the library call for the positions a voice holds (above 0 and below 2^52, where a
// double still has a fraction).
double floor_position(double x) {
  if (x > 0.0 && x < 4503599627370496.0) return static_cast<double>(static_cast<int64_t>(x));
  return std::floor(x);
}

// Mean of the signal over [position, position + step); `limit` is where a loop wraps to loop start.
// `at(i)` is the frame at index i.
template <typename At>
Frame average(double position, double step, uint64_t loop_start_frame, double limit, At at) {
  if (step > kAveragedFramesMax) {
    const double spacing = step / kAveragedFramesMax;
    const double loop_start = static_cast<double>(loop_start_frame), loop_length = limit - loop_start;
    // In a loop the points are stepped around it, one wrap at most per point.
    const double stride = spacing >= loop_length ? std::fmod(spacing, loop_length) : spacing;
    double q = position + 0.5 * spacing;
    if (q >= limit) q = loop_start + std::fmod(q - loop_start, loop_length);
    double sum_l = 0.0, sum_r = 0.0;
    for (int j = 0; j < static_cast<int>(kAveragedFramesMax); ++j) {
      Frame f = at(trunc_u64(q));
      sum_l += f.l;
      sum_r += f.r;
      q += stride;
      if (q >= limit) q -= loop_length;
    }
    return {static_cast<float>(sum_l / kAveragedFramesMax), static_cast<float>(sum_r / kAveragedFramesMax)};
  }
  double p = position, remaining = step, sum_l = 0.0, sum_r = 0.0;
  while (remaining > 0.0) {
    double q = p >= limit ? static_cast<double>(loop_start_frame) : p;
    double w = std::min(remaining, std::min(floor_position(q) + 1.0, limit) - q);
    if (!(w > 0.0)) break;  // a position too large for a fractional step: nothing more to weigh
    Frame f = at(trunc_u64(q));
    sum_l += f.l * w;
    sum_r += f.r * w;
    remaining -= w;
    p = q + w;
  }
  return {static_cast<float>(sum_l / step), static_cast<float>(sum_r / step)};
}

// `average`'s weighted sums, before the division by the step, for 0 < step <= 1 and a position before
// `limit`: such an interval meets at most two frames, so both are weighed and the second kept when the
// interval reaches it. The same operations in the same order; false where rounding leaves a third piece
// or the second piece is not where a loop can continue, which `average` then takes.
template <typename At>
bool two_frame_sums(double position, double step, uint64_t loop_start, double limit, At at, double& sum_l,
                    double& sum_r) {
  // Positions lie in [0, 2^34): the conversion is floor(), and floor() + 1 is at most `limit` (a whole
  // frame number, or infinity), so the pieces end at the next frame.
  const int64_t i1 = static_cast<int64_t>(position);
  const double w1 = std::min(step, (static_cast<double>(i1) + 1.0) - position);
  const Frame f1 = at(static_cast<uint64_t>(i1));
  sum_l = 0.0 + f1.l * w1;
  sum_r = 0.0 + f1.r * w1;
  const double rest = step - w1;
  if (!(rest > 0.0)) return true;
  const double p = position + w1;
  const double q = p >= limit ? static_cast<double>(static_cast<int64_t>(loop_start)) : p;
  const int64_t i2 = static_cast<int64_t>(q);
  const double w2 = std::min(rest, (static_cast<double>(i2) + 1.0) - q);
  const Frame f2 = at(static_cast<uint64_t>(i2));
  sum_l += f2.l * w2;
  sum_r += f2.r * w2;
  return q < limit && !(rest - w2 > 0.0);
}

Frame lerp(Frame a, Frame b, float t) { return {a.l + (b.l - a.l) * t, a.r + (b.r - a.r) * t}; }

void stop_voice(PcmVoice& v) {
  v.active = false;
  v.fading = false;
  v.mode = 0;
  v.gain = 1.0f;
  v.position = 0.0;
  v.ring_write = 0;
  v.play_position = 0;
}

// Value of a once or loop voice this frame; false when the sample has ended.
template <uint8_t kFormat>
bool sample_value(PcmVoice& v, Frame& out) {
  const Clamped<kFormat> at_clamped;
  bool loops = v.mode == 2 && v.loop_length != 0;
  if (v.position >= v.end) {
    if (!loops) {
      v.play_position = v.frames;
      v.active = false;
      return false;
    }
    double ls = static_cast<double>(v.loop_start), ll = static_cast<double>(v.loop_length);
    double r = std::fmod(v.position - ls, ll);
    if (r < 0.0) r += ll;
    v.position = ls + r;
    v.end = ls + ll;
  }
  uint64_t i0 = trunc_u64(v.position);
  if (v.interpolation == 0) {
    uint64_t i1 = i0 + 1;
    if (loops && static_cast<double>(i1) >= v.end) i1 = v.loop_start;
    out = lerp(at_clamped(v, i0), at_clamped(v, i1), static_cast<float>(v.position - floor_position(v.position)));
  } else if (v.interpolation == 2) {
    out = average(v.position, v.step, v.loop_start, loops ? v.end : std::numeric_limits<double>::infinity(),
                  [&](uint64_t i) { return at_clamped(v, i); });
  } else {
    out = at_clamped(v, i0);
  }
  v.position += v.step;
  v.play_position = std::min(v.frames, trunc_u64(v.position));
  return true;
}

// Value of a ring voice this frame; silence while it has caught up with the producer.
template <uint8_t kFormat>
Frame ring_value(PcmVoice& v) {
  const Ring<kFormat> at_ring;
  uint64_t k = trunc_u64(v.position);
  if (k >= v.ring_write) return {0.0f, 0.0f};
  Frame out;
  if (v.interpolation == 0 && k + 1 < v.ring_write) {
    out = lerp(at_ring(v, k), at_ring(v, k + 1), static_cast<float>(v.position - floor_position(v.position)));
  } else if (v.interpolation == 2 && v.step > 0.0 &&
             static_cast<double>(k) + floor_position(v.step) < static_cast<double>(v.ring_write)) {
    out = average(v.position, v.step, v.loop_start, std::numeric_limits<double>::infinity(),
                  [&](uint64_t i) { return at_ring(v, i); });
  } else {
    out = at_ring(v, k);
  }
  v.position += v.step;
  v.play_position = trunc_u64(v.position);
  return out;
}

// Whether the bytes of `frames` frames of `format` at `offset` lie inside WRAM. Zero frames never do:
// such a record would make a voice read or wrap on nothing.
bool inside_wram(uint32_t offset, uint8_t format, uint64_t frames) {
  uint64_t bytes = uint64_t{pcm_bytes_per_frame(format)} * frames;
  if (frames == 0 || offset < QUARN_WRAM_OFFSET || bytes >= (uint64_t{1} << 32)) return false;
  return uint64_t{offset - QUARN_WRAM_OFFSET} + bytes <= QUARN_WRAM_SIZE;
}

}  // namespace

uint32_t pcm_bytes_per_frame(uint8_t format) {
  static constexpr uint32_t kBytes[6] = {1, 2, 1, 4, 4, 8};
  return format <= 5 ? kBytes[format] : 1;
}

PcmVoices new_pcm_voices() { return PcmVoices{}; }

void poll_pcm_channels(PcmVoices& voices, size_t count, const uint8_t* base, float output_rate) {
  const auto& pans = pan_table();
  for (size_t k = 0; k < count && k < kPcmVoiceCount; ++k) {
    PcmVoice& v = voices[k];
    PcmRecord rec;
    if (!read_seqlocked_record(base + QUARN_PCM_CHANNELS_OFFSET + QUARN_PCM_CHANNEL_RECORD_SIZE * k,
                               QUARN_PCM_CHANNEL_RECORD_SIZE, QUARN_PCM_CHANNEL_SEQUENCE, rec.bytes))
      continue;
    uint8_t trigger = rec.u8(QUARN_PCM_CHANNEL_TRIGGER);
    uint8_t mode = rec.u8(QUARN_PCM_CHANNEL_MODE);
    uint8_t format = rec.u8(QUARN_PCM_CHANNEL_FORMAT);
    if (format > 5) format = 0;
    if (mode == 0) {
      stop_voice(v);
      v.trigger_seen = trigger;
      continue;
    }
    if (trigger == v.trigger_seen) {
      if (!v.active) continue;
    } else {
      v.mode = mode;
      v.format = format;
      v.frames = rec.u32(QUARN_PCM_CHANNEL_FRAMES);
      v.loop_start = rec.u32(QUARN_PCM_CHANNEL_LOOP_START);
      // The record holds the loop's end frame; the voice loops over [start, end).
      const uint32_t loop_end = rec.u32(QUARN_PCM_CHANNEL_LOOP_END);
      v.loop_length = loop_end > v.loop_start ? loop_end - v.loop_start : 0;
      v.end = static_cast<double>(v.frames);
      v.position = 0.0;
      v.play_position = 0;
      v.ring_write = rec.u64(QUARN_PCM_CHANNEL_RING_WRITE);
      v.trigger_seen = trigger;
      v.gain = 1.0f;
      v.active = true;
      v.fading = false;
    }
    v.volume = rec.u8(QUARN_PCM_CHANNEL_VOLUME);
    v.interpolation = rec.u8(QUARN_PCM_CHANNEL_INTERPOLATION);
    PanGains pan = pans[rec.u8(QUARN_PCM_CHANNEL_PAN)];
    if (v.format == 4 || v.format == 5) {
      auto widen = [](float g) { return std::isnan(g) ? 1.0f : std::min(1.0f, g / kCentreGain); };
      pan = {widen(pan.left), widen(pan.right)};
    }
    v.pan_left = pan.left;
    v.pan_right = pan.right;
    uint32_t rate = rec.u32(QUARN_PCM_CHANNEL_RATE);
    v.step = std::max(static_cast<double>(rate), 1.0) / std::max(static_cast<double>(output_rate), 1.0);
    // The record's data must lie in WRAM, and so must what this voice reads from it.
    uint32_t offset = rec.u32(QUARN_PCM_CHANNEL_DATA_OFFSET);
    if (!inside_wram(offset, format, rec.u32(QUARN_PCM_CHANNEL_FRAMES)) ||
        !inside_wram(offset, v.format, v.frames)) {
      v.active = false;
      continue;
    }
    v.data = base + offset;
    if (v.mode == 3) v.ring_write = rec.u64(QUARN_PCM_CHANNEL_RING_WRITE);
    if ((rec.u8(QUARN_PCM_CHANNEL_FLAGS) & 1) && !v.fading) {
      v.fading = true;
      v.fade_step = 1.0f / (std::max(output_rate, 1.0f) * 0.005f);
    }
  }
}

namespace {

// A frame's contribution: the value scaled by gain, volume and pan in that order, nothing if not finite.
float scaled(float value, float g, float vol, float pan) {
  const float x = value * g * vol * pan;
  return std::isfinite(x) ? x : 0.0f;
}

// Frames a voice reads at a time: their values are gathered into a span first and then scaled and added
// in one pass. A once or loop voice's span also ends at its end or loop wrap.
constexpr size_t kSpanFrames = 64;

// How a voice reads its sample between frames: by its interpolation byte, 0 linear, 2 averaging (over at
// most two frames when the source rate is at most the output's), any other value the nearest frame.
enum class Reading { kLinear, kNearest, kAveraging, kAveragingBelowOne };

// Values of up to `count` frames of a once or loop voice from `position` on, while the position stays
// before the voice's end; returns how many, leaving `position` after the last. The same arithmetic as
// `sample_value`, with the per-voice decisions taken once.
template <uint8_t kFormat, Reading kReading>
size_t span_values(const PcmVoice& v, double& position, size_t count, float* values_l, float* values_r) {
  const uint8_t* data = v.data;
  const uint64_t last = v.frames - 1, loop_start = v.loop_start;
  const double end = v.end, step = v.step;
  const bool loops = v.mode == 2 && v.loop_length != 0;
  // A loop's end is a whole frame number: its first frame follows the one before it.
  const uint64_t wrap_at = loops ? static_cast<uint64_t>(end) : std::numeric_limits<uint64_t>::max();
  const double limit = loops ? end : std::numeric_limits<double>::infinity();
  auto at = [&](uint64_t i) { return decode_as<kFormat>(data, std::min(i, last)); };
  double p = position;
  size_t n = 0;
  for (; n < count && p < end; ++n) {
    // 0 <= p < end < 2^34: the conversion truncates, which is floor(p).
    const int64_t whole = static_cast<int64_t>(p);
    const uint64_t i0 = static_cast<uint64_t>(whole);
    Frame f;
    if constexpr (kReading == Reading::kLinear) {
      const uint64_t i1 = i0 + 1 >= wrap_at ? loop_start : i0 + 1;
      f = lerp(at(i0), at(i1), static_cast<float>(p - static_cast<double>(whole)));
    } else if constexpr (kReading == Reading::kAveraging) {
      f = average(p, step, loop_start, limit, at);
    } else {
      f = at(i0);
    }
    values_l[n] = f.l;
    values_r[n] = f.r;
    p += step;
  }
  position = p;
  return n;
}

// `span_values` for averaging at a step of at most 1: the sums first, then their division by the step
// in one pass, then the rare frames `two_frame_sums` leaves to `average`.
template <uint8_t kFormat>
size_t averaged_span_values(const PcmVoice& v, double& position, size_t count, float* values_l,
                            float* values_r) {
  constexpr bool kStereo = kFormat == 4 || kFormat == 5;
  const uint8_t* data = v.data;
  const uint64_t last = v.frames - 1, loop_start = v.loop_start;
  const double end = v.end, step = v.step;
  const double limit = v.mode == 2 && v.loop_length != 0 ? end : std::numeric_limits<double>::infinity();
  auto at = [&](uint64_t i) { return decode_as<kFormat>(data, std::min(i, last)); };
  double sums_l[kSpanFrames], sums_r[kSpanFrames], redo_positions[kSpanFrames];
  size_t redo_frames[kSpanFrames], redos = 0;
  double p = position;
  size_t n = 0;
  for (; n < count && p < end; ++n) {
    if (!two_frame_sums(p, step, loop_start, limit, at, sums_l[n], sums_r[n])) {
      redo_frames[redos] = n;
      redo_positions[redos++] = p;
    }
    p += step;
  }
  position = p;
  for (size_t k = 0; k < n; ++k) values_l[k] = static_cast<float>(sums_l[k] / step);
  if constexpr (kStereo) {
    for (size_t k = 0; k < n; ++k) values_r[k] = static_cast<float>(sums_r[k] / step);
  } else {
    std::copy(values_l, values_l + n, values_r);  // the two sides of a mono frame are one value
  }
  for (size_t k = 0; k < redos; ++k) {
    const Frame f = average(redo_positions[k], step, loop_start, limit, at);
    values_l[redo_frames[k]] = f.l;
    values_r[redo_frames[k]] = f.r;
  }
  return n;
}

// Adds `n` values of a voice to left and right, each scaled as `render_voice` scales a frame.
void add_span(const PcmVoice& v, const float* values_l, const float* values_r, size_t n, float* left,
              float* right) {
  const float vol = static_cast<float>(v.volume) / 255.0f;
  const float g = v.gain, pan_l = v.pan_left, pan_r = v.pan_right;
  for (size_t k = 0; k < n; ++k) {
    left[k] += scaled(values_l[k], g, vol, pan_l);
    right[k] += scaled(values_r[k], g, vol, pan_r);
  }
}

// Renders up to `frames` frames of a once or loop voice that is not fading: spans of frames up to its end,
// and its end or loop wrap a frame at a time.
template <uint8_t kFormat, Reading kReading>
void render_sample(PcmVoice& v, float* left, float* right, size_t frames) {
  float values_l[kSpanFrames], values_r[kSpanFrames];
  for (size_t i = 0; i < frames;) {
    size_t n = 1;
    if (v.position >= v.end) {
      Frame f;
      if (!sample_value<kFormat>(v, f)) return;
      values_l[0] = f.l;
      values_r[0] = f.r;
    } else {
      double p = v.position;
      const size_t count = std::min(frames - i, kSpanFrames);
      if constexpr (kReading == Reading::kAveragingBelowOne)
        n = averaged_span_values<kFormat>(v, p, count, values_l, values_r);
      else
        n = span_values<kFormat, kReading>(v, p, count, values_l, values_r);
      v.position = p;
    }
    add_span(v, values_l, values_r, n, left + i, right + i);
    i += n;
  }
  v.play_position = std::min(v.frames, trunc_u64(v.position));
}

// `ring_value` for `count` frames from `position` on, with the per-voice decisions taken once; frames
// from where the voice has caught up with the producer on are silent and leave the position.
template <uint8_t kFormat, Reading kReading>
void ring_span_values(const PcmVoice& v, double& position, size_t count, float* values_l, float* values_r) {
  const uint8_t* data = v.data;
  const uint64_t frames = v.frames, ring_write = v.ring_write;
  const double step = v.step;
  // A multiple of `frames` at or below every frame read: positions only grow, so the ring index of frame
  // i is i - base, one length less, or else the remainder.
  uint64_t base = 0;
  auto slot = [&](uint64_t i) {
    const uint64_t r = i - base;
    return r < frames ? r : r - frames < frames ? r - frames : r % frames;
  };
  auto at = [&](uint64_t i) { return decode_as<kFormat>(data, slot(i)); };
  double p = position;
  for (size_t n = 0; n < count; ++n) {
    const uint64_t k = trunc_u64(p);
    if (k >= ring_write) {
      std::fill(values_l + n, values_l + count, 0.0f);
      std::fill(values_r + n, values_r + count, 0.0f);
      break;
    }
    base = k - slot(k);
    Frame f;
    if (kReading == Reading::kLinear && k + 1 < ring_write) {
      f = lerp(at(k), at(k + 1), static_cast<float>(p - floor_position(p)));
    } else if (kReading == Reading::kAveraging && step > 0.0 &&
               static_cast<double>(k) + floor_position(step) < static_cast<double>(ring_write)) {
      f = average(p, step, v.loop_start, std::numeric_limits<double>::infinity(), at);
    } else {
      f = at(k);
    }
    values_l[n] = f.l;
    values_r[n] = f.r;
    p += step;
  }
  position = p;
}

// Renders `frames` frames of a ring voice that is not fading, a span at a time.
template <uint8_t kFormat, Reading kReading>
void render_ring(PcmVoice& v, float* left, float* right, size_t frames) {
  float values_l[kSpanFrames], values_r[kSpanFrames];
  for (size_t i = 0; i < frames;) {
    const size_t n = std::min(frames - i, kSpanFrames);
    double p = v.position;
    ring_span_values<kFormat, kReading>(v, p, n, values_l, values_r);
    v.position = p;
    add_span(v, values_l, values_r, n, left + i, right + i);
    i += n;
  }
  v.play_position = trunc_u64(v.position);
}

// Renders a voice that is not fading by its mode and reading, a span at a time.
template <uint8_t kFormat, Reading kReading>
void render_spans(PcmVoice& v, float* left, float* right, size_t frames) {
  if (v.mode == 3)
    render_ring<kFormat, kReading>(v, left, right, frames);
  else
    render_sample<kFormat, kReading>(v, left, right, frames);
}

// Renders up to `frames` frames of a voice in format kFormat, adding each to left[i] and right[i], until
// the voice stops.
template <uint8_t kFormat>
void render_voice(PcmVoice& v, float* left, float* right, size_t frames) {
  if (!v.active || frames == 0) return;
  // Voices at a steady gain take the spans, their positions only growing; fades go a frame at a time.
  if (v.mode >= 1 && v.mode <= 3 && !v.fading && v.position >= 0.0 && std::isfinite(v.position) &&
      v.step >= 0.0 && std::isfinite(v.step)) {
    switch (v.interpolation) {
      case 0: render_spans<kFormat, Reading::kLinear>(v, left, right, frames); return;
      case 2:
        if (v.mode != 3 && v.step > 0.0 && v.step <= 1.0)
          render_sample<kFormat, Reading::kAveragingBelowOne>(v, left, right, frames);
        else
          render_spans<kFormat, Reading::kAveraging>(v, left, right, frames);
        return;
      default: render_spans<kFormat, Reading::kNearest>(v, left, right, frames); return;
    }
  }
  const float vol = static_cast<float>(v.volume) / 255.0f;
  for (size_t i = 0; i < frames && v.active; ++i) {
    Frame value{0.0f, 0.0f};
    if (v.mode == 1 || v.mode == 2) {
      if (!sample_value<kFormat>(v, value)) return;
    } else if (v.mode == 3) {
      value = ring_value<kFormat>(v);
    } else {
      v.active = false;
      return;
    }
    const float g = v.gain;
    if (v.fading) {
      v.gain -= v.fade_step;
      if (v.gain <= 0.0f) stop_voice(v);
    }
    left[i] += scaled(value.l, g, vol, v.pan_left);
    right[i] += scaled(value.r, g, vol, v.pan_right);
  }
}

}  // namespace

void pcm_voice_block(PcmVoice& v, float* left, float* right, size_t frames) {
  switch (v.format) {
    case 1: render_voice<1>(v, left, right, frames); break;
    case 2: render_voice<2>(v, left, right, frames); break;
    case 3: render_voice<3>(v, left, right, frames); break;
    case 4: render_voice<4>(v, left, right, frames); break;
    case 5: render_voice<5>(v, left, right, frames); break;
    default: render_voice<0>(v, left, right, frames); break;
  }
}

void pcm_voice_frame(PcmVoice& v, float& left, float& right) { pcm_voice_block(v, &left, &right, 1); }

void write_pcm_play_positions(const PcmVoices& voices, uint8_t* base) {
  for (size_t k = 0; k < kPcmVoiceCount; ++k)
    store_u64(base + QUARN_PCM_CHANNELS_OFFSET + QUARN_PCM_CHANNEL_RECORD_SIZE * k +
                  QUARN_PCM_CHANNEL_PLAY_POSITION,
              voices[k].play_position);
}

}  // namespace quarn::audio

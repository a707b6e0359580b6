// Ten RBJ peaking bands on the master mix.
#include "quarn/audio/eq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/console_memory.h"

namespace quarn::audio {

namespace {

constexpr float kCentres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr float kFlatDb = 0.001f;

void compute_band(EqState& eq, size_t i) {
  // RBJ peaking shelf: A = 10^(dB/40), so +6 dB gives about 1.413. The 2.2 is 2Q for Q = 1.1.
  float a = std::pow(10.0f, eq.bands_db[i] / 40.0f);
  float w0 = kCentres[i] * 6.2831855f / eq.rate;
  float alpha = std::sin(w0) / 2.2f;
  float d = 1.0f + alpha / a;
  // b1 and a1 are equal in a peaking filter, so one value serves both.
  float c = -2.0f * std::cos(w0) / d;
  for (Biquad* q : {&eq.left[i], &eq.right[i]}) {
    q->b0 = (1.0f + alpha * a) / d;
    q->b1 = c;
    q->b2 = (1.0f - alpha * a) / d;
    q->a1 = c;
    q->a2 = (1.0f - alpha / a) / d;
  }
}

void compute_all(EqState& eq) {
  for (size_t i = 0; i < 10; ++i) compute_band(eq, i);
}

void update_eq_rate(EqState& eq, float rate) {
  // Coefficients are recomputed only when the rate moves by more than 0.1 Hz.
  if (std::fabs(eq.rate - rate) > 0.1f) {
    eq.rate = rate;
    compute_all(eq);
  }
}

void set_eq_bands(EqState& eq, const std::array<float, 10>& bands) {
  bool same = true;
  for (size_t i = 0; i < 10; ++i) same = same && bands[i] == eq.bands_db[i];
  // An unchanged set of bands skips the ten recomputations.
  if (same) return;
  eq.bands_db = bands;
  compute_all(eq);
}

enum class Override { None, Bands, Off };

Override read_eq_override(const uint8_t* base, std::array<float, 10>& bands) {
  const uint8_t* rec = base + QUARN_EQ_OVERRIDE_OFFSET;
  uint32_t mode;
  // Read by memcpy, so the record's alignment does not matter.
  std::memcpy(&mode, rec + QUARN_EQ_OVERRIDE_MODE, 4);
  // Mode 2 turns the equaliser off and mode 1 supplies bands; any other mode defers to the mix
  // settings.
  if (mode == 2) return Override::Off;
  if (mode != 1) return Override::None;
  for (size_t i = 0; i < 10; ++i) {
    float g;
    std::memcpy(&g, rec + QUARN_EQ_OVERRIDE_BANDS + 4 * i, 4);
    // Bands are clamped to ±12 dB, and a non-finite value counts as flat.
    bands[i] = std::isfinite(g) ? std::clamp(g, -12.0f, 12.0f) : 0.0f;
  }
  return Override::Bands;
}

float run_biquad(Biquad& q, float x) {
  // Transposed direct form II; outputs under 1e-15 are flushed to 0.
  float y = q.b0 * x + q.z1;
  q.z1 = q.b1 * x - q.a1 * y + q.z2;
  q.z2 = q.b2 * x - q.a2 * y;
  return std::fabs(y) < 1e-15f ? 0.0f : y;
}

void decay(Biquad& q) {
  // A band that stands aside lets its state shrink 1% a frame and snap to 0 under 1e-6, so eq_idle
  // can become true.
  q.z1 *= 0.99f;
  q.z2 *= 0.99f;
  if (std::fabs(q.z1) < 1e-6f) q.z1 = 0.0f;
  if (std::fabs(q.z2) < 1e-6f) q.z2 = 0.0f;
}

// A band centred at or above half the output rate has no stable peaking filter: it is left out, as a
// flat band is (the top bands at 32 kHz and below).
bool band_runs(const EqState& eq, size_t i) {
  // For example, at 32000 Hz the 16000 Hz band is not below 16000 and is left out.
  return std::fabs(eq.bands_db[i]) > kFlatDb && kCentres[i] < 0.5f * eq.rate;
}

}  // namespace

EqState new_eq_state(float output_rate) {
  EqState eq;
  update_eq_rate(eq, output_rate);
  return eq;
}

bool begin_eq_block(EqState& eq, float output_rate, const uint8_t* base, const MixSettings& mix) {
  update_eq_rate(eq, output_rate);
  std::array<float, 10> bands{};
  // An override from console memory takes priority over the mix settings.
  switch (read_eq_override(base, bands)) {
    case Override::Off:
      return false;
    case Override::Bands:
      set_eq_bands(eq, bands);
      return true;
    case Override::None:
      if (mix.master_eq_enabled == 0) return false;
      set_eq_bands(eq, mix.master_eq_bands_db);
      return true;
  }
  return false;
}

bool eq_idle(const EqState& eq) {
  for (size_t i = 0; i < 10; ++i) {
    // Idle needs every band to stand aside and every filter state to have reached zero.
    if (band_runs(eq, i)) return false;
    for (const Biquad* q : {&eq.left[i], &eq.right[i]})
      if (q->z1 != 0.0f || q->z2 != 0.0f) return false;
  }
  return true;
}

void eq_filter_frame(EqState& eq, float& left, float& right) {
  for (size_t i = 0; i < 10; ++i) {
    if (band_runs(eq, i)) {
      left = run_biquad(eq.left[i], left);
      right = run_biquad(eq.right[i], right);
    } else {
      decay(eq.left[i]);
      decay(eq.right[i]);
    }
  }
}

}  // namespace quarn::audio

// Each piece is computed in double and rounded once, so a build always writes the same bytes.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "samplesynth/samplesynth.h"
#include "sound_data.h"

namespace samplesynth {
namespace {

namespace sd = szorbix::sound_data;

constexpr double kPi = 3.14159265358979323846;
// Slices are written for period 320, so that period plays them at their own pitch.
constexpr double kRate = sd::kPaulaClock / 320.0;

// Deterministic white noise in [-1, 1].
struct Noise {
  uint32_t state = 0x2468ACE1u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388607.5 - 1.0;
  }
};

// How a bank voices the tonal pieces: a pitch factor and a waveform.
struct Voice {
  double pitch;
  int shape;  // 0 square, 1 saw, 2 triangle
};
constexpr Voice kVoices[sd::kBankCount] = {{1.0, 0}, {0.8, 1}, {1.12, 2}};

double shape_at(int shape, double phase) {
  phase -= std::floor(phase);
  switch (shape) {
    case 1:
      return 1.0 - 2.0 * phase;
    case 2:
      return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    case 3:
      return std::sin(2.0 * kPi * phase);
    default:
      return phase < 0.5 ? 1.0 : -1.0;
  }
}

// A tone whose frequency follows f(t); keeps its phase across frequency changes.
struct Tone {
  double phase = 0.0;
  double next(int shape, double hz) {
    const double v = shape_at(shape, phase);
    phase += hz / kRate;
    return v;
  }
};

// A one-pole low-pass for the noise pieces.
struct LowPass {
  double y = 0.0;
  double next(double x, double hz) {
    const double a = 1.0 - std::exp(-2.0 * kPi * hz / kRate);
    y += a * (x - y);
    return y;
  }
};

double note(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Piece c of bank b at sample i of n (t in seconds).
struct Piece {
  int clip;
  Voice voice;
  Tone tone, tone2;
  Noise noise;
  LowPass lp, lp2;

  double sample(int i, int n) {
    const double t = i / kRate;
    const double u = double(i) / n;  // 0..1 through the piece
    const double p = voice.pitch;
    const int s = voice.shape;
    switch (clip) {
      case sd::kClipLaser:
        return 0.8 * std::exp(-3.0 * u) * tone.next(s, p * 1800.0 * std::pow(300.0 / 1800.0, u));
      case sd::kClipZap:
        return 0.7 * (1.0 - u) * tone.next(s, p * 400.0 * std::pow(5.0, u));
      case sd::kClipExplosion:
        return 1.1 * std::exp(-4.0 * u) * lp.next(noise.next(), 3000.0 * std::exp(-3.0 * u) + 150.0);
      case sd::kClipBigExplosion:
        return 1.0 * std::exp(-3.0 * u) * lp.next(noise.next(), 2200.0 * std::exp(-2.5 * u) + 100.0) +
               0.35 * std::exp(-2.0 * u) * std::sin(2.0 * kPi * 55.0 * t);
      case sd::kClipCoin:
        return 0.6 * std::exp(-2.5 * u) * tone.next(s, p * (t < 0.06 ? note(83) : note(88)));
      case sd::kClipPickup: {
        constexpr int kArp[4] = {72, 76, 79, 84};
        return 0.6 * (1.0 - 0.6 * u) * tone.next(s, p * note(kArp[std::min(3, int(u * 4))]));
      }
      case sd::kClipPowerUp: {
        const double hz = p * note(60 + int(u * 24) - int(u * 24) % 4 + (i / 300) % 3 * 4);
        return 0.55 * (1.0 - 0.5 * u) * tone.next(s, hz);
      }
      case sd::kClipBlip:
        return 0.6 * (1.0 - u) * std::sin(2.0 * kPi * p * 880.0 * t);
      case sd::kClipAlarm:
        return 0.5 * tone.next(s, p * (int(t / 0.1) % 2 == 0 ? 660.0 : 880.0));
      case sd::kClipWhoosh: {
        const double env = std::sin(kPi * u);
        return 1.1 * env * lp2.next(lp.next(noise.next(), 400.0 + 3000.0 * u), 600.0 + 3000.0 * u);
      }
      case sd::kClipThud:
        return 0.75 * std::exp(-4.0 * u) * std::sin(2.0 * kPi * (160.0 * t - 110.0 * t * u / 2.0) * p) +
               (i < 60 ? 0.3 * noise.next() : 0.0);
      case sd::kClipChime: {
        const double f = p * note(84);
        return std::exp(-3.5 * u) * (0.45 * std::sin(2.0 * kPi * f * t) + 0.2 * std::sin(2.0 * kPi * 2.76 * f * t) +
                                     0.1 * std::sin(2.0 * kPi * 5.4 * f * t));
      }
      case sd::kClipFanfare: {
        constexpr int kNotes[4] = {67, 72, 76, 79};
        const int k = std::min(3, int(u * 6));
        const double local = u * 6 - k;
        const double env = k < 3 ? 1.0 - 0.4 * local : 1.0 - (u - 0.5) * 1.6;
        return 0.5 * env * (0.7 * tone.next(s, p * note(kNotes[k])) + 0.3 * tone2.next(2, p * note(kNotes[k]) * 0.5));
      }
      default:
        return 0.0;
    }
  }
};

int8_t to_s8(double v) { return static_cast<int8_t>(std::lround(std::clamp(v, -1.0, 1.0) * 127.0)); }

bool write_file(const std::filesystem::path& path, const std::vector<int8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

std::vector<int8_t> pool(int bank) {
  std::vector<int8_t> out;
  out.reserve(sd::kPoolBytes);
  for (int c = 0; c < sd::kClipCount; ++c) {
    Piece piece{c, kVoices[bank], {}, {}, {}, {}, {}};
    const int n = sd::kClipWords[c] * 2;
    // A short fade in and out keeps the start and the end of every piece free of clicks.
    const int edge = 64;
    for (int i = 0; i < n; ++i) {
      double v = piece.sample(i, n);
      v *= std::min({1.0, double(i) / 8.0, double(n - 1 - i) / edge});
      out.push_back(to_s8(v));
    }
  }
  return out;
}

std::vector<int8_t> waveform(int w) {
  std::vector<int8_t> out;
  for (int j = 0; j < sd::kWaveFrames; ++j) out.push_back(to_s8(0.7 * shape_at(w, double(j) / sd::kWaveFrames)));
  return out;
}

std::string write_all(const std::string& data_dir) {
  const std::filesystem::path root(data_dir);
  for (int b = 0; b < sd::kBankCount; ++b) {
    if (!write_file(root / sd::kPoolFiles[b], pool(b))) return std::string("cannot write ") + sd::kPoolFiles[b];
  }
  for (int w = 0; w < sd::kWaveCount; ++w) {
    if (!write_file(root / sd::kWaveFiles[w], waveform(w))) return std::string("cannot write ") + sd::kWaveFiles[w];
  }
  return {};
}

}  // namespace samplesynth

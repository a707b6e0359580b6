// Effect recipes: a small text format of layered tones and filtered noise, rendered in double and
// rounded once by the caller, so every build writes the same bytes.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "samplesynth/samplesynth.h"

namespace samplesynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Deterministic white noise in [-1, 1].
struct Noise {
  uint32_t state = 0x2468ACE1u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388607.5 - 1.0;
  }
};

double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// The polyBLEP correction around a jump of a waveform at phase 0 (dt: the phase step per sample).
double blep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1.0;
  }
  if (t > 1.0 - dt) {
    t = (t - 1.0) / dt;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// One sample of the shape at `phase`; the square's and the saw's jumps are smoothed (polyBLEP), so their
// harmonics above the pools' Nyquist rate do not fold back as harsh stray tones.
double shape_at(Shape shape, double phase, double duty, double dt) {
  phase -= std::floor(phase);
  switch (shape) {
    case Shape::kSaw:
      return 1.0 - 2.0 * phase + blep(phase, dt);
    case Shape::kTriangle:
      return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    case Shape::kSine:
      return std::sin(2.0 * kPi * phase);
    default: {
      double falling = phase - duty;
      falling -= std::floor(falling);
      return (phase < duty ? 1.0 : -1.0) + blep(phase, dt) - blep(falling, dt);
    }
  }
}

bool parse_shape(const std::string& word, Shape& out) {
  static const std::pair<const char*, Shape> kShapes[] = {{"square", Shape::kSquare}, {"saw", Shape::kSaw},
                                                          {"triangle", Shape::kTriangle}, {"sine", Shape::kSine},
                                                          {"noise", Shape::kNoise}};
  for (const auto& [name, shape] : kShapes) {
    if (word == name) {
      out = shape;
      return true;
    }
  }
  return false;
}

// Reads "key value..." pairs of a layer line into the layer; returns the key it could not read, if any.
std::string parse_layer(std::istringstream& in, Layer& l) {
  std::string key;
  while (in >> key) {
    bool ok = true;
    if (key == "hz") {
      ok = bool(in >> l.hz);
      l.hz_end = l.hz;
      // An optional second value is where the glide ends.
      const auto at = in.tellg();
      double end = 0.0;
      if (in >> end) {
        l.hz_end = end;
      } else {
        in.clear();
        in.seekg(at);
      }
    } else if (key == "notes") {
      std::string list;
      ok = bool(in >> list);
      std::istringstream items(list);
      std::string item;
      while (ok && std::getline(items, item, ',')) {
        try {
          l.notes.push_back(std::stoi(item));
        } catch (...) {
          ok = false;
        }
      }
    } else if (key == "amp") {
      ok = bool(in >> l.amp);
    } else if (key == "span") {
      ok = bool(in >> l.from >> l.to) && l.from >= 0.0 && l.to <= 1.0 && l.from < l.to;
    } else if (key == "attack") {
      ok = bool(in >> l.attack);
    } else if (key == "decay") {
      ok = bool(in >> l.decay);
    } else if (key == "notedecay") {
      ok = bool(in >> l.note_decay);
    } else if (key == "swell") {
      l.swell = true;
    } else if (key == "vibrato") {
      ok = bool(in >> l.vibrato_hz >> l.vibrato_depth);
    } else if (key == "tremolo") {
      ok = bool(in >> l.tremolo_hz);
    } else if (key == "duty") {
      ok = bool(in >> l.duty) && l.duty > 0.0 && l.duty < 1.0;
    } else if (key == "lowpass") {
      ok = bool(in >> l.lowpass);
    } else {
      ok = false;
    }
    if (!ok) return key;
  }
  return {};
}

}  // namespace

std::string read_recipes(const std::string& path, std::vector<Recipe>& out) {
  return each_source_line(path, [&out](const std::string& where, const std::string& line) -> std::string {
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head == "clip") {
      Recipe r;
      if (!(words >> r.clip)) return where + "a clip needs a name";
      out.push_back(r);
      return {};
    }
    Layer l;
    if (!parse_shape(head, l.shape)) return where + "unknown layer shape '" + head + "'";
    if (out.empty()) return where + "a layer before any clip";
    const std::string bad = parse_layer(words, l);
    if (!bad.empty()) return where + "cannot read '" + bad + "'";
    if (l.shape == Shape::kNoise && !l.notes.empty()) return where + "noise has no notes";
    out.back().layers.push_back(l);
    return {};
  });
}

std::vector<double> render_recipe(const Recipe& recipe, int frames, double rate) {
  std::vector<double> out(size_t(std::max(frames, 0)), 0.0);
  uint32_t seed = 0x2468ACE1u;
  for (const Layer& l : recipe.layers) {
    Noise noise{seed};
    seed = seed * 2654435761u + 97u;  // each noise layer its own stream
    double phase = 0.0, lp = 0.0, lp2 = 0.0;
    const int first = int(l.from * frames);
    const int last = int(l.to * frames);
    for (int i = first; i < last; ++i) {
      const double v = double(i - first) / std::max(1, last - first);  // 0..1 through the span
      const double t = double(i - first) / rate;
      double hz = l.hz * std::pow(l.hz_end / l.hz, v);
      double in_note = v;
      if (!l.notes.empty()) {
        const double pos = v * double(l.notes.size());
        const size_t k = std::min(l.notes.size() - 1, size_t(pos));
        hz = note_hz(l.notes[k]);
        in_note = pos - double(k);
      }
      if (l.vibrato_hz > 0.0) hz *= 1.0 + l.vibrato_depth * std::sin(2.0 * kPi * l.vibrato_hz * t);
      double s;
      if (l.shape == Shape::kNoise) {
        const double a = 1.0 - std::exp(-2.0 * kPi * std::min(hz, rate * 0.45) / rate);
        lp += a * (noise.next() - lp);
        lp2 += a * (lp - lp2);
        s = lp2 * 1.8;
      } else {
        const double dt = std::min(hz / rate, 0.5);
        s = shape_at(l.shape, phase, l.duty, dt);
        phase += hz / rate;
        if (l.lowpass > 0.0) {
          const double a = 1.0 - std::exp(-2.0 * kPi * l.lowpass / rate);
          lp += a * (s - lp);
          s = lp;
        }
      }
      double env = l.amp;
      if (l.attack > 0.0 && v < l.attack) env *= v / l.attack;
      if (l.decay > 0.0) env *= std::exp(-l.decay * v);
      if (l.note_decay > 0.0) env *= std::exp(-l.note_decay * in_note);
      if (l.swell) env *= std::sin(kPi * v);
      if (l.tremolo_hz > 0.0 && std::fmod(t * l.tremolo_hz, 1.0) >= 0.5) env *= 0.25;
      out[size_t(i)] += env * s;
    }
  }
  return out;
}

}  // namespace samplesynth

// The pools: every effect piece from its recipe (the same in every pool) and every spoken line in the
// pool's own voice, each at the place the game's records slice it from.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "samplesynth/samplesynth.h"

namespace samplesynth {
namespace {

// Full-precision pi for the sine waveform's phase.
constexpr double kPi = 3.14159265358979323846;

// Writes through a temporary file renamed over the target, so a failed write never leaves a short file.
bool write_file(const std::filesystem::path& path, const std::vector<int8_t>& bytes) {
  // A folder that cannot be made is only recorded in ec; the fopen below then fails and the
  // function returns false.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary sits beside the target, with ".tmp" added to the name, so the rename stays
  // inside one folder.
  const std::filesystem::path temp = path.string() + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked as well as fwrite because buffered bytes reach the disk at close, and a full
  // disk may only show up there.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  // The rename replaces any existing file at the target, and its error code becomes the result.
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// Returns the clip index whose name matches exactly, or -1; build_pools turns -1 into a "no piece
// named" error.
int clip_by_name(const std::string& name) {
  for (int c = 0; c < sd::kClipCount; ++c) {
    if (name == sd::kClipNames[c]) return c;
  }
  return -1;
}

// Short fades keep the start and the end of every effect free of clicks; the peak goes to 0.95 so the
// 8-bit samples use their range (each sound's record sets how loud it plays).
void finish_effect(std::vector<double>& x) {
  const size_t n = x.size();
  double peak = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // Ramps in over the first 8 samples and out over the last 64, so the first and last samples
    // become exactly 0. For n = 1000, i = 4 gives 0.5 and i = 967 gives 32/64 = 0.5. The loop
    // never runs for n = 0.
    x[i] *= std::min({1.0, double(i) / 8.0, double(n - 1 - i) / 64.0});
    peak = std::max(peak, std::abs(x[i]));
  }
  // A render that is all zeros is left silent rather than divided by a zero peak.
  if (peak > 0.0) {
    for (double& v : x) v *= 0.95 / peak;
  }
}

}  // namespace

// Comments after '#' are cut off and blank lines are skipped, but line numbers still count every
// line. fn gets a "path:N: " prefix for its messages, and the first non-empty error it returns
// stops the reading.
std::string each_source_line(const std::string& path,
                             const std::function<std::string(const std::string& where, const std::string& line)>& fn) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string error = fn(path + ":" + std::to_string(number) + ": ", line);
    if (!error.empty()) return error;
  }
  return {};
}

int8_t to_s8(double v) { return static_cast<int8_t>(std::lround(std::clamp(v, -1.0, 1.0) * 127.0)); }

// The window always spans 100 ms: silence before and after the slice counts, so a hard attack is measured
// as the ear hears it over the window, not over its first few samples.
double played_level_db(const std::vector<int8_t>& pool, const sd::SoundRecord& record) {
  // kPoolRate / 10 samples make the 100 ms window.
  const size_t window = size_t(sd::kPoolRate / 10);
  // The slice length in bytes is words * 2, cut to what the pool holds past the offset. An offset
  // past the pool's end gives n = 0, which yields -200.
  const size_t n = std::min(size_t(record.words) * 2, pool.size() - std::min(pool.size(), size_t(record.offset)));
  double sum = 0.0, best = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = pool[size_t(record.offset) + i] / 128.0;
    sum += v * v;
    if (i >= window) {
      const double old = pool[size_t(record.offset) + i - window] / 128.0;
      sum -= old * old;
    }
    // The sum of squares always covers at most the last window samples. Dividing by the full
    // window, even before it has filled, treats the samples before the slice as silence.
    best = std::max(best, sum / double(window));
  }
  // The RMS is scaled by the record's volume out of 64. A best mean square of 0.25 gives 0.5, and
  // volume 32 halves that to 0.25, about -12 dB.
  const double level = std::sqrt(best) * std::clamp<int>(record.volume, 0, 64) / 64.0;
  // -200 stands in for silence, so log10 is never given 0.
  return level > 0.0 ? 20.0 * std::log10(level) : -200.0;
}

// The rate of the first present record with a nonzero source starting at this clip's offset is
// Paula clock / period. With no such record, the clip is rendered at the pool rate.
double clip_rate(int clip) {
  for (const sd::SoundRecord& r : sd::kSounds) {
    if (r.present && r.source != 0 && r.offset == sd::clip_offset(clip)) return double(sd::kPaulaClock) / r.period;
  }
  return double(sd::kPoolRate);
}

std::string build_pools(const std::string& sounds_dir, std::array<std::vector<int8_t>, sd::kBankCount>& pools) {
  const std::filesystem::path dir(sounds_dir);
  std::vector<Recipe> recipes;
  std::vector<Voice> voices;
  std::vector<SpokenText> lines;
  // Each file is read only if the one before it succeeded, so only the first error is returned.
  std::string error = read_recipes((dir / "effects.txt").string(), recipes);
  if (error.empty()) error = read_voices((dir / "voices.txt").string(), voices);
  if (error.empty()) error = read_lines((dir / "voice_lines.txt").string(), lines);
  if (!error.empty()) return error;

  // Every piece has exactly one source of the right kind.
  std::map<int, const Recipe*> recipe_of;
  std::map<int, std::string> text_of;
  // Effect recipes must name a clip that is not spoken. emplace fails on a second recipe for the
  // same clip. The pointers stay valid because recipes is not changed afterwards.
  for (const Recipe& r : recipes) {
    const int c = clip_by_name(r.clip);
    if (c < 0 || sd::is_spoken(c)) return "effects.txt: no effect piece named " + r.clip;
    if (!recipe_of.emplace(c, &r).second) return "effects.txt: " + r.clip + " twice";
  }
  for (const SpokenText& l : lines) {
    const int c = clip_by_name(l.clip);
    if (c < 0 || !sd::is_spoken(c)) return "voice_lines.txt: no spoken piece named " + l.clip;
    if (!text_of.emplace(c, l.text).second) return "voice_lines.txt: " + l.clip + " twice";
  }
  std::array<const Voice*, sd::kBankCount> voice_of{};
  // A later voice for the same bank replaces an earlier one; the loop below then requires every
  // bank to have one.
  for (const Voice& v : voices) voice_of[size_t(v.bank)] = &v;
  for (int b = 0; b < sd::kBankCount; ++b) {
    if (voice_of[size_t(b)] == nullptr) return "voices.txt: no voice for pool " + std::to_string(b);
  }

  // Zero-filling means any byte no clip writes, such as the tail of a spoken slot, plays as
  // silence.
  for (auto& pool : pools) pool.assign(sd::kPoolBytes, 0);
  for (int c = 0; c < sd::kClipCount; ++c) {
    const size_t at = size_t(sd::clip_offset(c));
    // Slot lengths are kept in 16-bit words, so a slot holds words * 2 bytes.
    const size_t frames = size_t(sd::kClipWords[c]) * 2;
    if (!sd::is_spoken(c)) {
      const auto it = recipe_of.find(c);
      if (it == recipe_of.end()) return std::string("effects.txt: no recipe for ") + sd::kClipNames[c];
      // Each effect is rendered once, exactly one slot long, at the rate its record plays it. The
      // same bytes are then copied into every pool.
      std::vector<double> x = render_recipe(*it->second, int(frames), clip_rate(c));
      finish_effect(x);
      for (auto& pool : pools) {
        for (size_t i = 0; i < frames; ++i) pool[at + i] = to_s8(x[i]);
      }
      continue;
    }
    const auto it = text_of.find(c);
    if (it == text_of.end()) return std::string("voice_lines.txt: no words for ") + sd::kClipNames[c];
    // Every bank's voice speaks the same text into the same offset.
    for (int b = 0; b < sd::kBankCount; ++b) {
      std::vector<double> x;
      error = speak(*voice_of[size_t(b)], it->second, x);
      if (!error.empty()) return error;
      // Speech longer than its slot is refused. The word count rounds up, so 1001 samples need 501
      // words.
      if (x.size() > frames) {
        return std::string(sd::kClipNames[c]) + ": " + voice_of[size_t(b)]->name + " needs " +
               std::to_string((x.size() + 1) / 2) + " words, its slot has " + std::to_string(sd::kClipWords[c]);
      }
      // Only x.size() bytes are written; a shorter line leaves the rest of its slot at zero.
      for (size_t i = 0; i < x.size(); ++i) pools[size_t(b)][at + i] = to_s8(x[i]);
    }
  }
  return {};
}

// Builds one cycle of kWaveFrames samples at 0.7 of full scale. Any w that is not saw, triangle,
// sine or grit gives a square wave.
std::vector<int8_t> waveform(int w) {
  std::vector<int8_t> out;
  // The fixed seed makes the grit cycle identical on every run.
  uint32_t state = 0x13579BDFu;
  double smooth = 0.0;
  for (int j = 0; j < sd::kWaveFrames; ++j) {
    const double p = double(j) / sd::kWaveFrames;
    double v;
    switch (w) {
      case sd::kWaveSaw:
        v = 1.0 - 2.0 * p;
        break;
      case sd::kWaveTriangle:
        // The triangle runs from -1 at p = 0 up to +1 at p = 0.5 and back toward -1.
        v = p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
        break;
      case sd::kWaveSine:
        v = std::sin(2.0 * kPi * p);
        break;
      case sd::kWaveGrit:  // a rough buzz: one cycle of lightly smoothed noise
        // A linear congruential step. Its top 24 bits divided by 8388607.5 span 0 to 2, and minus
        // 1 gives -1 to 1. A one-pole filter with factor 0.6 smooths this, and the gain of 1.4
        // restores the range the smoothing loses; to_s8 clamps any overshoot.
        state = state * 1664525u + 1013904223u;
        smooth += 0.6 * (double(state >> 8) / 8388607.5 - 1.0 - smooth);
        v = 1.4 * smooth;
        break;
      default:
        v = p < 0.5 ? 1.0 : -1.0;
        break;
    }
    // For example, v = 1 gives 0.7 * 127 = 88.9, stored as 89.
    out.push_back(to_s8(0.7 * v));
  }
  return out;
}

// All pools are built before anything is written, so a source error writes no file at all. The
// pool files are written first, then the waveforms, and the first failed write stops the run and
// names its file.
std::string write_all(const std::string& data_dir, const std::string& sounds_dir) {
  std::array<std::vector<int8_t>, sd::kBankCount> pools;
  const std::string error = build_pools(sounds_dir, pools);
  if (!error.empty()) return error;
  const std::filesystem::path root(data_dir);
  for (int b = 0; b < sd::kBankCount; ++b) {
    if (!write_file(root / sd::kPoolFiles[b], pools[size_t(b)])) return std::string("cannot write ") + sd::kPoolFiles[b];
  }
  for (int w = 0; w < sd::kWaveCount; ++w) {
    if (!write_file(root / sd::kWaveFiles[w], waveform(w))) return std::string("cannot write ") + sd::kWaveFiles[w];
  }
  return {};
}

}  // namespace samplesynth

// The game's sound-effect samples: the sample pools (the effects, made from recipes, and the spoken lines,
// rendered by a speech synthesiser in each pool's voice) and the looped waveforms of the synthesised
// sounds. Laid out by the game's own sound records (cart/src/sound/sound_data.h); every run writes the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sound_data.h"

namespace samplesynth {

namespace sd = szorbix::sound_data;

// Calls `fn` with every line of a source file that holds more than a comment ("#" to the end of the
// line), and "PATH:N: " to begin its messages with; returns fn's first error, empty when all went well.
std::string each_source_line(const std::string& path,
                             const std::function<std::string(const std::string& where, const std::string& line)>& fn);

// --- Effects (effects.cpp) -------------------------------------------------------------------------------
enum class Shape { kSquare, kSaw, kTriangle, kSine, kNoise };

// One sounding part of an effect. A tone glides from hz to hz_end (or steps through notes); noise is
// low-passed at hz gliding to hz_end. The envelope runs over the layer's span of the piece.
struct Layer {
  Shape shape = Shape::kSquare;
  double hz = 440.0, hz_end = 440.0;
  std::vector<int> notes;  // MIDI notes, equal steps over the span; empty: the glide
  double amp = 0.5;
  double from = 0.0, to = 1.0;  // span, as parts of the piece
  double attack = 0.0;          // linear rise, as a part of the span
  double decay = 0.0;           // exp(-decay x position in the span)
  double note_decay = 0.0;      // exp(-note_decay x position in the note)
  bool swell = false;           // sin envelope over the span
  double vibrato_hz = 0.0, vibrato_depth = 0.0;
  double tremolo_hz = 0.0;
  double duty = 0.5;
  double lowpass = 0.0;  // extra one-pole low-pass on a tone, Hz; 0 none
};

struct Recipe {
  std::string clip;
  std::vector<Layer> layers;
};

// Reads the recipe file; returns an error text naming the line, empty on success.
std::string read_recipes(const std::string& path, std::vector<Recipe>& out);
// The piece, `frames` samples at `rate` Hz, in [-1, 1].
std::vector<double> render_recipe(const Recipe& recipe, int frames, double rate);

// --- Speech (speech.cpp) ---------------------------------------------------------------------------------
struct Voice {
  int bank = 0;
  std::string name;       // the pack's name, for messages
  std::string speaker;    // the synthesiser's voice: slt, rms, awb or kal16
  double pitch_hz = 0.0;  // mean pitch; 0 keeps the speaker's own
  double pitch_spread_hz = 0.0;
  double pace = 1.0;      // > 1 slower
  std::string effect;     // "clean" or "helmet"
};
struct SpokenText {
  std::string clip;
  std::string text;
};

std::string read_voices(const std::string& path, std::vector<Voice>& out);
std::string read_lines(const std::string& path, std::vector<SpokenText>& out);
// The line as the speaker says it in the voice's pitch and pace, before any of the pack's processing:
// the synthesiser's own samples in [-1, 1] at its own `rate`.
std::string speak_raw(const Voice& voice, const std::string& text, std::vector<double>& out, double& rate);
// Windowed-sinc resampling from one rate to another, low-passed below the lower Nyquist rate.
std::vector<double> resample(const std::vector<double>& x, double from, double to);
// The line spoken by the voice at the pools' rate, trimmed of silence and brought to a common loudness
// (peaks within [-1, 1]).
std::string speak(const Voice& voice, const std::string& text, std::vector<double>& out);

// --- Pools and waveforms (synth.cpp) ---------------------------------------------------------------------
// Builds the three pools from the sources in `sounds_dir` (effects.txt, voices.txt, voice_lines.txt).
std::string build_pools(const std::string& sounds_dir, std::array<std::vector<int8_t>, sd::kBankCount>& pools);
// One 64-sample cycle of waveform w (sound_data::Wave).
std::vector<int8_t> waveform(int w);
// The rate a piece is made for: the one its sound record plays it at.
double clip_rate(int clip);
int8_t to_s8(double v);
// How loud a slice of a pool plays: its loudest 100 ms (RMS) scaled by a record's volume (0..64), in dB
// relative to full scale. Effects are compared by it, whatever their length.
double played_level_db(const std::vector<int8_t>& pool, const sd::SoundRecord& record);
// Writes every pool and waveform file under `data_dir` at the paths the game loads them from; returns
// an error text, empty on success.
std::string write_all(const std::string& data_dir, const std::string& sounds_dir);

}  // namespace samplesynth

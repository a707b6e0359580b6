// The game's sound-effect samples, synthesised: one pool per voice bank (the same pieces at the same
// places, voiced differently) and the looped waveforms of the synthesised sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplesynth {

// The whole pool of bank 0..2: sound_data::kPoolBytes signed 8-bit samples.
std::vector<int8_t> pool(int bank);
// One 64-sample cycle of waveform w (sound_data::Wave).
std::vector<int8_t> waveform(int w);
// Writes every pool and waveform file under `data_dir` at the paths the game loads them from; returns
// an error text, empty on success.
std::string write_all(const std::string& data_dir);

}  // namespace samplesynth

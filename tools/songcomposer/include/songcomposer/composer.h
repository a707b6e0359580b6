#pragma once
// The song composer: turns a text score into a 4-channel "M.K." module with synthesised instruments.
//
// Channels: 1 bass (a groove over the chords), 2 lead (a written melody), 3 drums (a groove of drum letters),
// 4 a fourth voice (chord arpeggios, an echo of the lead, or a written counter-melody). Sections are
// patterns of up to 64 rows of sixteenth notes; the order list plays them once and the song ends where the
// order list ends, so a player can tell when it is over. See cart/assets/songs/README.txt for the score
// language.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modwriter/mod_writer.h"

namespace songcomposer {

struct Instrument {
  std::string name;  // lower-case letters, digits and '_' only, so no sample name can carry a tag
  std::string kind;  // pulse, saw, tri, sine, pluck, kick, snare, hat, openhat, crash, tom
  std::map<std::string, std::string> params;  // key=value words of the score line, checked by compose
  int line = 0;
};

// A synthesised sample for the instrument: tonal kinds are looped (or decaying, for pluck) waveforms whose
// cycle length sets the pitch; drum kinds are one-shots at the drum period's rate.
modwriter::Sample synthesise(const Instrument& instrument);

// The MIDI note that the instrument plays at period 428 (the tracker's C-2): C4 for a 32-sample cycle.
int base_note(const Instrument& instrument);

// Period of a MIDI note on the instrument, 0 when outside the tracker's three octaves.
uint16_t period_for(const Instrument& instrument, int midi_note);

inline constexpr uint16_t kDrumPeriod = 214;

struct ComposeResult {
  modwriter::Module module;
  std::string error;  // empty on success; otherwise "line N: ..."
  bool ok() const { return error.empty(); }
};

ComposeResult compose(std::string_view score_text);

}  // namespace songcomposer

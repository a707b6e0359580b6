// The mix's hooks into the song that plays: meters from its channels, and the engine voices that play its
// tagged instruments.
#pragma once

#include "quarn/audio/engine.h"
#include "status_records.h"

namespace quarn::audio {

// Raises each channel's meter entry to the channel's current level and takes its instrument and pitch.
void sample_song_meters(const trevmor::Song& song, const trevmor::PlayerState& player, MeterEntries& meters);

// Starts engine voices for the tagged instruments of the row just read.
void start_tracker_voiced_notes(AudioEngineState& state);
// Lets those voices follow their channels' level and period, once per chunk.
void follow_tracker_voices(AudioEngineState& state);

}  // namespace quarn::audio

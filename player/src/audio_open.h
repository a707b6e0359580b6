// The sound device's open, on a thread of its own: a sound server may take any time to answer, or never,
// and holds that thread only. Start-up waits for it a while; a device that answers later is taken by the
// frame loop without waiting, and one that answers once nobody will take it is closed on its thread, so no
// sound starts behind the player's back and nothing waits for an open that never returns, not even the
// process's exit.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "quarn/audio/sink.h"

namespace quarn {

// How long start-up waits for the sound device to answer its open; past it the game runs without sound
// until the device answers.
inline constexpr std::chrono::seconds kAudioOpenBound{5};

struct AudioOpen;

// Starts the open (on this thread when no other can be had).
std::shared_ptr<AudioOpen> begin_audio_open();

// Start-up: waits until the open answers, `deadline` passes or the run is asked to end (an ending signal,
// the window's close button). The device when it answered in time (none when there is none); nothing when
// it did not: past the deadline that is said once and the open goes on, to be taken later; when the end
// was asked, the open is given up and start-up goes on at once to the game's own end.
std::optional<audio::OpenedAudioDevice> wait_for_audio_open(AudioOpen& open,
                                                            std::chrono::steady_clock::time_point deadline);

// The frame loop: the device once the open has answered (none when there is none), taken from it; nothing
// while it has not, found without waiting.
std::optional<audio::OpenedAudioDevice> take_answered_audio(AudioOpen& open);

// The end: whatever the open answers from now on is closed on its thread, never attached.
void give_up_audio_open(AudioOpen& open);

}  // namespace quarn

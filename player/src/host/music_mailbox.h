// The music mailbox: the cartridge posts song requests without waiting; the host serves the one waiting
// request once per frame by loading the song and handing it to the audio engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "assets/cart_files.h"
#include "quarn/audio/command.h"

namespace quarn {

// Where the served requests go: the audio engine's command channel when it runs.
struct MusicOutput {
  bool running = false;  // false without an output stream: requests are taken and a song request fails
  std::function<void(audio::AudioCommand)> send;
};

void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output);

}  // namespace quarn

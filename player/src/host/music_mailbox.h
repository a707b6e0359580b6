// The music mailbox: the cartridge posts song requests without waiting; the host takes the waiting request
// once per frame, loads its song beside the frame loop and hands it to the audio engine.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "assets/cart_files.h"
#include "quarn/audio/command.h"
#include "trevmor/song.h"

namespace quarn {

// Where the served requests go: the audio engine's command channel when it runs.
struct MusicOutput {
  bool running = false;  // false without an output stream: requests are taken and answered "no audio"
  std::function<void(audio::AudioCommand)> send;
};

// The requests taken from the mailbox that have not reached the engine yet, in the order the cartridge
// posted them. A song loads on a thread of its own; a command behind it waits until it has gone, so the
// engine sees every command in its order. Dropping the queue waits for the loads under way.
class MusicQueue {
 public:
  bool empty() const { return waiting_.empty(); }

 private:
  friend void serve_music_mailbox(uint8_t*, const CartFiles&, const std::filesystem::path&, const MusicOutput&,
                                  MusicQueue&);
  struct Waiting {
    audio::AudioCommand command;                        // sent as it is, unless it is a song still loading
    std::future<std::shared_ptr<trevmor::Song>> song;   // a play request's song, null when it failed
    uint32_t request = 0;
    bool paused = false;  // the song starts paused
  };
  std::deque<Waiting> waiting_;
};

// One frame's service: the commands whose turn has come go to the engine, then the mailbox's waiting
// command is taken. A song request is at the earliest sent at the next call.
void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output, MusicQueue& queue);

}  // namespace quarn

// The music mailbox: the cartridge posts song requests without waiting; the host takes the waiting request
// once per frame, loads its song beside the frame loop and hands it to the audio engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "assets/cart_files.h"
#include "quarn/audio/command.h"
#include "trevmor/song.h"

namespace quarn {

// Where the served requests go: the audio engine's command channel when it runs.
struct MusicOutput {
  bool running = false;  // false without an output stream: requests are taken and answered "no audio"
  std::function<void(audio::AudioCommand)> send;
};

// What a loader thread hands back: the song (null when it failed), set before `done`.
struct SongLoad {
  std::atomic<bool> done{false};
  std::shared_ptr<trevmor::Song> song;
};

// The one loader thread. A song file may sit on a disk that never answers, so nothing ever waits for a
// loader that has not finished: letting go of one (the player ends) leaves it to end on its own, with its
// own copies of everything it reads.
class LoaderThread {
 public:
  LoaderThread() = default;
  explicit LoaderThread(std::thread thread) : thread_(std::move(thread)) {}
  LoaderThread(LoaderThread&& other) noexcept = default;
  LoaderThread& operator=(LoaderThread&& other) noexcept {
    let_go();
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~LoaderThread() { let_go(); }
  // Only once it said it is done: then it has nothing left but to return.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void let_go() {
    if (thread_.joinable()) thread_.detach();
  }
  std::thread thread_;
};

// The play requests taken from the mailbox whose songs have not reached the engine: at most one loading and
// one waiting for its turn. A later play replaces the waiting one and makes the loading one's song stale (it
// is dropped when it comes); a stop does both. Stop, pause, resume and jump go to the engine in the frame
// they are taken; a pause or resume also decides how the pending song starts, so the engine ends as the
// commands' order says.
struct MusicQueue {
  struct PlayRequest {
    uint32_t request = 0;
    std::optional<std::string> name;
    CartFile cart_song;  // a cartridge song's file, copied for the loader
    uint8_t mode = 0;    // the music mode byte when it was posted
    bool paused = false;  // the song starts paused
    std::optional<audio::JumpTo> jump;  // where it starts, when a jump followed it
  };
  std::shared_ptr<SongLoad> load;  // the load under way
  LoaderThread loader;
  std::optional<PlayRequest> loading;  // the request being loaded, while nothing has replaced it
  std::optional<PlayRequest> waiting;  // the next to load

  // Nothing loading and nothing waiting.
  bool empty() const { return !load && !waiting; }
};

// One frame's service: a song that finished loading goes to the engine (unless a later request replaced it),
// the waiting request starts loading when nothing loads, then the mailbox's waiting command is taken.
void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output, MusicQueue& queue);

}  // namespace quarn

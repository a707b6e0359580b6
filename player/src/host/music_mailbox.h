// The music mailbox: the cartridge posts song requests without waiting; the host takes the waiting request
// once per frame, loads its song beside the frame loop and hands it to the audio engine. Listings of the
// user's music folder are asked and answered beside it, in the music folder record.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// What a listing of the music folder hands back: the names (none when it could not be listed), set before
// `done`.
struct FolderLoad {
  std::atomic<bool> done{false};
  std::vector<std::string> names;
};

// One loader thread. A song file or the music folder may sit on a disk that never answers, so nothing ever
// waits for a loader that has not finished: letting go of one (the player ends) leaves it to end on its own,
// with its own copies of everything it reads.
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

// The play requests taken from the mailbox whose songs have not reached the engine, and the listing of the
// music folder. Two loaders: the disk's, for user songs and the folder's listing (one at a time, so a disk
// that stalls holds one thread), and the cartridge's, for its own songs, which need no disk and so never
// wait behind a stalled read. Each has at most one request loading and one waiting for its turn. A later
// play replaces every waiting one and makes the loading ones' songs stale (they are dropped when they come);
// a stop does the same. Stop, pause, resume and jump go to the engine in the frame they are taken; a pause or
// resume also decides how the pending song starts, so the engine ends as the commands' order says.
struct MusicQueue {
  struct PlayRequest {
    uint32_t request = 0;
    std::optional<std::string> name;
    CartFile cart_song;  // a cartridge song's file, copied for the loader
    uint8_t mode = 0;    // the music mode byte when it was posted
    bool paused = false;  // the song starts paused
    std::optional<audio::JumpTo> jump;  // where it starts, when a jump followed it
  };
  struct SongLane {
    std::shared_ptr<SongLoad> load;  // the load under way
    LoaderThread loader;
    std::optional<PlayRequest> loading;  // the request being loaded, while nothing has replaced it
    std::optional<PlayRequest> waiting;  // the next to load
  };
  SongLane disk;
  SongLane cartridge;
  std::shared_ptr<FolderLoad> listing;  // the music folder's listing under way (on the disk's turn)
  LoaderThread lister;
  uint32_t listing_number = 0;  // the ask it answers, 0 for the making of the folder alone
  // Start-up sets it: the disk's first work makes the music folder when it is missing, so a folder whose disk
  // never answers holds no start either.
  bool folder_to_make = false;
  // The play the cartridge last asked for while no engine ran, as the commands after it left it (a stop
  // drops it): a sound device that answers late plays it.
  std::optional<PlayRequest> unheard;

  // Nothing loading, nothing waiting and no listing under way.
  bool empty() const { return !disk.load && !disk.waiting && !cartridge.load && !cartridge.waiting && !listing; }
};

// One frame's service: a song that finished loading goes to the engine (unless a later request replaced it),
// a finished listing is answered, the waiting requests start loading where nothing loads (on the disk, a
// song before a listing), then the mailbox's waiting command is taken. Nothing here touches the disk.
void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output, MusicQueue& queue);

// An engine attached late: the play the cartridge asked for without one is served now, under its own
// request number, and the mailbox's "no audio" answer is withdrawn, so the cartridge sees it queued, then
// playing.
void resume_unheard_music(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                          const MusicOutput& output, MusicQueue& queue);

}  // namespace quarn

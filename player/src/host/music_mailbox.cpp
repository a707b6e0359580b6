#include "host/music_mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/path_rules.h"
#include "quarn/console_memory.h"
#include "trevmor/reader.h"

namespace quarn {

namespace {

enum MusicCommand : uint8_t {
  kPlay = 1,
  kStop = 2,
  kPause = 3,
  kResume = 4,
  kJump = 5,
  kPlayPaused = QUARN_MUSIC_PLAY_PAUSED,
};

// The largest user song file played: far beyond any real module, small enough that loading one stays
// quick and its patterns stay a few megabytes.
constexpr uint64_t kUserSongLimit = 16u << 20;

// Opens `rest` below the music folder (itself possibly a link the user made) following no link on the way:
// each folder and the file itself must be what its name says. -1 when that fails; a link says so.
int open_in_music_folder(const std::filesystem::path& music_directory, const std::string& rest) {
  int dir = ::open(music_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (dir >= 0) {
    const size_t slash = rest.find('/', start);
    const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    int next = dir;
    if (!part.empty()) {
      next = ::openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
      struct stat link {};
      if (next < 0 && ::fstatat(dir, part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        std::fprintf(stderr,
                     "[QVN] Music file \"%s\" is reached through a link; links inside the music folder are "
                     "not followed.\n",
                     rest.c_str());
      }
      ::close(dir);
    }
    if (last) return next;
    dir = next;
    start = slash + 1;
  }
  return -1;
}

// A user song's bytes: only a regular file (a named pipe or a device would block the loader) and only up to
// the limit, checked again while reading in case the file grows meanwhile.
std::optional<std::vector<uint8_t>> read_user_song(const std::filesystem::path& music_directory,
                                                   const std::string& name) {
  const int fd = open_in_music_folder(music_directory, name);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::vector<uint8_t> bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bool too_large = ok && static_cast<uint64_t>(st.st_size) > kUserSongLimit;
  if (ok && !too_large) {
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == bytes.size() && got <= kUserSongLimit) bytes.resize(std::min<uint64_t>(got * 2, kUserSongLimit + 1));
    }
    too_large = ok && got > kUserSongLimit;
    bytes.resize(got);
  }
  ::close(fd);
  if (too_large) {
    std::fprintf(stderr, "[QVN] Music file \"%s\" is larger than 16 MiB; it will not be played.\n", name.c_str());
    return std::nullopt;
  }
  if (!ok) return std::nullopt;
  return bytes;
}

// The song a request names, loaded: "user:<file>" in the user's music folder, anything else in the
// cartridge. Runs on a loader thread with its own copies of what it needs; null when it fails.
std::shared_ptr<trevmor::Song> load_song(const std::optional<std::string>& name, const CartFile& cart_song,
                                         const std::filesystem::path& music_directory, uint8_t mode) {
  std::optional<std::vector<uint8_t>> bytes;
  if (name && name->size() >= 5 && name->compare(0, 5, "user:") == 0) {
    bytes = read_user_song(music_directory, name->substr(5));
  } else if (cart_song.size() > 0) {
    bytes = cart_song.bytes();
  }
  if (!bytes) return nullptr;
  trevmor::Result<trevmor::Song> loaded = trevmor::load_module(*bytes);
  if (!loaded.ok()) return nullptr;
  auto song = std::make_shared<trevmor::Song>(std::move(loaded.value()));
  if (!song->mode_set) {
    if (mode == 1) song->mix_mode = 2;
    if (mode == 2) song->mix_mode = 1;
  }
  return song;
}

// Whether a name can name a song at all: a plain file name, in the user's folder or in a cartridge that
// has the file (`cart_song` gets it). Checked on the frame loop, so a bad name costs no thread.
bool song_name_allowed(const std::optional<std::string>& name, const CartFiles& files, CartFile& cart_song) {
  if (!name) return false;
  if (name->size() >= 5 && name->compare(0, 5, "user:") == 0) return is_plain_file_name(name->substr(5));
  if (!is_plain_file_name(*name) || files.empty()) return false;
  const CartFile* file = find_cart_file(files, "data/mod/" + *name);
  if (file == nullptr || file->size() == 0) return false;
  cart_song = *file;
  return true;
}

bool song_ready(const std::future<std::shared_ptr<trevmor::Song>>& song) {
  return !song.valid() || song.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output, MusicQueue& queue) {
  // What has waited its turn goes first, in order; a song still loading holds back what follows it.
  auto& waiting = queue.waiting_;
  while (!waiting.empty() && song_ready(waiting.front().song)) {
    MusicQueue::Waiting& front = waiting.front();
    if (front.song.valid()) {
      std::shared_ptr<trevmor::Song> song = front.song.get();
      if (song) {
        audio::PlaySong play;
        play.request_sequence = front.request;
        play.song = std::move(song);
        output.send(std::move(play));
        if (front.paused) output.send(audio::SetMusicPaused{1, 0});
      } else {
        output.send(audio::SongLoadFailed{front.request});
      }
    } else {
      output.send(std::move(front.command));
    }
    waiting.pop_front();
  }

  uint8_t* box = memory + QUARN_MUSIC_MAILBOX_OFFSET;
  const uint8_t command = box[QUARN_MAILBOX_COMMAND];
  if (command < kPlay || command > kPlayPaused) return;  // nothing waiting, or a byte this host does not know
  if (!output.running) {
    // No engine runs to play or answer a request: it is taken and answered in the mailbox, where the
    // cartridge tells it from a song that failed.
    box[QUARN_MAILBOX_COMMAND] = QUARN_MUSIC_NO_AUDIO;
    return;
  }
  MusicQueue::Waiting next;
  switch (command) {
    case kStop:
      next.command = audio::StopMusic{1};
      break;
    case kPause:
    case kResume:
      next.command = audio::SetMusicPaused{static_cast<uint8_t>(command == kPause ? 1 : 0), 0};
      break;
    case kJump:
      next.command = audio::JumpTo{box[5], box[6], 0};
      break;
    default: {
      // Take the whole request before the byte is cleared.
      next.request = quarn_load_u32le(box + 1);
      next.paused = command == kPlayPaused;
      const std::optional<std::string> name = read_slot_name(box, 5);
      const uint8_t mode = memory[QUARN_MUSIC_MODE_BYTE_OFFSET];
      CartFile cart_song;
      if (!song_name_allowed(name, files, cart_song)) {
        next.command = audio::SongLoadFailed{next.request};
        break;
      }
      next.song = std::async(std::launch::async, [name, cart_song = std::move(cart_song), music_directory, mode] {
        return load_song(name, cart_song, music_directory, mode);
      });
      break;
    }
  }
  box[QUARN_MAILBOX_COMMAND] = 0;
  if (waiting.empty() && !next.song.valid()) {
    output.send(std::move(next.command));  // nothing ahead of it: no need to wait a frame
  } else {
    waiting.push_back(std::move(next));
  }
}

}  // namespace quarn

#include "host/music_mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

enum MusicCommand : uint8_t { kPlay = 1, kStop = 2, kPause = 3, kResume = 4, kJump = 5 };

// The largest user song file played: far beyond any real module, small enough that loading one stays
// quick and its patterns stay a few megabytes.
constexpr uint64_t kUserSongLimit = 16u << 20;

// A user song's bytes: only a regular file (a named pipe or a device would block the frame loop) and only
// up to the limit, checked again while reading in case the file grows meanwhile.
std::optional<std::vector<uint8_t>> read_user_song(const std::filesystem::path& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

// The song file a request names: "user:<file>" in the user's music folder, anything else in the cartridge.
std::optional<std::vector<uint8_t>> find_song_bytes(const std::optional<std::string>& name, const CartFiles& files,
                                                    const std::filesystem::path& music_directory) {
  if (!name) return std::nullopt;
  if (name->size() >= 5 && name->compare(0, 5, "user:") == 0) {
    std::string rest = name->substr(5);
    if (!is_plain_file_name(rest)) return std::nullopt;
    return read_user_song(music_directory / rest, rest);
  }
  if (!is_plain_file_name(*name) || files.empty()) return std::nullopt;
  const CartFile* file = find_cart_file(files, "data/mod/" + *name);
  if (file == nullptr) return std::nullopt;
  return file->bytes();
}

}  // namespace

void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output) {
  uint8_t* box = memory + QUARN_MUSIC_MAILBOX_OFFSET;
  uint8_t command = box[QUARN_MAILBOX_COMMAND];
  if (!output.running) {
    // No engine runs to play or answer a request: each is taken at once, and a song request fails where
    // the cartridge reads its fate (with no audio thread, nothing else writes the song status).
    if (command == kPlay) {
      std::atomic_ref<uint32_t>(
          *reinterpret_cast<uint32_t*>(memory + QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_FAILED_REQUEST))
          .store(quarn_load_u32le(box + 1), std::memory_order_relaxed);
    }
    if (command >= kPlay && command <= kJump) box[QUARN_MAILBOX_COMMAND] = 0;
    return;
  }
  switch (command) {
    case kStop:
      box[QUARN_MAILBOX_COMMAND] = 0;
      output.send(audio::StopMusic{1});
      return;
    case kPause:
    case kResume:
      box[QUARN_MAILBOX_COMMAND] = 0;
      output.send(audio::SetMusicPaused{static_cast<uint8_t>(command == kPause ? 1 : 0), 0});
      return;
    case kJump: {
      uint8_t order = box[5], row = box[6];
      box[QUARN_MAILBOX_COMMAND] = 0;
      output.send(audio::JumpTo{order, row, 0});
      return;
    }
    case kPlay:
      break;
    default:
      return;  // nothing waiting, or a command this host does not know: left in place
  }

  // Take the whole request before the byte is cleared.
  uint32_t request = quarn_load_u32le(box + 1);
  std::optional<std::string> name = read_slot_name(box, 5);
  uint8_t mode = memory[QUARN_MUSIC_MODE_BYTE_OFFSET];
  box[QUARN_MAILBOX_COMMAND] = 0;

  std::optional<std::vector<uint8_t>> bytes = find_song_bytes(name, files, music_directory);
  if (bytes) {
    trevmor::Result<trevmor::Song> loaded = trevmor::load_module(*bytes);
    if (loaded.ok()) {
      auto song = std::make_shared<trevmor::Song>(std::move(loaded.value()));
      if (!song->mode_set) {
        if (mode == 1) song->mix_mode = 2;
        if (mode == 2) song->mix_mode = 1;
      }
      audio::PlaySong play;
      play.request_sequence = request;
      play.song = std::move(song);
      output.send(std::move(play));
      return;
    }
  }
  output.send(audio::SongLoadFailed{request});
}

}  // namespace quarn

#include "host/music_mailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/path_rules.h"
#include "quarn/console_memory.h"
#include "quarn/end_signals.h"
#include "trevmor/reader.h"

namespace quarn {

namespace {

// The loaders' thread names: the disk's (user songs and the folder's listings) and the cartridge's.
constexpr const char* kDiskThread = "music disk";
constexpr const char* kCartThread = "music loader";

bool is_user_song(const std::optional<std::string>& name) {
  return name && name->size() >= 5 && name->compare(0, 5, "user:") == 0;
}

// A later play or a stop: what no request waits for any more is dropped, and a song still loading is
// dropped when it comes.
void drop_pending_plays(MusicQueue& queue) {
  for (MusicQueue::SongLane* lane : {&queue.disk, &queue.cartridge}) {
    lane->loading.reset();
    lane->waiting.reset();
  }
}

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
  if (is_user_song(name)) {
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
  if (is_user_song(name)) return is_plain_file_name(name->substr(5));
  if (!is_plain_file_name(*name) || files.empty()) return false;
  const CartFile* file = find_cart_file(files, "data/mod/" + *name);
  if (file == nullptr || file->size() == 0) return false;
  cart_song = *file;
  return true;
}

// The request's song loads on a thread of its own, which holds copies of all it reads.
void start_loading(MusicQueue::SongLane& lane, const std::filesystem::path& music_directory, const char* thread_name) {
  auto load = std::make_shared<SongLoad>();
  std::thread thread([load, name = lane.waiting->name, cart_song = lane.waiting->cart_song, music_directory,
                      mode = lane.waiting->mode]() {
    quarn::keep_end_signals_off_this_thread();
    std::shared_ptr<trevmor::Song> song = load_song(name, cart_song, music_directory, mode);
    load->song = std::move(song);
    load->done.store(true, std::memory_order_release);
  });
  ::pthread_setname_np(thread.native_handle(), thread_name);
  lane.load = std::move(load);
  lane.loader = LoaderThread(std::move(thread));
  lane.loading = std::move(lane.waiting);
  lane.waiting.reset();
}

// A song that finished loading goes to the engine when its request is still the newest, started as the
// commands taken since asked.
void take_loaded_song(MusicQueue::SongLane& lane, const MusicOutput& output) {
  if (!lane.load || !lane.load->done.load(std::memory_order_acquire)) return;
  lane.loader.join();
  std::shared_ptr<trevmor::Song> song = std::move(lane.load->song);
  lane.load.reset();
  if (!lane.loading) return;  // replaced meanwhile: dropped
  const MusicQueue::PlayRequest request = std::move(*lane.loading);
  lane.loading.reset();
  if (!song) {
    output.send(audio::SongLoadFailed{request.request});
    return;
  }
  audio::PlaySong play;
  play.request_sequence = request.request;
  play.song = std::move(song);
  output.send(std::move(play));
  if (request.paused) output.send(audio::SetMusicPaused{1, 0});
  if (request.jump) output.send(*request.jump);
}

// The play request that pause, resume and jump act on before it reaches the engine: a new play clears all
// others, so at most one is pending; null when none is.
MusicQueue::PlayRequest* pending_play(MusicQueue& queue) {
  for (std::optional<MusicQueue::PlayRequest>* request :
       {&queue.disk.waiting, &queue.cartridge.waiting, &queue.disk.loading, &queue.cartridge.loading}) {
    if (*request) return &**request;
  }
  return nullptr;
}

// The music folder's names as the cartridge's own listing gives them: every entry but "." and "..", at most
// the record's count, each cut to 255 bytes; none when it cannot be listed. With `make`, a missing folder is
// made first (the user's own link to a folder elsewhere is followed). Runs on the disk's loader thread.
std::vector<std::string> list_music_folder(const std::filesystem::path& music_directory, bool make) {
  if (make) (void)::mkdir(music_directory.c_str(), 0777);
  std::vector<std::string> names;
  DIR* dir = ::opendir(music_directory.c_str());
  if (dir == nullptr) return names;
  while (names.size() < QUARN_MUSIC_FOLDER_MAX_NAMES) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name, ::strnlen(entry->d_name, QUARN_MUSIC_FOLDER_NAME_SIZE - 1));
  }
  ::closedir(dir);
  return names;
}

// The disk's turn: a waiting user song first (the player hears it), else the newest listing asked and not
// yet answered (or the making of the folder that start-up asked), when neither a song nor a listing is under
// way there.
void start_disk_work(uint8_t* memory, MusicQueue& queue, const std::filesystem::path& music_directory) {
  if (queue.disk.load || queue.listing) return;
  if (queue.disk.waiting) {
    start_loading(queue.disk, music_directory, kDiskThread);
    return;
  }
  uint8_t* folder = memory + QUARN_MUSIC_FOLDER_OFFSET;
  uint32_t asked = quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ASKED);
  if (asked == quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED)) asked = 0;
  if (asked == 0 && !queue.folder_to_make) return;
  const bool make = queue.folder_to_make || (asked != 0 && folder[QUARN_MUSIC_FOLDER_MAKE] != 0);
  queue.folder_to_make = false;
  if (asked != 0) folder[QUARN_MUSIC_FOLDER_MAKE] = 0;
  auto listing = std::make_shared<FolderLoad>();
  std::thread thread([listing, music_directory, make]() {
    quarn::keep_end_signals_off_this_thread();
    listing->names = list_music_folder(music_directory, make);
    listing->done.store(true, std::memory_order_release);
  });
  ::pthread_setname_np(thread.native_handle(), kDiskThread);
  queue.listing = std::move(listing);
  queue.lister = LoaderThread(std::move(thread));
  queue.listing_number = asked;
}

// A finished listing goes into the music folder record, its number last, so the cartridge reads it whole.
void answer_listing(uint8_t* memory, MusicQueue& queue) {
  if (!queue.listing || !queue.listing->done.load(std::memory_order_acquire)) return;
  queue.lister.join();
  const std::vector<std::string> names = std::move(queue.listing->names);
  queue.listing.reset();
  if (queue.listing_number == 0) return;  // the folder was only made
  uint8_t* folder = memory + QUARN_MUSIC_FOLDER_OFFSET;
  for (size_t i = 0; i < names.size(); ++i) {
    uint8_t* slot = folder + QUARN_MUSIC_FOLDER_NAMES + i * QUARN_MUSIC_FOLDER_NAME_SIZE;
    std::memset(slot, 0, QUARN_MUSIC_FOLDER_NAME_SIZE);
    std::memcpy(slot, names[i].data(), names[i].size());
  }
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_COUNT, static_cast<uint32_t>(names.size()));
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED, queue.listing_number);
}

// The play request in the mailbox, taken whole before its command byte is cleared.
MusicQueue::PlayRequest read_play_request(const uint8_t* memory, const uint8_t* box, uint8_t command) {
  MusicQueue::PlayRequest next;
  next.request = quarn_load_u32le(box + QUARN_MUSIC_MAILBOX_REQUEST);
  next.paused = command == QUARN_MUSIC_PLAY_PAUSED;
  next.name = read_slot_name(box, QUARN_MUSIC_MAILBOX_NAME);
  next.mode = memory[QUARN_MUSIC_MODE_BYTE_OFFSET];
  return next;
}

// A play replaces every other: a refused name fails at once, a song loads on its lane.
void queue_play(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                const MusicOutput& output, MusicQueue& queue, MusicQueue::PlayRequest next) {
  drop_pending_plays(queue);
  if (!song_name_allowed(next.name, files, next.cart_song)) {
    output.send(audio::SongLoadFailed{next.request});
    return;
  }
  const bool user = is_user_song(next.name);
  MusicQueue::SongLane& lane = user ? queue.disk : queue.cartridge;
  lane.waiting = std::move(next);
  if (user) {
    start_disk_work(memory, queue, music_directory);
  } else if (!lane.load) {
    start_loading(lane, music_directory, kCartThread);
  }
}

// Without an engine a command is answered "no audio", and what it asked of the music is kept for an engine
// that comes late.
void keep_unheard(const uint8_t* memory, const uint8_t* box, uint8_t command, MusicQueue& queue) {
  switch (command) {
    case QUARN_MUSIC_STOP:
      queue.unheard.reset();
      break;
    case QUARN_MUSIC_PAUSE:
    case QUARN_MUSIC_RESUME:
      if (queue.unheard) queue.unheard->paused = command == QUARN_MUSIC_PAUSE;
      break;
    case QUARN_MUSIC_JUMP:
      if (queue.unheard) queue.unheard->jump = audio::JumpTo{box[5], box[6], 0};
      break;
    default:
      queue.unheard = read_play_request(memory, box, command);
      break;
  }
}

}  // namespace

void serve_music_mailbox(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                         const MusicOutput& output, MusicQueue& queue) {
  take_loaded_song(queue.disk, output);
  take_loaded_song(queue.cartridge, output);
  answer_listing(memory, queue);
  if (!queue.cartridge.load && queue.cartridge.waiting) start_loading(queue.cartridge, music_directory, kCartThread);
  start_disk_work(memory, queue, music_directory);

  uint8_t* box = memory + QUARN_MUSIC_MAILBOX_OFFSET;
  const uint8_t command = box[QUARN_MAILBOX_COMMAND];
  if (command < QUARN_MUSIC_PLAY || command > QUARN_MUSIC_PLAY_PAUSED) return;  // nothing, or a byte not ours
  if (!output.running) {
    // No engine runs to play or answer a request: it is taken and answered in the mailbox, where the
    // cartridge tells it from a song that failed.
    keep_unheard(memory, box, command, queue);
    box[QUARN_MAILBOX_COMMAND] = QUARN_MUSIC_NO_AUDIO;
    return;
  }
  MusicQueue::PlayRequest* pending = pending_play(queue);
  switch (command) {
    case QUARN_MUSIC_STOP:
      drop_pending_plays(queue);
      output.send(audio::StopMusic{1});
      break;
    case QUARN_MUSIC_PAUSE:
    case QUARN_MUSIC_RESUME: {
      const bool pause = command == QUARN_MUSIC_PAUSE;
      if (pending != nullptr) pending->paused = pause;
      output.send(audio::SetMusicPaused{static_cast<uint8_t>(pause ? 1 : 0), 0});
      break;
    }
    case QUARN_MUSIC_JUMP: {
      const audio::JumpTo jump{box[5], box[6], 0};
      if (pending != nullptr) {
        pending->jump = jump;
      } else {
        output.send(jump);
      }
      break;
    }
    default:
      queue_play(memory, files, music_directory, output, queue, read_play_request(memory, box, command));
      break;
  }
  box[QUARN_MAILBOX_COMMAND] = 0;
}

void resume_unheard_music(uint8_t* memory, const CartFiles& files, const std::filesystem::path& music_directory,
                          const MusicOutput& output, MusicQueue& queue) {
  uint8_t* box = memory + QUARN_MUSIC_MAILBOX_OFFSET;
  if (box[QUARN_MAILBOX_COMMAND] == QUARN_MUSIC_NO_AUDIO) box[QUARN_MAILBOX_COMMAND] = 0;
  // A play posted since the last "no audio" answer replaces the one kept: the next serve takes it, and the
  // kept one must not start meanwhile.
  const uint8_t posted = box[QUARN_MAILBOX_COMMAND];
  if (posted == QUARN_MUSIC_PLAY || posted == QUARN_MUSIC_PLAY_PAUSED) queue.unheard.reset();
  if (!queue.unheard) return;
  MusicQueue::PlayRequest play = std::move(*queue.unheard);
  queue.unheard.reset();
  queue_play(memory, files, music_directory, output, queue, std::move(play));
}

}  // namespace quarn

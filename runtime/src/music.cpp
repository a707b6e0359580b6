// Music requests: posted into the music mailbox without waiting. The host serves the mailbox once per
// frame after the draw; the mailbox holds one command, so a request posted before the last one was served
// is folded into it with the effect of both in their order (a play then a pause: the song starts paused).
// Listings of the user's music folder are asked and answered the same way, in a record of their own.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

uint8_t* mailbox() { return qvn::views().base + QUARN_MUSIC_MAILBOX_OFFSET; }

uint32_t newest_request() { return quarn_load_u32le(mailbox() + QUARN_MUSIC_MAILBOX_REQUEST); }

// The newest request when a stop followed it: nothing in the console memory tells a stopped request from
// one still on its way to the engine.
uint32_t g_stopped_request = 0;
// The newest request when a pause followed it, until a resume or a stop: the engine pauses the song that
// plays and starts every new song unpaused, and the song status does not say which is paused.
uint32_t g_paused_request = 0;

// The audio thread writes the song status while the game runs, each word in one atomic store: each is read
// in one atomic load.
uint32_t song_status(uint32_t field) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(qvn::views().base + QUARN_SONG_STATUS_OFFSET + field))
      .load(std::memory_order_relaxed);
}

// The one command that does what `waiting` (the command not yet served, or anything else when none waits)
// and then `next` would do. A new song starts unpaused and a stop ends everything before it; a pause or
// resume after a play decides how the song starts, and after a stop has nothing to act on.
uint8_t folded(uint8_t waiting, uint8_t next) {
  const bool play_waits = waiting == QUARN_MUSIC_PLAY || waiting == QUARN_MUSIC_PLAY_PAUSED;
  if (next == QUARN_MUSIC_PAUSE && play_waits) return QUARN_MUSIC_PLAY_PAUSED;
  if (next == QUARN_MUSIC_RESUME && play_waits) return QUARN_MUSIC_PLAY;
  const bool transport = next == QUARN_MUSIC_PAUSE || next == QUARN_MUSIC_RESUME;
  if (transport && waiting == QUARN_MUSIC_STOP) return QUARN_MUSIC_STOP;
  return next;
}

void post(uint8_t command) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::atomic_ref<uint8_t> byte(mailbox()[QUARN_MAILBOX_COMMAND]);
  byte.exchange(folded(byte.load(std::memory_order_seq_cst), command), std::memory_order_seq_cst);
}

}  // namespace

extern "C" {

uint32_t qvn_music_play(const char* name) {
  if (name == nullptr) return 0;
  uint8_t* box = mailbox();
  const uint32_t previous = newest_request();

  // The whole name field is rewritten, so no tail of a longer earlier name survives.
  const size_t len = strnlen(name, QUARN_MUSIC_MAILBOX_NAME_MAX);
  memcpy(box + QUARN_MUSIC_MAILBOX_NAME, name, len);
  memset(box + QUARN_MUSIC_MAILBOX_NAME + len, 0, QUARN_MUSIC_MAILBOX_NAME_MAX - len);
  box[QUARN_MAILBOX_TEXT_END] = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);

  // 0 never names a request: the game reads it as "no song".
  uint32_t request = previous + 1;
  if (request == 0) request = 1;
  quarn_store_u32le(box + QUARN_MUSIC_MAILBOX_REQUEST, request);
  post(QUARN_MUSIC_PLAY);
  return request;
}

void qvn_music_stop(void) {
  g_stopped_request = newest_request();
  g_paused_request = 0;
  post(QUARN_MUSIC_STOP);
}
void qvn_music_pause(void) {
  g_paused_request = newest_request();
  post(QUARN_MUSIC_PAUSE);
}
void qvn_music_resume(void) {
  g_paused_request = 0;
  post(QUARN_MUSIC_RESUME);
}

void qvn_music_set_volume(float volume) {
  memcpy(qvn::views().base + QUARN_VOLUME_REGISTERS_OFFSET, &volume, sizeof volume);
}

void qvn_music_set_mode(uint8_t mode) { qvn::views().base[QUARN_MUSIC_MODE_BYTE_OFFSET] = mode; }

// The engine writes the playing request's number last when a song starts and clears it first when it
// goes, so an end count read after a matching number belongs to that song (at worst a block late).
uint32_t qvn_music_status(uint32_t request, uint32_t* ends) {
  if (ends != nullptr) *ends = 0;
  if (request == 0) return QVN_SONG_ENDED;
  if (song_status(QUARN_SONG_STATUS_SONG_ID) == request) {
    const uint32_t count = song_status(QUARN_SONG_STATUS_END_COUNT);
    if (ends != nullptr) *ends = count;
    if (request == g_paused_request) return QVN_SONG_PAUSED;
    return count > 0 ? QVN_SONG_ENDED : QVN_SONG_PLAYING;
  }
  if (song_status(QUARN_SONG_STATUS_FAILED_REQUEST) == request) return QVN_SONG_FAILED;
  if (request != newest_request() || request == g_stopped_request) return QVN_SONG_ENDED;
  return mailbox()[QUARN_MAILBOX_COMMAND] == QUARN_MUSIC_NO_AUDIO ? QVN_SONG_NO_AUDIO : QVN_SONG_QUEUED;
}

uint32_t qvn_music_folder_ask(bool make) {
  uint8_t* folder = qvn::views().base + QUARN_MUSIC_FOLDER_OFFSET;
  uint32_t listing = quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ASKED) + 1;
  if (listing == 0) listing = 1;
  // A make stays asked until the host takes an ask: a later ask without it must not drop it.
  if (make) folder[QUARN_MUSIC_FOLDER_MAKE] = 1;
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ASKED, listing);
  return listing;
}

int32_t qvn_music_folder_result(uint32_t listing, char names[][256], int32_t max) {
  const uint8_t* folder = qvn::views().base + QUARN_MUSIC_FOLDER_OFFSET;
  const uint32_t answered = quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED);
  // Numbers wrap: an answer at or after the listing asked (in the half of the numbers that follows it).
  if (answered == 0 || listing == 0 || static_cast<int32_t>(answered - listing) < 0) return -1;
  if (names == nullptr || max <= 0) return 0;
  const uint32_t listed = std::min<uint32_t>(quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_COUNT),
                                             QUARN_MUSIC_FOLDER_MAX_NAMES);
  const int32_t count = static_cast<int32_t>(std::min<uint32_t>(listed, static_cast<uint32_t>(max)));
  for (int32_t i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(folder + QUARN_MUSIC_FOLDER_NAMES) +
                       static_cast<size_t>(i) * QUARN_MUSIC_FOLDER_NAME_SIZE;
    const size_t n = strnlen(name, QUARN_MUSIC_FOLDER_NAME_SIZE - 1);
    memcpy(names[i], name, n);
    names[i][n] = '\0';
  }
  return count;
}

}  // extern "C"

namespace qvn {
void reset_music_state() {
  g_stopped_request = 0;
  g_paused_request = 0;
}
}  // namespace qvn

// Music requests: posted into the music mailbox without waiting. The host serves the mailbox once per
// frame after the draw, so a request posted before the last one was served simply replaces it.
#include <atomic>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

enum MusicCommand : uint8_t { kPlay = 1, kStop = 2, kPause = 3, kResume = 4 };

uint8_t* mailbox() { return qvn::views().base + QUARN_MUSIC_MAILBOX_OFFSET; }

void post(uint8_t command) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::atomic_ref<uint8_t>(mailbox()[QUARN_MAILBOX_COMMAND]).exchange(command, std::memory_order_seq_cst);
}

}  // namespace

extern "C" {

uint32_t qvn_music_play(const char* name) {
  if (name == nullptr) return 0;
  uint8_t* box = mailbox();
  const uint32_t previous = quarn_load_u32le(box + QUARN_MUSIC_MAILBOX_REQUEST);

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
  post(kPlay);
  return request;
}

void qvn_music_stop(void) { post(kStop); }
void qvn_music_pause(void) { post(kPause); }
void qvn_music_resume(void) { post(kResume); }

void qvn_music_set_volume(float volume) {
  memcpy(qvn::views().base + QUARN_VOLUME_REGISTERS_OFFSET, &volume, sizeof volume);
}

void qvn_music_set_mode(uint8_t mode) { qvn::views().base[QUARN_MUSIC_MODE_BYTE_OFFSET] = mode; }

}  // extern "C"

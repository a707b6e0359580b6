// A stable snapshot of the publishing record the host keeps in the publish block. The host rewrites the
// block whole with an odd sequence number while it writes and a new even one when done.
#include <atomic>
#include <algorithm>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

PublishInfo g_snapshot;
uint32_t g_last_sequence = 0;

template <size_t N>
void copy_text(char (&dst)[N], const uint8_t* src, size_t slot_size) {
  size_t n = strnlen(reinterpret_cast<const char*>(src), std::min(slot_size, N - 1));
  memcpy(dst, src, n);
  dst[n] = '\0';
}

uint32_t sequence(const uint8_t* block) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return quarn_load_u32le(block + QUARN_PUBLISH_SEQUENCE);
}

}  // namespace

void reset_publish_state() {
  g_snapshot = PublishInfo{};
  g_last_sequence = 0;
}

}  // namespace qvn

extern "C" const PublishInfo* qvn_sys_publish_info(void) {
  using namespace qvn;
  if (!attached()) return &g_snapshot;
  const uint8_t* block = views().base + QUARN_PUBLISH_BLOCK_OFFSET;
  const uint32_t s = sequence(block);
  if (s == g_last_sequence || (s & 1) != 0) return &g_snapshot;

  PublishInfo work{};
  if (memcmp(block + QUARN_PUBLISH_MAGIC, "QPUB", 4) == 0) {
    const uint16_t version = quarn_load_u16le(block + QUARN_PUBLISH_VERSION);
    work.valid = version == 1;
    if (work.valid) {
      work.publish_enabled = quarn_load_u32le(block + QUARN_PUBLISH_FLAGS) & 1;
      work.version_major = quarn_load_u32le(block + QUARN_PUBLISH_NUMBERS);
      work.version_minor = quarn_load_u32le(block + QUARN_PUBLISH_NUMBERS + 4);
      work.version_patch = quarn_load_u32le(block + QUARN_PUBLISH_NUMBERS + 8);
      copy_text(work.app_name, block + QUARN_PUBLISH_APP_NAME, QUARN_PUBLISH_APP_NAME_SIZE);
      copy_text(work.publisher, block + QUARN_PUBLISH_PUBLISHER, QUARN_PUBLISH_PUBLISHER_SIZE);
      copy_text(work.version, block + QUARN_PUBLISH_VERSION_TEXT, QUARN_PUBLISH_VERSION_TEXT_SIZE);
      copy_text(work.copyright, block + QUARN_PUBLISH_COPYRIGHT, QUARN_PUBLISH_COPYRIGHT_SIZE);
      copy_text(work.description, block + QUARN_PUBLISH_DESCRIPTION, QUARN_PUBLISH_DESCRIPTION_SIZE);
    }
  }
  // Take the copy only when the host did not start rewriting the block meanwhile.
  if (sequence(block) == s) {
    g_snapshot = work;
    g_last_sequence = s;
  }
  return &g_snapshot;
}

// PCM channels: the runtime writes a channel record and the audio thread reads it once per block. A start
// rewrites the record between two steps of its sequence byte (odd while busy), so the reader never takes
// a half-written start; the setters change one field with one store and leave the sequence alone.
#include <atomic>
#include <bit>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

static_assert(std::endian::native == std::endian::little, "channel records are little-endian");

enum PlayMode : uint8_t { kOnce = 1, kLoop = 2 };
constexpr uint8_t kStopRequest = 0x01;

uint8_t* record(uint8_t channel) {
  return qvn::views().base + QUARN_PCM_CHANNELS_OFFSET + size_t{channel} * QUARN_PCM_CHANNEL_RECORD_SIZE;
}

// Every field is naturally aligned in the record (the block is 16-byte aligned), so each store is one
// access the audio thread cannot see half done.
template <typename T>
void put(uint8_t* rec, uint32_t field, T value) {
  std::atomic_ref<T>(*reinterpret_cast<T*>(rec + field)).store(value, std::memory_order_relaxed);
}
template <typename T>
T get(uint8_t* rec, uint32_t field) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(rec + field)).load(std::memory_order_relaxed);
}

// log2 of the bytes in one frame of each format; any other format reads as format 0.
uint32_t frame_shift(uint8_t format) {
  switch (format) {
    case QVN_PCM_S16: return 1;
    case QVN_PCM_F32:
    case QVN_PCM_S16_STEREO: return 2;
    case QVN_PCM_F32_STEREO: return 3;
    default: return 0;  // QVN_PCM_S8, QVN_PCM_U8 and any other
  }
}

void start(uint8_t channel, const void* samples, uint32_t frames, uint8_t format, uint32_t rate, uint8_t volume,
           uint8_t pan, uint8_t mode, uint32_t loop_start, uint32_t loop_end) {
  if (channel >= QUARN_PCM_CHANNEL_COUNT || frames == 0) return;
  uint8_t* base = qvn::views().base;
  const auto at = reinterpret_cast<uintptr_t>(samples);
  const auto wram = reinterpret_cast<uintptr_t>(base + QUARN_WRAM_OFFSET);
  if (samples == nullptr || at < wram || at >= wram + QUARN_WRAM_SIZE) {
    qvn_log(QVN_LOG_WARN,
            "qvn_pcm: buffer at 0x%zx is not in WRAM \u2014 reserve it with qvn_memory_reserve(); this channel "
            "will stay silent.",
            static_cast<size_t>(at));
    return;
  }

  uint8_t* rec = record(channel);
  std::atomic_ref<uint8_t> sequence(rec[QUARN_PCM_CHANNEL_SEQUENCE]);
  const uint8_t busy = sequence.load(std::memory_order_relaxed) | 1;
  sequence.exchange(busy, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);

  put<uint8_t>(rec, QUARN_PCM_CHANNEL_MODE, mode);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_FORMAT, format);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_VOLUME, volume);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_PAN, pan);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_FLAGS, get<uint8_t>(rec, QUARN_PCM_CHANNEL_FLAGS) & ~kStopRequest);
  put<uint32_t>(rec, QUARN_PCM_CHANNEL_RATE, rate);
  put<uint32_t>(rec, QUARN_PCM_CHANNEL_DATA_OFFSET, static_cast<uint32_t>(at - reinterpret_cast<uintptr_t>(base)));
  put<uint32_t>(rec, QUARN_PCM_CHANNEL_FRAMES, frames);
  put<uint32_t>(rec, QUARN_PCM_CHANNEL_LOOP_START, loop_start);
  // The loop field takes the end frame as given; with a loop from frame 0 (the game's only kind) end and
  // length are the same number.
  put<uint32_t>(rec, QUARN_PCM_CHANNEL_LOOP_END, loop_end);
  // The start position shares its field with the ring producer's write position; a start is always at 0.
  put<uint64_t>(rec, QUARN_PCM_CHANNEL_RING_WRITE, 0);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_TRIGGER, static_cast<uint8_t>(get<uint8_t>(rec, QUARN_PCM_CHANNEL_TRIGGER) + 1));

  std::atomic_thread_fence(std::memory_order_seq_cst);
  sequence.exchange(static_cast<uint8_t>(busy + 1), std::memory_order_seq_cst);
}

}  // namespace

extern "C" {

void qvn_pcm_play(uint8_t channel, const void* samples, uint32_t frames, uint8_t format, uint32_t rate,
                  uint8_t volume, uint8_t pan) {
  start(channel, samples, frames, format, rate, volume, pan, kOnce, 0, 0);
}

void qvn_pcm_play_looped(uint8_t channel, const void* samples, uint32_t frames, uint8_t format, uint32_t rate,
                         uint8_t volume, uint8_t pan, uint32_t loop_start, uint32_t loop_end) {
  start(channel, samples, frames, format, rate, volume, pan, loop_end != 0 ? kLoop : kOnce, loop_start, loop_end);
}

PcmSample* qvn_pcm_load(PcmSample* out, const char* name, uint8_t format, uint32_t rate) {
  // Without a place for the result the load would only use up work RAM.
  if (out == nullptr) return nullptr;
  *out = PcmSample{nullptr, 0, format, rate};
  uint32_t size = 0;
  void* data = qvn_data_load(name, &size);
  if (data != nullptr && size != 0) {
    out->data = data;
    out->frames = size >> frame_shift(format);  // a partial last frame is dropped
  } else {
    qvn_log(QVN_LOG_WARN, "qvn_pcm: failed to load sample '%s' (missing file or WRAM full)",
            name != nullptr ? name : "(null)");
  }
  return out;
}

bool qvn_pcm_sample_ready(const PcmSample* sample) {
  return sample != nullptr && sample->data != nullptr && sample->frames != 0;
}

void qvn_pcm_set_volume(uint8_t channel, uint8_t volume) {
  if (channel < QUARN_PCM_CHANNEL_COUNT) put<uint8_t>(record(channel), QUARN_PCM_CHANNEL_VOLUME, volume);
}

void qvn_pcm_set_rate(uint8_t channel, uint32_t rate) {
  if (channel < QUARN_PCM_CHANNEL_COUNT) put<uint32_t>(record(channel), QUARN_PCM_CHANNEL_RATE, rate);
}

void qvn_pcm_set_mode(uint8_t channel, uint8_t mode) {
  if (channel < QUARN_PCM_CHANNEL_COUNT) put<uint8_t>(record(channel), QUARN_PCM_CHANNEL_INTERPOLATION, mode);
}

void qvn_pcm_stop(uint8_t channel) {
  if (channel >= QUARN_PCM_CHANNEL_COUNT) return;
  uint8_t* rec = record(channel);
  put<uint8_t>(rec, QUARN_PCM_CHANNEL_FLAGS, get<uint8_t>(rec, QUARN_PCM_CHANNEL_FLAGS) | kStopRequest);
}

}  // extern "C"

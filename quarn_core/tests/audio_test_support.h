// Shared fixtures of the audio engine tests: a zeroed console memory, PCM channel records in it, and
// small songs built in memory.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn/audio/engine.h"
#include "quarn/console_memory.h"

namespace audio_test {

// Owns a block of QUARN_MEMORY_SIZE bytes from calloc, so every byte starts at zero. The Free
// deleter hands the block back to free, which matches calloc, when the fixture is destroyed.
struct ConsoleMemory {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> block{static_cast<uint8_t*>(std::calloc(QUARN_MEMORY_SIZE, 1))};
  uint8_t* base() const { return block.get(); }

  // put and get copy through memcpy, so an offset needs no alignment for T, and the bytes are in
  // the host's order. Nothing checks bounds: offset plus sizeof(T) must stay within
  // QUARN_MEMORY_SIZE.
  template <typename T>
  void put(uint32_t offset, T v) {
    std::memcpy(base() + offset, &v, sizeof v);
  }
  template <typename T>
  T get(uint32_t offset) const {
    T v;
    std::memcpy(&v, base() + offset, sizeof v);
    return v;
  }
};

// Default values of one PCM channel record. A test names only the fields it changes with
// designated initialisers, as constant_pcm does, and the rest keep these values.
struct PcmRecordFields {
  uint8_t trigger = 1;
  uint8_t mode = 1;
  uint8_t format = 3;
  uint8_t volume = 255;
  uint8_t pan = 128;
  uint8_t interpolation = 1;
  uint8_t flags = 0;
  uint32_t rate = 48000;
  uint32_t data_offset = QUARN_WRAM_OFFSET;
  uint32_t frames = 0;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;  // frame the loop ends before; 0 = no loop
  uint64_t ring_write = 0;
};

// Records sit back to back from QUARN_PCM_CHANNELS_OFFSET, so channel 2 starts two record sizes
// in. The channel number is not checked against any count.
inline uint32_t pcm_record(uint32_t channel) {
  return QUARN_PCM_CHANNELS_OFFSET + QUARN_PCM_CHANNEL_RECORD_SIZE * channel;
}

// Writes every field at its layout offset with that field's own width. The play position is not
// written here; play_position reads it back from the same record.
inline void write_pcm_record(ConsoleMemory& m, uint32_t channel, const PcmRecordFields& s) {
  const uint32_t r = pcm_record(channel);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_TRIGGER, s.trigger);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_MODE, s.mode);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_FORMAT, s.format);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_VOLUME, s.volume);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_PAN, s.pan);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_INTERPOLATION, s.interpolation);
  m.put<uint8_t>(r + QUARN_PCM_CHANNEL_FLAGS, s.flags);
  m.put<uint32_t>(r + QUARN_PCM_CHANNEL_RATE, s.rate);
  m.put<uint32_t>(r + QUARN_PCM_CHANNEL_DATA_OFFSET, s.data_offset);
  m.put<uint32_t>(r + QUARN_PCM_CHANNEL_FRAMES, s.frames);
  m.put<uint32_t>(r + QUARN_PCM_CHANNEL_LOOP_START, s.loop_start);
  m.put<uint32_t>(r + QUARN_PCM_CHANNEL_LOOP_END, s.loop_end);
  m.put<uint64_t>(r + QUARN_PCM_CHANNEL_RING_WRITE, s.ring_write);
}

inline uint64_t play_position(const ConsoleMemory& m, uint32_t channel) {
  return m.get<uint64_t>(pcm_record(channel) + QUARN_PCM_CHANNEL_PLAY_POSITION);
}

// Float samples placed in WRAM at `offset`.
inline void put_floats(ConsoleMemory& m, uint32_t offset, const std::vector<float>& v) {
  // Copies v.size() times four bytes unchecked, so offset plus that length must lie inside the
  // memory block.
  std::memcpy(m.base() + offset, v.data(), v.size() * sizeof(float));
}

// A playable, silent four-channel song of one 64-row pattern.
inline std::shared_ptr<trevmor::Song> small_song(const char* title = "", uint32_t channels = 4) {
  auto s = std::make_shared<trevmor::Song>();
  s->title = title;
  s->channel_count = channels;
  // The pattern holds 64 rows of channels cells each, all default cells. The order list plays
  // pattern 0 twice, and song_length 2 matches the two orders.
  s->patterns.push_back(trevmor::Pattern{std::vector<trevmor::Cell>(64 * channels), channels});
  s->orders = {0, 0};
  s->song_length = 2;
  return s;
}

// A constant float PCM voice at full volume, looping, centred: the simplest steady source.
inline void constant_pcm(ConsoleMemory& m, uint32_t channel, float value, uint32_t rate, uint32_t offset) {
  // Sixty-four frames all equal to value. With loop_start 0 and loop_end 64 the loop covers every
  // frame; trigger, volume, pan and interpolation keep their PcmRecordFields defaults.
  put_floats(m, offset, std::vector<float>(64, value));
  write_pcm_record(m, channel,
                   PcmRecordFields{.mode = 2, .rate = rate, .data_offset = offset, .frames = 64, .loop_end = 64});
}

}  // namespace audio_test

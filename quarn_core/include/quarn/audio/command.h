// The messages the main thread sends to the audio engine, and the channel that carries them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quarn/audio/mix_settings.h"
#include "quarn/audio/record_tap.h"
#include "quarn/audio/sfx_definition.h"
#include "quarn/audio/tracker_link.h"

namespace quarn::audio {

using SampleBuffer = std::shared_ptr<const std::vector<float>>;

struct PlaySong {
  uint8_t owner = 0;
  uint8_t pattern_repeat = 0;
  uint32_t request_sequence = 0;
  uint32_t start_order = 0;
  SongRef song;
};
struct SongLoadFailed {
  uint32_t request_sequence = 0;
};
struct StopMusic {
  uint8_t guard = 0;
};
struct SetMusicPaused {
  uint8_t paused = 0;
  uint8_t owner = 0;
};
struct JumpTo {
  uint8_t order = 0;
  uint8_t row = 0;
  uint8_t owner = 0;
};
struct SwitchSong {
  uint32_t tempo = 0;  // beats per minute, 0 keeps the tempo
  SongRef song;
};
struct PlaySfx {
  uint8_t volume = 0;
  uint8_t transpose = 0;
  uint8_t note = 0;
  SfxDefinition definition;
};
struct ReleaseSfx {};
struct PlayPcm {
  uint8_t volume = 0;
  uint8_t loop = 0;
  uint32_t source_rate = 0;
  SampleBuffer buffer;  // mono
  uint64_t frame_count = 0;
};
struct ReleasePcmLoop {};
struct SetMix {
  MixSettings settings;
};
struct AttachRecordTap {
  std::shared_ptr<RecordTapRing> tap;
};
struct DetachRecordTap {};

// The variant index is the command's tag byte.
using AudioCommand = std::variant<PlaySong, SongLoadFailed, StopMusic, SetMusicPaused, JumpTo, SwitchSong,
                                  PlaySfx, ReleaseSfx, PlayPcm, ReleasePcmLoop, SetMix, AttachRecordTap,
                                  DetachRecordTap>;

inline uint8_t command_tag(const AudioCommand& c) { return static_cast<uint8_t>(c.index()); }

struct CommandChannel;

// Sending end. Sends never block; a send after the receiving end is gone drops the message.
class AudioCommandSender {
 public:
  AudioCommandSender();
  explicit AudioCommandSender(std::shared_ptr<CommandChannel> channel);
  AudioCommandSender(AudioCommandSender&&) noexcept;
  AudioCommandSender& operator=(AudioCommandSender&&) noexcept;
  ~AudioCommandSender();

  // Returns false when the message was dropped.
  bool send(AudioCommand command);
  // Frees, on this thread, the songs and buffers the audio thread has let go of.
  void collect_discards();
  bool connected() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<CommandChannel> channel_;
  struct Token;
  std::unique_ptr<Token> token_;  // destroyed before the channel it belongs to
};

// Receiving end, owned by the engine state.
class AudioCommandReceiver {
 public:
  AudioCommandReceiver() = default;
  explicit AudioCommandReceiver(std::shared_ptr<CommandChannel> channel);
  AudioCommandReceiver(AudioCommandReceiver&&) noexcept;
  AudioCommandReceiver& operator=(AudioCommandReceiver&&) noexcept;
  ~AudioCommandReceiver();

  // Takes the oldest queued message without waiting.
  bool try_receive(AudioCommand& out);

  // Things the audio thread drops go back to the senders' thread to be freed there; when the way back is
  // full they are freed here.
  void discard(SongRef song);
  void discard(trevmor::PlayerState&& player);
  void discard(SampleBuffer buffer);
  void discard(std::shared_ptr<RecordTapRing> tap);

 private:
  std::shared_ptr<CommandChannel> channel_;
};

// A connected pair.
struct CommandChannelEnds {
  AudioCommandSender sender;
  AudioCommandReceiver receiver;
};
CommandChannelEnds make_command_channel();

}  // namespace quarn::audio

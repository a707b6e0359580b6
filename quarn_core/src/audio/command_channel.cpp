// The command channel: a lock-free multi-producer queue towards the audio thread, and a fixed ring back
// from it so that songs and buffers the audio thread lets go of are freed on the sending thread.
#include <concurrentqueue/concurrentqueue.h>

#include <array>

#include "quarn/audio/command.h"

namespace quarn::audio {

namespace {

// One returned resource. A default-constructed Discard holds nothing, so assigning one over a slot
// destroys what the slot held, on the thread doing the assignment.
struct Discard {
  SongRef song;
  std::optional<trevmor::PlayerState> player;
  SampleBuffer samples;
  std::shared_ptr<RecordTapRing> tap;
};

// Single producer (the audio thread), single consumer at a time (guarded by `collecting`).
class DiscardRing {
 public:
  // Returns false when all 64 slots are taken; the counters only grow, and head minus tail is the
  // number of filled slots.
  bool push(Discard&& d) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == slots_.size()) return false;
    // The slot is written before head is published with release, so the collector's acquire load
    // sees a fully moved object.
    slots_[head % slots_.size()] = std::move(d);
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // Frees every slot pushed so far, on the calling thread.
  void collect() {
    // If another thread is already collecting, this call returns at once instead of freeing the
    // same slots twice.
    if (collecting_.exchange(true, std::memory_order_acquire)) return;
    uint64_t head = head_.load(std::memory_order_acquire);
    for (uint64_t t = tail_.load(std::memory_order_relaxed); t != head; ++t) {
      slots_[t % slots_.size()] = Discard{};
      // Tail advances one slot at a time, after that slot is emptied, so the producer can reuse a
      // slot only once it is clear.
      tail_.store(t + 1, std::memory_order_release);
    }
    collecting_.store(false, std::memory_order_release);
  }

 private:
  std::array<Discard, 64> slots_{};
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<bool> collecting_{false};
};

}  // namespace

struct CommandChannel {
  moodycamel::ConcurrentQueue<AudioCommand> queue;
  DiscardRing discards;
  // Cleared by the receiver when it goes away, so that send then returns false.
  std::atomic<bool> receiver_alive{true};
};

// The producer token is kept behind a pointer so its type stays inside this file.
struct AudioCommandSender::Token {
  explicit Token(moodycamel::ConcurrentQueue<AudioCommand>& q) : token(q) {}
  moodycamel::ProducerToken token;
};

AudioCommandSender::AudioCommandSender() = default;
AudioCommandSender::AudioCommandSender(std::shared_ptr<CommandChannel> channel)
    : channel_(std::move(channel)), token_(std::make_unique<Token>(channel_->queue)) {}
AudioCommandSender::AudioCommandSender(AudioCommandSender&&) noexcept = default;
AudioCommandSender& AudioCommandSender::operator=(AudioCommandSender&& o) noexcept {
  // The old token refers to the old channel's queue, so it is destroyed while that channel is
  // still held.
  token_.reset();
  channel_ = std::move(o.channel_);
  token_ = std::move(o.token_);
  return *this;
}
// The token goes first for the same reason, then whatever the audio thread has returned is freed
// here.
AudioCommandSender::~AudioCommandSender() {
  token_.reset();
  if (channel_) channel_->discards.collect();
}

bool AudioCommandSender::send(AudioCommand command) {
  if (!channel_) return false;
  // Each send also frees what has come back from the audio thread.
  channel_->discards.collect();
  if (!channel_->receiver_alive.load(std::memory_order_acquire)) return false;
  return channel_->queue.enqueue(token_->token, std::move(command));
}

void AudioCommandSender::collect_discards() {
  if (channel_) channel_->discards.collect();
}

AudioCommandReceiver::AudioCommandReceiver(std::shared_ptr<CommandChannel> channel)
    : channel_(std::move(channel)) {}
AudioCommandReceiver::AudioCommandReceiver(AudioCommandReceiver&&) noexcept = default;
AudioCommandReceiver& AudioCommandReceiver::operator=(AudioCommandReceiver&& o) noexcept {
  // The channel being replaced is marked as having no receiver before it is let go.
  if (channel_) channel_->receiver_alive.store(false, std::memory_order_release);
  channel_ = std::move(o.channel_);
  return *this;
}
AudioCommandReceiver::~AudioCommandReceiver() {
  if (!channel_) return;
  channel_->receiver_alive.store(false, std::memory_order_release);
  // Messages still queued go with the engine.
  AudioCommand dropped;
  // Queued commands are destroyed here, on the thread that drops the receiver.
  while (channel_->queue.try_dequeue(dropped)) {
  }
}

bool AudioCommandReceiver::try_receive(AudioCommand& out) {
  return channel_ && channel_->queue.try_dequeue(out);
}

void AudioCommandReceiver::discard(SongRef song) {
  if (!song) return;
  Discard d;
  d.song = std::move(song);
  // If push fails because the ring is full, d is destroyed at the end of this function, on the
  // audio thread.
  if (channel_) channel_->discards.push(std::move(d));
}
void AudioCommandReceiver::discard(trevmor::PlayerState&& player) {
  Discard d;
  d.player.emplace(std::move(player));
  if (channel_) channel_->discards.push(std::move(d));
}
void AudioCommandReceiver::discard(SampleBuffer buffer) {
  if (!buffer) return;
  Discard d;
  d.samples = std::move(buffer);
  if (channel_) channel_->discards.push(std::move(d));
}
void AudioCommandReceiver::discard(std::shared_ptr<RecordTapRing> tap) {
  if (!tap) return;
  Discard d;
  d.tap = std::move(tap);
  if (channel_) channel_->discards.push(std::move(d));
}

// Both ends share one channel, which lives until the last end is gone.
CommandChannelEnds make_command_channel() {
  auto channel = std::make_shared<CommandChannel>();
  return CommandChannelEnds{AudioCommandSender(channel), AudioCommandReceiver(channel)};
}

}  // namespace quarn::audio

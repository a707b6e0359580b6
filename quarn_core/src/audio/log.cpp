/*
 * Sends audio log messages to one process-wide receiver function held atomically; a null receiver
 * turns logging off, and audio_log_enabled lets callers skip building messages.
 */
#include "quarn/audio/log.h"

#include <atomic>

namespace quarn::audio {

namespace {
std::atomic<LogReceiver> g_receiver{nullptr};
}

void set_audio_log_receiver(LogReceiver receiver) { g_receiver.store(receiver, std::memory_order_release); }

bool audio_log_enabled() { return g_receiver.load(std::memory_order_acquire) != nullptr; }

void audio_log(LogLevel level, std::string_view target, std::string_view message) {
  if (LogReceiver r = g_receiver.load(std::memory_order_acquire)) r(level, target, message);
}

}  // namespace quarn::audio

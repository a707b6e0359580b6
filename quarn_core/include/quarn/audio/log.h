// The audio engine's leveled log. Messages name their module; without a receiver they are shown nowhere,
// which is how the player runs.
#pragma once

#include <string_view>

namespace quarn::audio {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

using LogReceiver = void (*)(LogLevel level, std::string_view target, std::string_view message);

void set_audio_log_receiver(LogReceiver receiver);
bool audio_log_enabled();
void audio_log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace quarn::audio

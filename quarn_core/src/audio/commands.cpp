// Applying the main thread's commands to the engine state at the start of a buffer.
#include <cmath>
#include <cstring>
#include <utility>

#include "quarn/audio/engine.h"
#include "quarn/console_memory.h"
#include "status_records.h"

namespace quarn::audio {

namespace {

trevmor::PlayerState new_player_for(const AudioEngineState& s, const trevmor::Song& song) {
  return trevmor::new_player_state(song, rate_to_u32(s.output_rate));
}

// Drops the loaded song and its player state, handing both back to the sending thread.
void drop_song(AudioEngineState& s) {
  if (!s.song) return;
  s.commands.discard(std::move(s.song->song));
  s.commands.discard(std::move(s.song->player));
  s.song.reset();
}

void play_song(AudioEngineState& s, PlaySong& c) {
  if (!c.song) return;
  // The new player is built before the old song is dropped.
  trevmor::PlayerState player = new_player_for(s, *c.song);
  player.order = c.start_order;
  // Only bit 0 of pattern_repeat and of owner is read.
  player.pattern_repeat = (c.pattern_repeat & 1) != 0;
  drop_song(s);
  s.song.emplace(SongSlot{std::move(player), std::move(c.song), c.request_sequence, 0, 0,
                          (c.owner & 1) != 0, false});
  reset_song_state(s);
}

void stop_music(AudioEngineState& s, const StopMusic& c) {
  // The guard's bit 0 protects a song whose owner flag is set: guard 1 with an owner song leaves
  // it playing, and guard 0 always stops.
  if (s.song && (c.guard & static_cast<uint8_t>(s.song->owner)) != 0) return;
  drop_song(s);
  reset_song_state(s);
}

bool owner_matches(const AudioEngineState& s, uint8_t owner) {
  // Compares bit 0 of owner with the slot's owner flag; false when no song is loaded.
  return s.song && s.song->owner == ((owner & 1) != 0);
}

void switch_song(AudioEngineState& s, SwitchSong& c) {
  // Switching needs a loaded song whose owner flag is set; otherwise the incoming song is sent
  // back unused.
  if (!c.song || !s.song || !s.song->owner) {
    s.commands.discard(std::move(c.song));
    return;
  }
  SongSlot& slot = *s.song;
  // With the same channel count the player state carries on and only the song is exchanged; a
  // tempo of 0 keeps the current tick length.
  if (c.song->channel_count == slot.song->channel_count) {
    trevmor::restart_playback(slot.player, *c.song);
    if (c.tempo != 0)
      slot.player.samples_per_tick = trevmor::samples_per_tick_for_tempo(slot.player.output_rate, c.tempo);
    slot.player.speed = c.song->initial_speed;
    s.commands.discard(std::exchange(slot.song, std::move(c.song)));
    set_pattern_view_rows(s.memory_base->load(std::memory_order_relaxed), 0);
    return;
  }
  // A different channel count needs a fresh player, which keeps the order, row and repeat flag;
  // the old player and song are both sent back.
  trevmor::PlayerState player = new_player_for(s, *c.song);
  player.order = slot.player.order;
  player.row = slot.player.row;
  player.pattern_repeat = slot.player.pattern_repeat;
  trevmor::restart_playback(player, *c.song);
  if (c.tempo != 0) player.samples_per_tick = trevmor::samples_per_tick_for_tempo(player.output_rate, c.tempo);
  s.commands.discard(std::exchange(slot.player, std::move(player)));
  s.commands.discard(std::exchange(slot.song, std::move(c.song)));
  slot.pattern_view_page = 0;
  reset_song_state(s);
}

void play_sfx(AudioEngineState& s, PlaySfx& c) {
  SfxDefinition def = c.definition;
  fix_drum_model(def);
  if (c.transpose & 1) {
    // The reference note is 48 for the drum engine and 72 otherwise. For example, note 84 on a
    // non-drum definition gives 2^(12/12) = 2.
    float base = def.engine() == kDrumEngine ? 48.0f : 72.0f;
    float r = std::pow(2.0f, (static_cast<float>(c.note) - base) / 12.0f);
    transpose_sfx_definition(def, r);
  }
  SfxVoice& v = s.command_voice;
  // The trigger byte wraps at 256; any change from trigger_seen is enough for step_command_voice
  // to start the voice.
  uint8_t trigger = static_cast<uint8_t>(v.params[kParamTrigger] + 1);
  v.definition = def;
  v.params = def.params();
  v.params[kParamTrigger] = trigger;
  v.params[kParamVolume] = c.volume;
}

void play_pcm(AudioEngineState& s, PlayPcm& c) {
  CommandPcmVoice& v = s.command_pcm;
  // The previous buffer is returned to the sending thread, not freed on the audio thread.
  s.commands.discard(std::move(v.buffer));
  // The frame count never exceeds the samples the buffer holds.
  uint64_t held = c.buffer ? c.buffer->size() : 0;
  v.buffer = std::move(c.buffer);
  // Clamped to what the buffer holds, and 0 with no buffer.
  v.frame_count = std::min(c.frame_count, held);
  v.position = 0.0;
  // A source rate of 0 becomes 1, so the step is never 0.
  v.source_rate = c.source_rate == 0 ? 1 : c.source_rate;
  v.gain = 1.0f;
  v.volume = c.volume;
  v.loop = (c.loop & 1) != 0;
  v.releasing = false;
  // With no frames the voice stays silent.
  v.active = v.frame_count != 0;
}

}  // namespace

void reset_song_state(AudioEngineState& s) {
  // Each tracker voice gets the same per-index start value as in audio_engine_new.
  for (size_t i = 0; i < s.tracker_voices.size(); ++i)
    s.tracker_voices[i] = fresh_sfx_voice(22222u + 7919u * static_cast<uint32_t>(i));
  s.last_tracker_rows = 0;
  uint8_t* base = s.memory_base->load(std::memory_order_relaxed);
  clear_song_status(base);
  set_pattern_view_rows(base, 0);
}

void apply_audio_command(AudioEngineState& s, AudioCommand& command) {
  std::visit(
      [&s](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, PlaySong>) {
          play_song(s, c);
        } else if constexpr (std::is_same_v<T, SongLoadFailed>) {
          write_failed_request(s.memory_base->load(std::memory_order_relaxed), c.request_sequence);
        } else if constexpr (std::is_same_v<T, StopMusic>) {
          stop_music(s, c);
        } else if constexpr (std::is_same_v<T, SetMusicPaused>) {
          if (owner_matches(s, c.owner)) s.song->paused = (c.paused & 1) != 0;
        } else if constexpr (std::is_same_v<T, JumpTo>) {
          if (owner_matches(s, c.owner)) {
            trevmor::jump_to_position(s.song->player, *s.song->song, c.order, c.row);
            release_voice_pool(s.tracker_voices);
            set_pattern_view_rows(s.memory_base->load(std::memory_order_relaxed), 0);
          }
        } else if constexpr (std::is_same_v<T, SwitchSong>) {
          switch_song(s, c);
        } else if constexpr (std::is_same_v<T, PlaySfx>) {
          play_sfx(s, c);
        } else if constexpr (std::is_same_v<T, ReleaseSfx>) {
          release_sounding_sfx_voice(s.command_voice);
        } else if constexpr (std::is_same_v<T, PlayPcm>) {
          play_pcm(s, c);
        } else if constexpr (std::is_same_v<T, ReleasePcmLoop>) {
          // Release starts only once, from full gain, and only on a sounding voice.
          if (s.command_pcm.active && !s.command_pcm.releasing) {
            s.command_pcm.releasing = true;
            s.command_pcm.gain = 1.0f;
          }
        } else if constexpr (std::is_same_v<T, SetMix>) {
          s.mix = c.settings;
        } else if constexpr (std::is_same_v<T, AttachRecordTap>) {
          // The new tap takes the place of the old one, and the old one goes back to the sending
          // thread.
          s.commands.discard(std::exchange(s.record_tap, std::move(c.tap)));
        } else if constexpr (std::is_same_v<T, DetachRecordTap>) {
          s.commands.discard(std::move(s.record_tap));
          s.record_tap.reset();
        }
      },
      command);
}

void drain_audio_commands(AudioEngineState& s) {
  AudioCommand command;
  // Handlers move out what they keep, so anything still in the command afterwards was not taken.
  while (s.commands.try_receive(command)) {
    apply_audio_command(s, command);
    // Whatever the command still holds (a song nobody took) goes back rather than being freed here.
    if (auto* p = std::get_if<PlaySong>(&command)) s.commands.discard(std::move(p->song));
    if (auto* p = std::get_if<SwitchSong>(&command)) s.commands.discard(std::move(p->song));
    if (auto* p = std::get_if<PlayPcm>(&command)) s.commands.discard(std::move(p->buffer));
    if (auto* p = std::get_if<AttachRecordTap>(&command)) s.commands.discard(std::move(p->tap));
  }
}

}  // namespace quarn::audio

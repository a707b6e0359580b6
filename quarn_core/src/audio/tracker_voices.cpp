/*
 * Links the playing tracker song to the meters and to engine voices. `read_channel` turns a
 * channel into a 0..64 level and a period word for both uses. For MOD songs,
 * `start_tracker_voiced_notes` walks the row's events and, for samples whose names are tagged,
 * starts, cuts, releases or updates that channel's tracker voice, loading the numbered definition
 * from console memory. Each chunk, `follow_tracker_voices` then steers volume and tuning from the
 * channel until the voice enters its own release. Retuning always transposes a copy of the
 * untransposed `base_definition`, so repeated retunes never compound.
 */
#include "tracker_voices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "quarn/console_memory.h"

namespace quarn::audio {

namespace {

struct ChannelReading {
  float level = 0.0f;   // 0..64
  uint32_t pitch = 0;   // period word
};

// A channel's level and pitch as the meters and the tracker-voiced instruments see them.
ChannelReading read_channel(const trevmor::Song& song, const trevmor::ChannelState& ch) {
  if (song.format == trevmor::FormatKind::Mod) {
    // MOD channels count as silent unless the sample has an end of at least 3 and a nonzero
    // period.
    const bool sounding = ch.sample_end >= 3 && ch.amiga_period != 0;
    return {sounding ? std::clamp(ch.volume + ch.tremolo_offset, 0.0f, 64.0f) : 0.0f, ch.output_period};
  }
  return {ch.active ? 64.0f * ch.output_volume : 0.0f, ch.amiga_period};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The definition number written after the tag; the sample's own index when there is none or it is too big.
uint8_t definition_number(std::string_view name, uint8_t instrument) {
  // With no colon, `find` gives npos and npos + 1 wraps to 0, so the whole name is scanned. "sfx:
  // 12" yields 12.
  std::string_view rest = name.substr(name.find(':') + 1);
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    // Capping at 1000 stops long digit runs from overflowing, while still landing above 255 for
    // the fallback.
    value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 1000);
    ++digits;
  }
  // `instrument` is 1-based; callers skip 0, so `instrument - 1` is the zero-based sample index.
  if (digits == 0 || value > 255) return static_cast<uint8_t>(instrument - 1);
  return static_cast<uint8_t>(value);
}

// Within each group of four channels, channels 0 and 3 get 48 and channels 1 and 2 get 207.
uint8_t channel_pan(size_t c) { return (c % 4 == 0 || c % 4 == 3) ? 48 : 207; }

// A period equal to the reference transposes by 1. Period 428 on a non-drum voice gives 214/428 =
// 0.5.
float reference_period(const SfxDefinition& d) { return d.engine() == kDrumEngine ? 856.0f : 214.0f; }

uint8_t volume_byte(float v) {
  const float x = std::clamp(std::min(1.0f, v) * 255.0f, 0.0f, 255.0f);
  // A NaN survives the clamp, and casting it to a byte is undefined, so it is mapped to 0.
  return std::isnan(x) ? 0 : static_cast<uint8_t>(x);
}

// Tunes the voice to a tracker period: its untransposed definition, moved by reference / period.
void tune_to_period(SfxVoice& v, uint32_t period, float rate) {
  v.tuned_period = period;
  // Transposes a copy of the untransposed definition and retunes from that copy's frequency
  // parameter.
  SfxDefinition copy = v.base_definition;
  transpose_sfx_definition(copy, reference_period(copy) / static_cast<float>(period));
  retune_sfx_voice(v, quarn_load_u16le(copy.bytes.data() + kDefParams + kParamFreq), rate);
}

void update_voice(SfxVoice& v, const trevmor::RowEvent& e, float rate) {
  if (!e.has_note || e.amiga_period == 0) return;
  // Retunes only when the period changed, since retuning rebuilds the transposed definition.
  if (e.amiga_period != v.tuned_period) tune_to_period(v, e.amiga_period, rate);
  v.params[kParamVolume] = volume_byte(e.volume / 64.0f);
  v.tracker_level = e.volume;
  // Drum voices keep their own pan.
  if (v.definition.engine() != kDrumEngine) v.params[kParamPan] = channel_pan(e.channel);
}

void start_voice(SfxVoice& v, const trevmor::RowEvent& e, std::string_view name, const uint8_t* console_memory) {
  if (e.amiga_period == 0) return;
  const uint8_t d = definition_number(name, e.instrument);
  SfxDefinition base;
  // Definition `d` is read straight from the console memory's definitions table,
  // `kSfxDefinitionSize` bytes per entry.
  std::memcpy(base.bytes.data(), console_memory + QUARN_SFX_DEFINITIONS_OFFSET + kSfxDefinitionSize * d,
              kSfxDefinitionSize);
  fix_drum_model(base);
  v.base_definition = base;
  v.tuned_period = e.amiga_period;
  v.tracker_level = e.volume;
  SfxDefinition transposed = base;
  transpose_sfx_definition(transposed, reference_period(base) / static_cast<float>(e.amiga_period));
  SfxVoiceParams params = transposed.params();  // the transposed block, so the note plays at the period
  // One past the last trigger the voice saw, so the value always differs from it.
  params[kParamTrigger] = static_cast<uint8_t>(v.trigger_seen + 1);
  params[kParamVolume] = volume_byte(e.volume / 64.0f);
  // Drum voices are centred at 128; the others take the channel pan.
  params[kParamPan] = base.engine() == kDrumEngine ? 128 : channel_pan(e.channel);
  params[kChannelDefinition] = d;
  start_sfx_voice(v, params, transposed);
}

// Whether the voice's note has already entered its own release, which the channel no longer steers.
bool in_own_release(const SfxVoice& v) {
  // Which stage counts as released depends on how the voice plays: FM, wavetable or sfxr.
  const uint8_t model = v.params[kParamModel];
  if (plays_fm(v.definition, model)) return v.stage == kStageReleased;
  if (plays_wavetable(v.definition, model)) return v.stage == kStageRelease;
  if (v.definition.engine() == kSfxrEngine) return v.sfxr.env_stage == 2;
  return false;
}

}  // namespace

void sample_song_meters(const trevmor::Song& song, const trevmor::PlayerState& player, MeterEntries& meters) {
  const size_t n = std::min<size_t>(meters.size(), player.channels.size());
  for (size_t j = 0; j < n; ++j) {
    const trevmor::ChannelState& ch = player.channels[j];
    const ChannelReading r = read_channel(song, ch);
    MeterEntry& e = meters[j];
    e.instrument = ch.instrument;
    e.pitch = static_cast<uint16_t>(r.pitch);
    // Keeps the peak since the caller last lowered the entry.
    e.level = std::max(e.level, r.level);
  }
}

void start_tracker_voiced_notes(AudioEngineState& state) {
  if (!state.song) return;
  const trevmor::Song& song = *state.song->song;
  if (song.format != trevmor::FormatKind::Mod) return;
  for (const trevmor::RowEvent& e : state.song->player.row_events) {
    // `e.instrument` is 1-based, so it may equal `samples.size()` but not exceed it.
    if (e.channel >= state.tracker_voices.size() || e.instrument == 0 || e.instrument > song.samples.size()) continue;
    const std::string_view name = trevmor::unpadded_name(song.samples[e.instrument - 1].name);
    if (!trevmor::is_tagged_sample_name(name)) continue;
    SfxVoice& v = state.tracker_voices[e.channel];
    // A new instrument wins over any effect. Otherwise ECx (any x) cuts, C00 releases, and
    // anything else updates the voice.
    if (e.has_instrument) {
      start_voice(v, e, name, state.console_memory);
    } else if (e.effect == 0xE && (e.param & 0xF0) == 0xC0) {
      release_sounding_sfx_voice(v);  // note cut
    } else if (e.effect == 0xC && e.param == 0) {
      note_off_sfx_voice(v);
    } else {
      update_voice(v, e, state.output_rate);
    }
  }
}

void follow_tracker_voices(AudioEngineState& state) {
  if (!state.song) return;
  const trevmor::Song& song = *state.song->song;
  const auto& channels = state.song->player.channels;
  const size_t n = std::min(state.tracker_voices.size(), channels.size());
  for (size_t j = 0; j < n; ++j) {
    SfxVoice& v = state.tracker_voices[j];
    if (in_own_release(v)) continue;
    const ChannelReading r = read_channel(song, channels[j]);
    // A silent channel releases only sfxr-played voices; other voices are left to their own
    // envelopes.
    if (r.level <= 0.0f) {
      if (plays_sfxr(v.definition, v.params[kParamModel])) release_sounding_sfx_voice(v);
      continue;
    }
    if (v.params[kParamModel] == 0) continue;
    // The threshold is the float epsilon, so volume is rewritten only when the level really
    // changed.
    if (std::fabs(r.level - v.tracker_level) > 1.1920929e-7f) {
      // Same 1/64 scaling as the meters: level 64 gives 255.
      v.params[kParamVolume] = volume_byte(r.level * 0.015625f);
      v.tracker_level = r.level;
    }
    if (r.pitch != 0 && r.pitch != v.tuned_period) tune_to_period(v, r.pitch, state.output_rate);
  }
}

}  // namespace quarn::audio

// The commands the main thread sends to the audio engine, applied at the start of a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "allocation_counter.h"
#include "audio_test_support.h"

using namespace quarn::audio;
using namespace audio_test;

namespace {

// Each test gets its own console memory and an engine built on it with 2 output channels at 48
// kHz. state refers into engine.state, so it is usable only while engine.state still holds the
// engine.
struct Commands : ::testing::Test {
  ConsoleMemory mem;
  AudioEngineParts engine = audio_engine_new(mem.base(), 2, 48000.0f);
  AudioEngineState& state = *engine.state;

  // Sending only queues the command. It takes effect when render next runs the callback.
  void send(AudioCommand c) { ASSERT_TRUE(engine.commands.send(std::move(c))); }
  // frames is counted per stereo frame, so the buffer holds frames * 2 interleaved floats.
  // render(0) applies the queued commands and refreshes console memory without producing any
  // samples.
  void render(size_t frames = 64, const CallbackGains& gains = {}) {
    std::vector<float> out(frames * 2);
    audio_callback_f32(state, out.data(), out.size(), gains);
  }
  uint32_t status(uint32_t field) const { return mem.get<uint32_t>(QUARN_SONG_STATUS_OFFSET + field); }
  std::string title() const {
    // Byte 31 of the title field is checked to be 0 in SongStatusTitleAndEndCount, so this read
    // ends within the 32-byte field.
    return std::string(reinterpret_cast<const char*>(mem.base() + QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_TITLE));
  }
  uint8_t rows_in_view() const { return mem.base()[QUARN_PATTERN_VIEW_OFFSET + QUARN_PATTERN_VIEW_ROWS_IN_VIEW]; }
  // The request number becomes both the song's request_sequence and the song id shown in the
  // status block.
  void play(uint32_t request, uint8_t owner = 0, SongRef song = small_song("song")) {
    send(PlaySong{.owner = owner, .request_sequence = request, .song = std::move(song)});
  }
  // Makes one tracker-instrument voice sound, as a tagged note would.
  SfxVoice& sound_tracker_voice(size_t i) {
    SfxVoice& v = state.tracker_voices[i];
    // A model of 1 and stage 0 make the voice sound. After a reset its stage is kStageFinished.
    v.params[kParamModel] = 1;
    v.stage = 0;
    return v;
  }
};

}  // namespace

TEST_F(Commands, EverythingQueuedIsAppliedAtTheNextBufferInOrder) {
  play(1);
  render();
  // The pause, the unpause and the second play are all applied in the next buffer, in the order
  // sent, so the song ends unpaused.
  send(SetMusicPaused{.paused = 1});
  send(SetMusicPaused{.paused = 0});
  auto second = small_song("second");
  play(2, 0, second);
  EXPECT_EQ(state.song->request_sequence, 1u);  // nothing happens between buffers
  render();
  ASSERT_TRUE(state.song);
  EXPECT_EQ(state.song->song, second);
  EXPECT_FALSE(state.song->paused);
  EXPECT_EQ(status(QUARN_SONG_STATUS_SONG_ID), 2u);
  EXPECT_EQ(title(), "second");
}

TEST_F(Commands, PlaySongStartsAFreshPlayerAndResetsTheSongState) {
  render();
  // Voice 3 starts sounding with seed 5. After PlaySong it is finished and reseeded to 22222 +
  // 7919 * 3 = 45979.
  sound_tracker_voice(3).noise_seed = 5;
  state.last_tracker_rows = 9;
  mem.base()[QUARN_PATTERN_VIEW_OFFSET + QUARN_PATTERN_VIEW_ROWS_IN_VIEW] = 40;  // a view of order 0, page 0
  // A stale period at the first view cell must be cleared when the view is rebuilt.
  mem.put<uint16_t>(QUARN_PATTERN_VIEW_OFFSET + 6, 0xBEEF);
  send(PlaySong{.owner = 3, .pattern_repeat = 3, .request_sequence = 7, .start_order = 1, .song = small_song()});
  render(0);
  ASSERT_TRUE(state.song);
  EXPECT_TRUE(state.song->owner);  // bit 0 of the byte
  // pattern_repeat was sent as 3 and reads back as true.
  EXPECT_TRUE(state.song->player.pattern_repeat);
  EXPECT_EQ(state.song->player.order, 1u);
  EXPECT_EQ(state.song->player.output_rate, 48000u);
  EXPECT_EQ(state.song->end_counter, 0u);
  EXPECT_EQ(state.tracker_voices[3].stage, kStageFinished);
  EXPECT_EQ(state.tracker_voices[3].noise_seed, 22222u + 7919u * 3);
  EXPECT_EQ(state.last_tracker_rows, 0u);
  EXPECT_EQ(mem.get<uint16_t>(QUARN_PATTERN_VIEW_OFFSET + 6), 0);  // rebuilt for the new song
  EXPECT_EQ(rows_in_view(), 64);
  EXPECT_EQ(status(QUARN_SONG_STATUS_SONG_ID), 7u);
}

TEST_F(Commands, StopMusicGuardSparesAnOwnedSong) {
  play(4, 1);
  render();
  // The guard spares the song because owner 1 started it. The owner-0 song started next is
  // stopped.
  send(StopMusic{.guard = 1});
  render();
  EXPECT_TRUE(state.song);
  play(5, 0);
  send(StopMusic{.guard = 1});
  render();
  EXPECT_FALSE(state.song);
  EXPECT_EQ(status(QUARN_SONG_STATUS_SONG_ID), 0u);
  // With nothing loaded a stop still clears the status and resets the instrument voices.
  mem.put<uint32_t>(QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_END_COUNT, 3);
  mem.put<uint32_t>(QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_FAILED_REQUEST, 11);
  sound_tracker_voice(0);
  send(StopMusic{.guard = 1});
  render();
  EXPECT_EQ(status(QUARN_SONG_STATUS_END_COUNT), 0u);
  // The stop clears the end count but leaves the failed request as it was.
  EXPECT_EQ(status(QUARN_SONG_STATUS_FAILED_REQUEST), 11u);
  EXPECT_EQ(state.tracker_voices[0].stage, kStageFinished);
}

TEST_F(Commands, PauseAndJumpActOnlyOnTheSongOfTheirOwner) {
  play(1, 1);
  render();
  state.song->player.row = 5;
  // Both commands name owner 0 while the song belongs to owner 1, so neither changes anything.
  send(SetMusicPaused{.paused = 1, .owner = 0});
  send(JumpTo{.order = 1, .row = 10, .owner = 0});
  render();
  EXPECT_FALSE(state.song->paused);
  EXPECT_EQ(state.song->player.row, 5u);

  SfxVoice& v = sound_tracker_voice(2);
  v.definition.bytes[kDefReleaseMs] = 20;
  send(SetMusicPaused{.paused = 1, .owner = 1});
  send(JumpTo{.order = 1, .row = 10, .owner = 1});
  render(0);
  EXPECT_TRUE(state.song->paused);
  EXPECT_EQ(state.song->player.order, 1u);
  EXPECT_EQ(state.song->player.row, 10u);
  EXPECT_TRUE(state.tracker_voices[2].releasing);
  // The definition's 20 ms release becomes a 0.02 s release_time on the voice that the jump
  // releases.
  EXPECT_EQ(state.tracker_voices[2].release_time, 0.02f);
}

// A jump in a song with OPL2 instruments makes the chip fresh and silent on the audio thread, where
// nothing may be allocated or freed.
TEST_F(Commands, JumpInASongWithOplInstrumentsAllocatesNothing) {
  auto song = small_song("opl");
  // An S3M with one sample of kind 1 and four channel types gets an OPL chip from the player, as
  // the ASSERT below requires.
  song->format = trevmor::FormatKind::S3m;
  song->samples.resize(1);
  song->samples[0].kind = 1;
  song->channel_types.assign(4, trevmor::ChannelType{0, 0});
  play(1, 1, song);
  render();
  ASSERT_TRUE(state.song && state.song->player.opl && state.song->player.opl->chip);
  const trevmor::OplChip* chip = state.song->player.opl->chip.get();
  std::vector<float> out(128);
  send(JumpTo{.order = 1, .row = 3, .owner = 1});
  allocation_counter::allocations = 0;
  // Counting covers only the one callback that applies the jump.
  allocation_counter::counting = true;
  audio_callback_f32(state, out.data(), out.size(), CallbackGains{});
  allocation_counter::counting = false;
  EXPECT_EQ(allocation_counter::allocations.load(), 0);
  EXPECT_EQ(state.song->player.last_row_row, 3);  // the jump's row was read in this buffer
  EXPECT_EQ(state.song->player.opl->chip.get(), chip);  // the same chip, made fresh
}

// The pattern view shows every format's notes as Amiga-equivalent periods (C-4 of S3M and XM as 428),
// with notes above the format's highest (96 for XM, 120 for S3M) shown as that highest note.
TEST_F(Commands, PatternViewPeriodsOfEveryFormat) {
  struct Case {
    trevmor::FormatKind format;
    uint8_t mode;
    uint8_t note;
    uint16_t period;  // MOD: the cell's period
    int expected;
  };
  using F = trevmor::FormatKind;
  const Case cases[] = {
      {F::Mod, trevmor::kFreqAmiga, 0, 428, 428},   {F::Mod, trevmor::kFreqAmiga, 0, 113, 113},
      {F::Xm, trevmor::kFreqXmLinear, 49, 0, 428},  {F::Xm, trevmor::kFreqXmLinear, 61, 0, 214},
      {F::Xm, trevmor::kFreqXmAmiga, 37, 0, 856},   {F::Xm, trevmor::kFreqXmAmiga, 49, 0, 428},
      {F::Xm, trevmor::kFreqXmLinear, 0, 0, 0},     {F::Xm, trevmor::kFreqXmLinear, 97, 0, 28},
      {F::S3m, trevmor::kFreqS3m, 49, 0, 428},      {F::S3m, trevmor::kFreqS3m, 73, 0, 107},
      {F::S3m, trevmor::kFreqS3m, 110, 0, 16},      {F::S3m, trevmor::kFreqS3m, 254, 0, 0},  // 16: the S3M floor of 64
  };
  // Each play uses a new request number, so every case starts its own song.
  uint32_t request = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << int(c.format) << " mode " << int(c.mode) << " note "
                                      << int(c.note) << " period " << c.period);
    auto song = small_song("view");
    song->format = c.format;
    song->frequency_mode = c.mode;
    song->patterns[0].cells[0].note = c.note;
    song->patterns[0].cells[0].period = c.period;
    play(++request, 0, song);
    render(64);
    const int shown = mem.get<uint16_t>(QUARN_PATTERN_VIEW_OFFSET + 6);
    // Periods above 100 must match exactly. Smaller ones may differ by one.
    EXPECT_NEAR(shown, c.expected, c.expected > 100 ? 0 : 1);
  }
}

TEST_F(Commands, SongLoadFailedTouchesOnlyTheFailedRequest) {
  play(7);
  render();
  // The failed-request field changes, yet these 0x28 bytes must stay equal, so that field lies at
  // offset 0x28 or beyond.
  std::vector<uint8_t> before(mem.base() + QUARN_SONG_STATUS_OFFSET, mem.base() + QUARN_SONG_STATUS_OFFSET + 0x28);
  send(SongLoadFailed{8});
  render();
  EXPECT_EQ(status(QUARN_SONG_STATUS_FAILED_REQUEST), 8u);
  EXPECT_EQ(std::memcmp(before.data(), mem.base() + QUARN_SONG_STATUS_OFFSET, before.size()), 0);
  EXPECT_EQ(state.song->request_sequence, 7u);
}

TEST_F(Commands, SwitchSongKeepsTheSlotAndSetsTheTempo) {
  auto other = small_song("other");
  other->initial_speed = 0;
  // With no song loaded, the switch is dropped.
  send(SwitchSong{.tempo = 125, .song = other});  // no song: dropped
  render();
  EXPECT_FALSE(state.song);

  play(3, 0);
  send(SwitchSong{.tempo = 125, .song = other});  // a cartridge song is not switched
  render();
  EXPECT_NE(state.song->song, other);

  play(3, 1);
  render();
  state.song->end_counter = 2;
  send(SwitchSong{.tempo = 125, .song = other});
  render(0);
  EXPECT_EQ(state.song->song, other);
  // 48000 * 2.5 / 125 = 960 samples per tick.
  EXPECT_EQ(state.song->player.samples_per_tick, 960u);
  EXPECT_EQ(state.song->player.speed, 0u);  // a stored 0 stays 0
  EXPECT_EQ(state.song->end_counter, 2u);
  EXPECT_EQ(state.song->request_sequence, 3u);

  // The other song has 8 channels instead of 4.
  auto wide = small_song("wide", 8);  // another channel count: a new player at the old position
  state.song->player.order = 1;
  send(SwitchSong{.tempo = 0, .song = wide});
  render(0);
  EXPECT_EQ(state.song->song, wide);
  EXPECT_EQ(state.song->player.channels.size(), 8u);
  EXPECT_EQ(state.song->player.order, 1u);
  EXPECT_EQ(state.song->end_counter, 2u);
}

TEST_F(Commands, PlaySfxTransposesFromNoteSeventyTwo) {
  SfxDefinition def;
  def.bytes[kDefEngine] = 1;  // wavetable: frequency in Hz
  def.bytes[kDefParams + kParamModel] = 1;
  quarn_store_u16le(def.bytes.data() + kDefParams + kParamFreq, 440);
  // Note 84 is 12 above 72, one octave, so 440 Hz becomes 880. With transpose 0 it stays 440.
  send(PlaySfx{.volume = 200, .transpose = 1, .note = 84, .definition = def});
  render(0);
  SfxVoice& v = state.command_voice;
  EXPECT_EQ(quarn_load_u16le(v.definition.bytes.data() + kDefParams + kParamFreq), 880);
  EXPECT_EQ(quarn_load_u16le(v.params.data() + kParamFreq), 880);
  EXPECT_EQ(v.params[kParamVolume], 200);
  EXPECT_EQ(v.params[kParamTrigger], 1);
  EXPECT_EQ(v.trigger_seen, 1);  // the changed trigger started the note in that buffer
  EXPECT_EQ(v.stage, 0);

  // Each PlaySfx raises the trigger parameter by one, from 1 to 2.
  send(PlaySfx{.volume = 200, .transpose = 0, .note = 84, .definition = def});
  render(0);
  EXPECT_EQ(quarn_load_u16le(v.params.data() + kParamFreq), 440);
  EXPECT_EQ(v.params[kParamTrigger], 2);

  SfxDefinition drum;
  drum.bytes[kDefEngine] = kDrumEngine;
  quarn_store_u16le(drum.bytes.data() + kDefDrumFreqStart, 100);
  // Drums transpose from 48 instead of 72, so note 60 is an octave up and 100 becomes 200.
  send(PlaySfx{.volume = 1, .transpose = 1, .note = 60, .definition = drum});
  render(0);
  EXPECT_EQ(quarn_load_u16le(v.definition.bytes.data() + kDefDrumFreqStart), 200);  // base 48 for drums
  EXPECT_EQ(v.params[kParamModel], 7);  // a drum without a model plays as model 7
}

TEST_F(Commands, PlayPcmFramesAndRate) {
  auto buf = std::make_shared<const std::vector<float>>(16, 0.5f);
  // Rate 0 is stored as 1, and a frame count of 0 leaves the voice inactive.
  send(PlayPcm{.volume = 9, .source_rate = 0, .buffer = buf, .frame_count = 0});
  render(0);
  EXPECT_FALSE(state.command_pcm.active);
  EXPECT_EQ(state.command_pcm.source_rate, 1u);
  // 1000 frames are asked for, but the buffer holds only 16.
  send(PlayPcm{.volume = 9, .loop = 1, .source_rate = 22050, .buffer = buf, .frame_count = 1000});
  render(0);
  EXPECT_TRUE(state.command_pcm.active);
  EXPECT_TRUE(state.command_pcm.loop);
  EXPECT_EQ(state.command_pcm.frame_count, 16u);  // never more than the buffer holds
  send(ReleasePcmLoop{});
  render(0);
  EXPECT_TRUE(state.command_pcm.releasing);
}

TEST_F(Commands, ReleaseSfxStartsTheCommandVoiceFade) {
  SfxDefinition def;
  def.bytes[kDefEngine] = 1;
  def.bytes[kDefParams + kParamModel] = 1;
  send(PlaySfx{.volume = 255, .definition = def});
  render(0);
  send(ReleaseSfx{});
  render(0);
  EXPECT_TRUE(state.command_voice.releasing);
  EXPECT_EQ(state.command_voice.release_time, 0.005f);
  // 480 frames at 48 kHz is 10 ms, twice the 5 ms fade.
  render(480);  // the 5 ms fade ends the voice
  EXPECT_FALSE(sfx_voice_active(state.command_voice));
}

TEST_F(Commands, HeldSongsReleaseTheirInstrumentVoicesOnce) {
  play(1, 0);
  render();
  sound_tracker_voice(0);
  render(0, {.host_pause = true});
  EXPECT_TRUE(state.tracker_voices[0].releasing);
  // The release is sent once when the hold begins. Clearing the flag shows that a second held
  // buffer does not release again.
  state.tracker_voices[0].releasing = 0;  // still held: no second release
  render(0, {.host_pause = true});
  EXPECT_FALSE(state.tracker_voices[0].releasing);
  render(0);
  render(0);
  EXPECT_FALSE(state.tracker_voices[0].releasing);  // resuming starts nothing

  play(2, 1);  // an owned song ignores the host's pause
  render();
  sound_tracker_voice(0);
  render(0, {.host_pause = true});
  EXPECT_FALSE(state.tracker_voices[0].releasing);
}

TEST_F(Commands, SongStatusTitleAndEndCount) {
  struct Case {
    std::string title;
    std::string stored;
  };
  // Trailing spaces and NULs are dropped and the title is cut to 31 characters. Each byte outside
  // printable ASCII becomes '?', as in the case below where a non-ASCII character spelled with two
  // bytes comes out as a single '?'.
  const Case cases[] = {
      {std::string("Tune  \0", 7), "Tune"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {"Caf\xC3\xA9 bleu", "Caf? bleu"},
      {"tab\there", "tab?here"},
  };
  uint32_t request = 10;
  for (const Case& c : cases) {
    // A copy of small_song, so each case plays a distinct song object.
    auto song = std::make_shared<trevmor::Song>(*small_song());
    song->title = c.title;
    play(++request, 0, song);
    render();
    EXPECT_EQ(title(), c.stored);
    EXPECT_EQ(mem.base()[QUARN_SONG_STATUS_OFFSET + QUARN_SONG_STATUS_TITLE + 31], 0);
  }
  state.song->player.song_ended = true;
  render();
  EXPECT_EQ(status(QUARN_SONG_STATUS_END_COUNT), 1u);
  EXPECT_FALSE(state.song->player.song_ended);
  // At 0xFFFFFFFF the counter stays put instead of wrapping to 0.
  state.song->end_counter = 0xFFFFFFFFu;
  state.song->player.song_ended = true;
  render();
  EXPECT_EQ(state.song->end_counter, 0xFFFFFFFFu);
}

TEST_F(Commands, PatternViewShowsThePageOfThePlayingRow) {
  auto song = small_song("view");
  auto pattern_of = [](uint32_t rows) {
    // In four channels, channel 1 of row r holds period 100 + r, instrument 3, effect 0xC and
    // param r.
    trevmor::Pattern p{std::vector<trevmor::Cell>(rows * 4), 4};
    for (uint32_t r = 0; r < rows; ++r)
      p.cells[r * 4 + 1] = trevmor::Cell{.period = uint16_t(100 + r), .instrument = 3, .effect = 0xC, .param = uint8_t(r)};
    return p;
  };
  song->patterns = {pattern_of(128), pattern_of(40)};
  song->orders = {0, 1};
  const uint8_t* view = mem.base() + QUARN_PATTERN_VIEW_OFFSET;
  auto cell_period = [&](uint32_t r, uint32_t c) {
    // A view cell sits at 6 + 256 * row + 8 * channel. Its period is at bytes 0-1, with
    // instrument, effect and param at bytes 2, 3 and 4.
    return mem.get<uint16_t>(QUARN_PATTERN_VIEW_OFFSET + 6 + 256 * r + 8 * c);
  };
  play(1, 0, song);
  render(0);
  // Row 70 falls on the page that starts at row 64. view[1] is the row within the page (70 - 64 =
  // 6), view[3] the rows shown and view[4] the page's first row.
  state.song->player.row = 70;
  render(0);
  EXPECT_EQ(view[0], 0);
  EXPECT_EQ(view[1], 6);
  EXPECT_EQ(view[2], 4);
  EXPECT_EQ(view[3], 64);
  EXPECT_EQ(view[4], 64);
  EXPECT_EQ(cell_period(0, 1), 164);  // row 64 of the pattern
  EXPECT_EQ(view[6 + 256 * 6 + 8 + 2], 3);
  EXPECT_EQ(view[6 + 256 * 6 + 8 + 3], 0xC);
  EXPECT_EQ(view[6 + 256 * 6 + 8 + 4], 70);
  state.song->player.row = 71;  // same page: only the row byte moves
  // Because the page is the same, cells are not rewritten and the poked 0xBEEF survives.
  mem.put<uint16_t>(QUARN_PATTERN_VIEW_OFFSET + 6 + 8, 0xBEEF);
  render(0);
  EXPECT_EQ(view[1], 7);
  EXPECT_EQ(cell_period(0, 1), 0xBEEF);

  state.song->player.order = 1;
  state.song->player.row = 10;
  render(0);
  // The 40-row pattern fills only view rows 0 to 39. Rows 40 to 63 are zeroed.
  EXPECT_EQ(view[3], 40);
  EXPECT_EQ(view[4], 0);
  EXPECT_EQ(cell_period(39, 1), 139);
  EXPECT_EQ(cell_period(40, 1), 0);
  EXPECT_EQ(cell_period(63, 1), 0);
}

TEST_F(Commands, MusicMetersFollowTheSongsChannels) {
  play(1);
  render(0);
  trevmor::ChannelState& ch = state.song->player.channels[1];
  ch.volume = 40.0f;
  // 40 + 30 = 70 is clamped to 64, which gives a level of 255. Without tremolo, 40 of 64 gives 40
  // * 255 / 64 = 159.
  ch.tremolo_offset = 30.0f;  // clamped to 64 together
  ch.sample_end = 10;
  ch.amiga_period = 428;
  // Only the low 16 bits of 0x10000 + 214 are stored, leaving 214.
  ch.output_period = 0x10000 + 214;
  ch.instrument = 2;
  render(0);
  const uint32_t m = QUARN_MUSIC_METERS_OFFSET;
  EXPECT_EQ(mem.get<uint8_t>(m + 4 * 1), 2);
  EXPECT_EQ(mem.get<uint8_t>(m + 4 * 1 + 1), 255);
  EXPECT_EQ(mem.get<uint16_t>(m + 4 * 1 + 2), 214);  // low 16 bits
  ch.tremolo_offset = 0.0f;
  render(0);
  EXPECT_EQ(mem.get<uint8_t>(m + 4 * 1 + 1), 159);  // 40 of 64
  EXPECT_EQ(mem.get<uint32_t>(m + 4 * 5), 0u);      // beyond the song's four channels
  send(StopMusic{});
  render(0);
  // Stopping the music zeroes the channel's meters.
  EXPECT_EQ(mem.get<uint32_t>(m + 4 * 1), 0u);
}

TEST_F(Commands, DroppedSongsAreFreedOnTheSendingThread) {
  auto first = small_song("first");
  std::weak_ptr<trevmor::Song> watch = first;
  play(1, 0, std::move(first));
  render();
  play(2);
  render();
  // The replaced song stays alive until collect_discards runs on this thread.
  EXPECT_FALSE(watch.expired());  // the audio thread handed it back instead of freeing it
  engine.commands.collect_discards();
  EXPECT_TRUE(watch.expired());
}

TEST_F(Commands, SendsAfterTheEngineIsGoneAreDropped) {
  // Once the engine's state is gone, send reports the command as not accepted.
  engine.state.reset();
  EXPECT_FALSE(engine.commands.send(StopMusic{}));
}

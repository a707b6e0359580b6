// What a listener hears against libopenmpt: the same files played by both, each channel alone, and every
// tick's level and pitch measured from the sound must agree, a note heard where the reference is silent
// (or silent where it is heard) included, and so must the length of the song.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "s3m_xm_fixtures.h"
#include "tick_levels.h"
#include "tick_trace.h"

namespace trevmor {
namespace {

using test::ev;
using test::efx;
using test::fx;
using test::note;
using test::put;
using test::kC;
using test::kD;
using test::kE;
using test::kG;
using test::kH;
using test::kK;
using test::kL;
using test::kO;
using test::kQ;
using test::kS;
using test::xf;
using test::xn;

constexpr size_t kTickFrames = 960;  // 125 BPM at 48,000 Hz
constexpr double kSquareCycle = 32;  // frames of every fixture's square wave

struct SoundFixture {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  int channels;                // played one at a time; 1: the whole song at once
  unsigned skip_channels = 0;  // channels left out, where the two reference players part
};
// Test logs name the fixture instead of dumping its bytes.
void PrintTo(const SoundFixture& f, std::ostream* os) { *os << f.name; }

std::string compare(const SoundFixture& f, size_t ticks, bool libxmp = false) {
  const test::SoundTables t = test::sound_tables(f.make(), f.channels, ticks, kTickFrames, kSquareCycle, libxmp);
  std::ostringstream out;
  const int differences = test::sound_differences(t, out, {}, 12, f.skip_channels);
  if (differences == 0) return {};
  out << differences << " ticks differ";
  return out.str();
}

std::vector<int8_t> square(size_t frames, size_t cycle = 32, int8_t high = 60) {
  std::vector<int8_t> s(frames);
  for (size_t i = 0; i < frames; ++i) s[i] = i % cycle < cycle / 2 ? high : static_cast<int8_t>(-high);
  return s;
}

// ---- MOD ----

modwriter::Module mod_one_pattern() {
  modwriter::Module m;
  m.title = "sound";
  modwriter::Sample s;
  s.name = "square";
  s.data = square(512);
  s.loop_length = 512;
  m.samples = {s};
  m.patterns.emplace_back(64 * 4);
  m.orders = {0};
  return m;
}

// Fine volume and pitch slides on rows that a pattern delay repeats: each repeat slides again.
std::vector<uint8_t> mod_fine_slides_in_delays() {
  modwriter::Module m = mod_one_pattern();
  put(m, 0, 0, 0, note(428, 1));
  put(m, 0, 2, 0, fx(0xE, 0xB4));
  put(m, 0, 2, 1, fx(0xE, 0xE3));
  put(m, 0, 4, 0, fx(0xE, 0x14));
  put(m, 0, 4, 1, fx(0xE, 0xE2));
  put(m, 0, 6, 0, fx(0xE, 0xA2));
  put(m, 0, 6, 1, fx(0xE, 0xE5));
  put(m, 0, 8, 0, fx(0xE, 0x23));
  put(m, 0, 8, 1, fx(0xE, 0xE1));
  put(m, 0, 10, 2, fx(0xD, 0x00));
  return modwriter::write_mod(m);
}

// The last row repeats five times before the song wraps: the song has not ended until it has played.
std::vector<uint8_t> mod_delayed_last_row() {
  modwriter::Module m = mod_one_pattern();
  put(m, 0, 0, 0, note(428, 1));
  put(m, 0, 1, 1, fx(0xE, 0xE4));
  put(m, 0, 1, 2, fx(0xD, 0x00));
  put(m, 0, 1, 3, fx(0xF, 0x04));
  return modwriter::write_mod(m);
}

// A one-shot sample of 200 frames (a little more than a tick at the fixtures' pitches), so that every
// retrigger after the first tick restarts a sample that has already finished. It ends in silence, so that
// libopenmpt's smoothing of a voice that stops on a loud frame does not sound on into the next ticks.
std::vector<int8_t> one_shot() {
  std::vector<int8_t> s = square(200);
  std::fill(s.begin() + 192, s.end(), 0);
  return s;
}

// S3M sample bytes (unsigned) of signed frames.
std::vector<uint8_t> unsigned_frames(const std::vector<int8_t>& frames) {
  std::vector<uint8_t> out;
  for (int8_t f : frames) out.push_back(static_cast<uint8_t>(f + 128));
  return out;
}

// E9x on two note rows with different intervals. (Where a row without a note has E9x the references part:
// libopenmpt restarts on the row's first tick too, libxmp does not.)
std::vector<uint8_t> mod_retrigger_finished_one_shot() {
  modwriter::Module m = mod_one_pattern();
  m.samples[0].data = one_shot();
  m.samples[0].loop_length = 0;
  put(m, 0, 0, 0, note(428, 1, 0xE, 0x93));
  put(m, 0, 1, 0, note(428, 1, 0xE, 0x92));
  put(m, 0, 3, 0, fx(0xD, 0x00));
  return modwriter::write_mod(m);
}

// F00 leaves the speed as it was: the rows after it keep speed 3.
std::vector<uint8_t> mod_speed_zero() {
  modwriter::Module m = mod_one_pattern();
  put(m, 0, 0, 0, note(428, 1, 0xF, 0x03));
  put(m, 0, 2, 0, fx(0xF, 0x00));
  put(m, 0, 2, 1, fx(0xA, 0x02));
  put(m, 0, 6, 0, fx(0xD, 0x00));
  return modwriter::write_mod(m);
}

// A loop that runs past the sample's data: a loud start and a quiet part, looped from frame 192 to 384
// over 256 frames of data. Cut at the data's end, only the quiet part loops; moved back by the excess, the
// loop would take in half of the loud start. (libopenmpt reads a loop start that fits when halved as
// written in bytes: this one does not fit either way.)
std::vector<uint8_t> mod_loop_past_the_data() {
  modwriter::Module m = mod_one_pattern();
  m.samples[0].data = square(256);
  for (size_t i = 192; i < 256; ++i) m.samples[0].data[i] = m.samples[0].data[i] > 0 ? 16 : -16;
  m.samples[0].loop_start = 192;
  m.samples[0].loop_length = 192;
  put(m, 0, 0, 0, note(428, 1));
  put(m, 0, 8, 0, fx(0xD, 0x00));
  return modwriter::write_mod(m);
}

// A one-shot sample of 336 frames that ends quietly, just after a tick starts: a loud square, then a quiet
// one, its last word at a steady low level. A MOD repeat of 0 or 1 word is no loop wherever it starts: the
// note plays to the end of the data and falls silent, instead of holding the last word as a level or
// stepping back.
std::vector<uint8_t> mod_short_repeat(uint32_t repeat_start, bool zero_length, uint32_t repeat_bytes = 2) {
  modwriter::Module m = mod_one_pattern();
  std::vector<int8_t>& d = m.samples[0].data;
  d = square(336);
  for (size_t i = 272; i < 336; ++i) d[i] = d[i] > 0 ? 8 : -8;
  d[334] = d[335] = -8;
  m.samples[0].loop_start = repeat_start;
  m.samples[0].loop_length = repeat_bytes;  // 2: written as one word
  put(m, 0, 0, 0, note(428, 1));
  put(m, 0, 8, 0, fx(0xD, 0x00));
  std::vector<uint8_t> bytes = modwriter::write_mod(m);
  if (zero_length) bytes[48] = bytes[49] = 0;  // the first sample's repeat length
  return bytes;
}

std::vector<uint8_t> mod_one_word_repeat_at_the_end() { return mod_short_repeat(334, false); }
std::vector<uint8_t> mod_zero_length_repeat_mid_sample() { return mod_short_repeat(168, true); }
std::vector<uint8_t> mod_one_word_repeat_at_the_start() { return mod_short_repeat(0, false); }
// Repeats stored longer than one word from the data's last word: the one word left still loops, holding
// its level. (libopenmpt reads a loop start that fits when halved as written in bytes, as a two-word
// repeat there does; a hundred words fit neither way.)
std::vector<uint8_t> mod_two_word_repeat_cut_to_one() { return mod_short_repeat(334, false, 4); }
std::vector<uint8_t> mod_long_repeat_cut_to_one() { return mod_short_repeat(334, false, 200); }

// ---- S3M ----

// A loud start a little longer than a tick at C-4 and a quiet loop after it, so that every retrigger is
// heard as a loud tick.
std::vector<uint8_t> s3m_retrigger_intervals() {
  std::vector<uint8_t> data = test::s3m_square(256);
  for (size_t i = 192; i < data.size(); ++i) data[i] = data[i] == 0xC0 ? 0x90 : 0x70;
  return test::s3m_with({{.data = data, .loop_begin = 192, .loop_end = 256, .flags = 1}},
                        {ev(0, 0, 0x40, 1, kQ, 0x04), efx(1, 0, kQ, 0x02), efx(2, 0, kQ, 0x06), efx(3, 0, kQ, 0x03),
                         ev(8, 0, 0x40, 1, kQ, 0x05), efx(9, 0, kQ, 0x00), efx(10, 0, kQ, 0x03), ev(16, 0, 0x40, 1)},
                        8);
}

// A jump back to the start on a row that a pattern delay repeats.
std::vector<uint8_t> s3m_jump_back_on_delayed_row() {
  return test::s3m_with({{.data = test::s3m_square(256), .loop_begin = 0, .loop_end = 256, .flags = 1}},
                  {ev(0, 0, 0x40, 1), efx(2, 1, test::kA + 1, 0x00), efx(2, 0, kS, 0xE3)}, 6);
}

// Qxy on the note's row and after it, on a one-shot sample.
std::vector<uint8_t> s3m_retrigger_finished_one_shot() {
  return test::s3m_with({{.data = unsigned_frames(one_shot())}},
                        {ev(0, 0, 0x40, 1, kQ, 0x03), efx(1, 0, kQ, 0x03), efx(2, 0, kQ, 0x85), efx(4, 0, kC, 0x00)});
}

// Rows that a pattern delay repeats, with a fine volume slide, a fine portamento, a normal volume slide,
// vibrato with a volume slide and a tone portamento: each repeat slides the fine ones again; the normal
// ones and the tone portamento do not move on a repeat's first tick, while the vibrato goes on.
std::vector<uint8_t> s3m_slides_on_delayed_rows() {
  return test::s3m({ev(0, 0, 0x40, 1), efx(1, 0, kD, 0xF8), efx(1, 1, kS, 0xE3), efx(2, 0, kE, 0xF8),
                    efx(2, 1, kS, 0xE3), ev(3, 0, 0x40, 1, kD, 0x04), efx(3, 1, kS, 0xE2), ev(4, 0, 0x40, 1, kH, 0x44),
                    efx(5, 0, kK, 0x04), efx(5, 1, kS, 0xE2), ev(6, 0, 0x30, 1, kG, 0x08), efx(6, 1, kS, 0xE2),
                    efx(7, 1, kC, 0x00)});
}

// Vibrato and tone portamento with a volume slide by 15, which slides on the first tick as D0F does.
std::vector<uint8_t> s3m_fast_slides_with_vibrato_and_portamento() {
  return test::s3m({ev(0, 0, 0x40, 1, kH, 0x22), efx(1, 0, kK, 0x0F), ev(2, 0, 0x40, 1), ev(3, 0, 0x44, 1, kG, 0x04),
                    efx(4, 0, kL, 0x0F), efx(5, 0, kC, 0x00)});
}

// A loop that runs past the sample's data: a loud start and a quiet part, looped from frame 192 to 320
// over 256 frames of data. Cut at the data's end, only the quiet part loops.
std::vector<uint8_t> s3m_loop_past_the_data() {
  std::vector<uint8_t> data = test::s3m_square(256);
  for (size_t i = 192; i < data.size(); ++i) data[i] = data[i] == 0xC0 ? 0x90 : 0x70;
  return test::s3m_with({{.data = data, .loop_begin = 192, .loop_end = 320, .flags = 1}},
                        {ev(0, 0, 0x40, 1), efx(8, 0, kC, 0x00)});
}

// ---- XM ----

// One instrument of the one sample given, and the events.
std::vector<uint8_t> xm_one_sample(test::XmSampleDef sample, std::vector<test::XmEvent> events) {
  test::XmModule m;
  std::vector<test::XmCell> cells(64 * m.channels);
  for (const test::XmEvent& e : events) cells.at(e.row * m.channels + e.channel) = e.cell;
  m.patterns.push_back({.rows = 64, .packed = test::pack_xm(cells)});
  test::XmInstrumentDef in;
  in.samples.push_back(std::move(sample));
  m.instruments.push_back(in);
  return test::write_xm(m);
}

// E9x on a one-shot sample, on note rows and on a row without a note.
std::vector<uint8_t> xm_retrigger_finished_one_shot() {
  return xm_one_sample({.data = test::xm_delta8(one_shot())},
                       {{0, 0, xn(49, 1, 0xE, 0x93)}, {1, 0, xf(0xE, 0x93)}, {2, 0, xn(49, 1, 0xE, 0x92)},
                        {4, 0, xf(0xD, 0x00)}});
}

// The XM twin of the S3M loop past the data.
std::vector<uint8_t> xm_loop_past_the_data() {
  std::vector<int8_t> data = square(256);
  for (size_t i = 192; i < data.size(); ++i) data[i] = data[i] > 0 ? 16 : -16;
  return xm_one_sample({.data = test::xm_delta8(data), .loop_start = 192, .loop_length = 128, .type = 1},
                       {{0, 0, xn(49, 1)}, {8, 0, xf(0xD, 0x00)}});
}

// One instrument with a sustained volume envelope and a fadeout of 4,096, keyed off on row 4.
std::vector<uint8_t> xm_fadeout() {
  test::XmModule m;
  m.channels = 2;
  std::vector<test::XmCell> cells(16 * 2);
  cells[0] = xn(49, 1);
  cells[4 * 2] = xn(97, 0);
  m.patterns.push_back({.rows = 16, .packed = test::pack_xm(cells)});
  test::XmInstrumentDef in;
  in.samples.push_back({.data = test::xm_delta8(square(256)), .loop_length = 256, .type = 1});
  in.volume_envelope = {.points = {{0, 64}, {4, 64}}, .count = 2, .type = 3, .sustain = 1};
  in.fadeout = 4096;
  m.instruments.push_back(in);
  return test::write_xm(m);
}

// Where libxmp parts from FT2 and libopenmpt: a volume-column slide of 0 slides nothing, and the volume
// column's vibrato speed (Ax) only sets the speed that a later vibrato uses.
std::vector<uint8_t> xm_volume_column_quirks() {
  return test::xm({{0, 0, xn(49, 1, 0, 0, 0x40)}, {1, 0, xf(0, 0, 0x63)}, {2, 0, xf(0, 0, 0x60)}, {3, 0, xf(0, 0, 0x70)},
                   {4, 0, xf(0, 0, 0xA6)}, {5, 0, xf(0, 0, 0xB8)}, {6, 0, xf(0, 0, 0xA2)}, {7, 0, xf(0, 0, 0xB0)},
                   {8, 0, xf(0x4, 0x00)}});
}

const SoundFixture kMendFixtures[] = {
    {"xm fadeout after a key-off", xm_fadeout, 1},
    {"mod fine slides on a pattern-delayed row", mod_fine_slides_in_delays, 1},
    {"mod song end after a delayed last row", mod_delayed_last_row, 1},
    {"s3m song end at a jump back on a delayed row", s3m_jump_back_on_delayed_row, 1},
    {"s3m retrigger with a changing interval", s3m_retrigger_intervals, 1},
    {"xm volume-column slide of 0 and vibrato speed", xm_volume_column_quirks, 1},
    {"mod retrigger of a finished one-shot", mod_retrigger_finished_one_shot, 1},
    {"s3m retrigger of a finished one-shot", s3m_retrigger_finished_one_shot, 1},
    {"xm retrigger of a finished one-shot", xm_retrigger_finished_one_shot, 1},
    {"s3m fine and normal slides on pattern-delayed rows", s3m_slides_on_delayed_rows, 1},
    {"s3m K0F and L0F slide on the first tick", s3m_fast_slides_with_vibrato_and_portamento, 1},
    {"mod F00 leaves the speed", mod_speed_zero, 1},
    {"s3m loop past the data cut at its end", s3m_loop_past_the_data, 1},
    {"xm loop past the data cut at its end", xm_loop_past_the_data, 1},
    {"mod loop past the data cut at its end", mod_loop_past_the_data, 1},
};

// MOD repeats of 0 or 1 word stored: no loop, wherever they start; one stored longer loops over what the
// data's end leaves of it.
const SoundFixture kModShortRepeatFixtures[] = {
    {"mod one-word repeat at the data's end", mod_one_word_repeat_at_the_end, 1},
    {"mod zero-length repeat mid-sample", mod_zero_length_repeat_mid_sample, 1},
    {"mod one-word repeat at the start", mod_one_word_repeat_at_the_start, 1},
    {"mod hundred-word repeat cut to one word by the data's end", mod_long_repeat_cut_to_one, 1},
};

class SoundAgainstOpenmpt : public ::testing::TestWithParam<SoundFixture> {};

TEST_P(SoundAgainstOpenmpt, EveryTickSoundsAlike) {
  const std::string difference = compare(GetParam(), 64 * 8 + 16);
  EXPECT_TRUE(difference.empty()) << difference;
}

INSTANTIATE_TEST_SUITE_P(Behaviours, SoundAgainstOpenmpt, ::testing::ValuesIn(kMendFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ModShortRepeats, SoundAgainstOpenmpt, ::testing::ValuesIn(kModShortRepeatFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

// A loop past the sample's data is cut at the data's end in every format: libxmp hears it so too.
const SoundFixture kLoopCutFixtures[] = {
    {"mod loop past the data cut at its end", mod_loop_past_the_data, 1},
    {"s3m loop past the data cut at its end", s3m_loop_past_the_data, 1},
    {"xm loop past the data cut at its end", xm_loop_past_the_data, 1},
    {"mod two-word repeat cut to one word by the data's end", mod_two_word_repeat_cut_to_one, 1},
};

class SoundAgainstLibxmp : public ::testing::TestWithParam<SoundFixture> {};

TEST_P(SoundAgainstLibxmp, EveryTickSoundsAlike) {
  const std::string difference = compare(GetParam(), 64 * 8 + 16, true);
  EXPECT_TRUE(difference.empty()) << difference;
}

INSTANTIATE_TEST_SUITE_P(LoopsPastTheData, SoundAgainstLibxmp, ::testing::ValuesIn(kLoopCutFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ModShortRepeats, SoundAgainstLibxmp, ::testing::ValuesIn(kModShortRepeatFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

// The S3M and XM effect fixtures that libxmp plays too, four channels each heard alone.
std::vector<SoundFixture> effect_fixtures() {
  std::vector<SoundFixture> out;
  for (const test::Fixture& f : test::kEffectFixtures) {
    // libopenmpt plays the XM arpeggio (channel 3 of these two) in FT2's order, counted from the row's
    // end; libxmp and we count from its start.
    const bool arpeggio = std::string(f.name).starts_with("xm portamentos and vibrato");
    out.push_back({f.name, f.make, 4, arpeggio ? 1u << 3 : 0u});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Effects, SoundAgainstOpenmpt, ::testing::ValuesIn(effect_fixtures()),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

// The effect fixtures whose retriggers libxmp's channel report does not show, heard against its sound.
std::vector<SoundFixture> effect_fixtures_heard_with_libxmp() {
  std::vector<SoundFixture> out;
  for (const test::Fixture& f : test::kEffectFixtures) {
    if (f.heard_with_libxmp) out.push_back({f.name, f.make, 4});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Effects, SoundAgainstLibxmp, ::testing::ValuesIn(effect_fixtures_heard_with_libxmp()),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

}  // namespace
}  // namespace trevmor

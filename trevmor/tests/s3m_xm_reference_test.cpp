// S3M and XM transport against libxmp: the same hand-written files through both players, and the order,
// row, tick, speed, tempo and song-end count of every tick must agree.
#include <gtest/gtest.h>

#include <functional>

#include "s3m_xm_writer.h"
#include "tick_trace.h"
#include "trevmor/reader.h"

namespace trevmor {
namespace {

using test::S3mEvent;
using test::XmCell;

// Each fixture pairs a name for the test log with a builder that each test calls itself, so every
// test starts from freshly built bytes.
struct Fixture {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};
// Test logs name the fixture instead of dumping its bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

// S3M effects by letter: A speed, B jump, C break, S extended, T tempo.
constexpr int kA = 1, kB = 2, kC = 3, kS = 19, kT = 20;

// Pattern i of `patterns` becomes pattern i of the file, and `orders` lists those indices in play
// order; speed and tempo are the song's starting values.
std::vector<uint8_t> s3m(std::vector<std::vector<S3mEvent>> patterns, std::vector<uint8_t> orders, uint8_t speed = 6,
                         uint8_t tempo = 125) {
  test::S3mModule m;
  m.speed = speed;
  m.tempo = tempo;
  m.orders = std::move(orders);
  // 64 equal unsigned bytes are looped over the whole sample, so a note keeps sounding at one
  // level for as long as it plays.
  m.instruments.push_back({.data = std::vector<uint8_t>(64, 0x90), .loop_begin = 0, .loop_end = 64, .flags = 1});
  for (const auto& events : patterns) m.patterns.push_back(test::pack_s3m(events));
  return test::write_s3m(m);
}

struct XmEvent {
  int pattern, row, channel;
  XmCell cell;
};

std::vector<uint8_t> xm(std::vector<uint16_t> rows, std::vector<uint8_t> orders, std::vector<XmEvent> events,
                        uint16_t restart = 0, uint16_t tempo = 6, uint16_t bpm = 125) {
  test::XmModule m;
  m.channels = 4;
  m.tempo = tempo;
  m.bpm = bpm;
  m.restart = restart;
  m.song_length = static_cast<uint16_t>(orders.size());
  m.orders = std::move(orders);
  // Each row holds one cell per channel, so a pattern of r rows gets r × 4 cells: a 16-row pattern
  // has 64.
  std::vector<std::vector<XmCell>> cells;
  for (uint16_t r : rows) cells.emplace_back(size_t{r} * 4);
  // `at` throws when an event's pattern or cell index falls outside these vectors, which fails the
  // test instead of writing past them.
  for (const XmEvent& e : events) cells.at(e.pattern).at(e.row * 4 + e.channel) = e.cell;
  for (size_t p = 0; p < rows.size(); ++p) m.patterns.push_back({.rows = rows[p], .packed = test::pack_xm(cells[p])});
  test::XmInstrumentDef in;
  // Delta-coded, the 64 frames of 20 are stored as 20 followed by 63 zeros; type 1 loops all 64
  // frames.
  in.samples.push_back({.data = test::xm_delta8(std::vector<int8_t>(64, 20)), .loop_length = 64, .type = 1});
  m.instruments.push_back(in);
  return test::write_xm(m);
}

// Only effect and param are set, so pack_xm leaves the zero note, instrument and volume out of the
// cell.
XmCell fx(uint8_t effect, uint8_t param) { return {.effect = effect, .param = param}; }

const Fixture kFixtures[] = {
    {"s3m speed and tempo",
     [] {
       // Two patterns change speed (A) and tempo (T) mid-song after a start at speed 4 and 140
       // BPM: T 0x96 sets 150 BPM on row 10 of the first, and T 0x40 sets 64 on row 30 of the
       // second.
       return s3m({{{.row = 0, .channel = 0, .note = 0x40, .instrument = 1, .effect = kA, .param = 3},
                    {.row = 10, .channel = 1, .effect = kT, .param = 0x96}},
                   {{.row = 0, .channel = 2, .effect = kA, .param = 2}, {.row = 30, .channel = 3, .effect = kT, .param = 0x40}}},
                  {0, 1}, 4, 140);
     }},
    {"s3m jumps and breaks",
     [] {
       // At speed 2, the breaks move on to the next order, B 2 jumps to order 2, and B 1 on the
       // last pattern jumps back to order 1, so play loops instead of running off the order list.
       return s3m({{{.row = 5, .channel = 0, .effect = kC, .param = 0x10}},
                   {{.row = 12, .channel = 1, .effect = kB, .param = 2}},
                   {{.row = 20, .channel = 2, .effect = kC, .param = 0x32}},
                   {{.row = 40, .channel = 0, .effect = kB, .param = 1}}},
                  {0, 1, 2, 3}, 2);
     }},
    {"s3m pattern loop and delay",
     [] {
       // The pattern is ordered twice: S B0 on row 4 marks the loop start, S B2 on row 7 goes back
       // to it twice, and S E3 on row 9 holds that row for three more rows.
       return s3m({{{.row = 4, .channel = 0, .effect = kS, .param = 0xB0},
                    {.row = 7, .channel = 0, .effect = kS, .param = 0xB2},
                    {.row = 9, .channel = 1, .effect = kS, .param = 0xE3}}},
                  {0, 0}, 3);
     }},
    {"xm speed, tempo and short patterns",
     [] {
       // Patterns of 32, 16 and 48 rows, with pattern 1 ordered twice; F below 0x20 sets the speed
       // (3, then 2), and F from 0x20 up sets the BPM (150, then 64).
       return xm({32, 16, 48}, {0, 1, 2, 1},
                 {{0, 0, 0, fx(0xF, 0x03)}, {0, 10, 1, fx(0xF, 0x96)}, {1, 0, 2, fx(0xF, 0x02)},
                  {2, 30, 3, fx(0xF, 0x40)}, {2, 0, 0, {.note = 49, .instrument = 1}}});
     }},
    {"xm jumps, breaks and restart",
     [] {
       // At speed 2, D00 breaks to the next order's first row and B02 jumps to order 2; the break
       // on the last order ends the song, which starts again from order 1 as `restart` gives.
       return xm({64, 64, 64, 64}, {0, 1, 2, 3},
                 {{0, 5, 0, fx(0xD, 0x00)}, {1, 12, 1, fx(0xB, 0x02)}, {2, 20, 2, fx(0xD, 0x32)}, {3, 40, 1, fx(0xD, 0x00)}},
                 1, 2);
     }},
    {"xm pattern loop and delay",
     [] {
       // A single 24-row pattern at speed 3 and 90 BPM: E60 on row 4 marks the loop start, E62 on
       // row 7 loops back twice, and EE3 on row 9 delays by three rows.
       return xm({24}, {0},
                 {{0, 4, 0, fx(0xE, 0x60)}, {0, 7, 0, fx(0xE, 0x62)}, {0, 9, 1, fx(0xE, 0xE3)}}, 0, 3, 90);
     }},
};

class S3mXmReference : public ::testing::TestWithParam<Fixture> {};

TEST_P(S3mXmReference, EveryTickAgreesThroughThreeSongEnds) {
  const std::vector<uint8_t> file = GetParam().make();
  Result<Song> song = load_module(file);
  // A failed load stops the test before any comparison; the printed index names the error
  // alternative the loader returned.
  ASSERT_TRUE(song.ok()) << "error variant " << song.error().index();
  // Both players step through 6000 ticks of the same file, and their traces are compared tick by
  // tick.
  test::expect_same_ticks(file, song.value(), 6000);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, S3mXmReference, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

}  // namespace
}  // namespace trevmor

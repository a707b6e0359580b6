// Transport against an independent player: libxmp plays the same fixture files, and the order, row, tick,
// speed, tempo and song-end count of every tick must agree.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.h"
#include "tick_trace.h"

namespace trevmor {
namespace {

using test::basic_module;
using test::fx;
using test::note;
using test::put;

struct Fixture {
  const char* name;
  std::function<modwriter::Module()> make;
};
// Test logs name the fixture instead of dumping its bytes.
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

const Fixture kFixtures[] = {
    {"speed and tempo changes",
     [] {
       modwriter::Module m = basic_module(3);
       put(m, 0, 0, 0, note(428, 1, 0xF, 0x03));
       put(m, 0, 10, 1, fx(0xF, 0x96));
       put(m, 1, 0, 2, fx(0xF, 0x02));
       put(m, 1, 30, 3, fx(0xF, 0x20));
       put(m, 2, 0, 0, fx(0xF, 0x06));
       put(m, 2, 0, 1, fx(0xF, 0x7D));
       put(m, 2, 40, 0, fx(0xF, 0xFF));
       return m;
     }},
    {"breaks and jumps",
     [] {
       modwriter::Module m = basic_module(4);
       put(m, 0, 5, 0, fx(0xD, 0x10));   // order 1, row 10
       put(m, 1, 12, 1, fx(0xB, 0x02));  // order 2, row 0
       put(m, 2, 20, 2, fx(0xD, 0x32));  // order 3, row 32
       put(m, 3, 40, 0, fx(0xB, 0x01));  // back to order 1, row 5: reaches a row already read
       put(m, 3, 40, 1, fx(0xD, 0x05));
       return m;
     }},
    {"pattern loops",
     [] {
       modwriter::Module m = basic_module(2);
       put(m, 0, 4, 0, fx(0xE, 0x60));
       put(m, 0, 7, 0, fx(0xE, 0x63));
       put(m, 1, 2, 2, fx(0xE, 0x62));  // loops from row 0, the channel's start
       put(m, 1, 20, 2, fx(0xE, 0x60));
       put(m, 1, 22, 2, fx(0xE, 0x61));
       put(m, 1, 40, 1, fx(0xE, 0x60));
       put(m, 1, 41, 1, fx(0xE, 0x64));
       return m;
     }},
    {"pattern delays",
     [] {
       modwriter::Module m = basic_module(1);
       put(m, 0, 3, 0, fx(0xE, 0xE2));
       put(m, 0, 9, 0, fx(0xF, 0x02));
       put(m, 0, 9, 1, fx(0xE, 0xE3));
       put(m, 0, 10, 0, fx(0xE, 0xE0));  // a zero delay leaves the row open to a later one
       put(m, 0, 10, 1, fx(0xE, 0xE4));
       put(m, 0, 20, 2, fx(0xE, 0xE1));
       put(m, 0, 20, 3, fx(0xF, 0x05));
       return m;
     }},
    {"jump back to order 2",
     [] {
       modwriter::Module m = basic_module(4);
       put(m, 0, 0, 0, fx(0xF, 0x01));
       put(m, 3, 63, 0, fx(0xB, 0x02));
       return m;
     }},
    {"jump and break past the end",
     [] {
       modwriter::Module m = basic_module(3);
       put(m, 0, 0, 0, fx(0xF, 0x02));
       put(m, 0, 8, 0, fx(0xD, 0x70));  // row 70 does not exist: row 0 of the next order
       put(m, 1, 8, 1, fx(0xB, 0x05));  // beyond the song: wraps to the start
       return m;
     }},
    {"break on the last order keeps its row",
     [] {
       modwriter::Module m = basic_module(2);
       put(m, 0, 0, 0, fx(0xF, 0x02));
       put(m, 1, 3, 0, fx(0xD, 0x20));
       return m;
     }},
    {"restart position",
     [] {
       modwriter::Module m = basic_module(3);
       m.restart = 1;
       put(m, 0, 0, 0, fx(0xF, 0x01));
       return m;
     }},
    {"loop then jump back into the loop",
     [] {
       modwriter::Module m = basic_module(3);
       put(m, 0, 0, 0, fx(0xF, 0x02));
       put(m, 1, 8, 1, fx(0xE, 0x60));
       put(m, 1, 12, 1, fx(0xE, 0x62));
       put(m, 2, 30, 0, fx(0xB, 0x01));
       put(m, 2, 30, 2, fx(0xD, 0x10));
       return m;
     }},
};

class ReferencePlayer : public ::testing::TestWithParam<Fixture> {};

TEST_P(ReferencePlayer, EveryTickAgreesThroughThreeSongEnds) {
  const modwriter::Module m = GetParam().make();
  const std::vector<uint8_t> file = modwriter::write_mod(m);
  test::expect_same_ticks(file, test::load_ok(file), 4000);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReferencePlayer, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return test::fixture_test_name(info.param.name); });

}  // namespace
}  // namespace trevmor

// Shared by the terminal tests: a console with a solid test font in the terminal's font slot, keys and
// typed text written to the input registers as the host writes them, and the scroll-back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"
#include "terminal_state.h"

namespace terminal_test {

constexpr float kTick = 1.0f / 120.0f;
constexpr int kCell = 8;  // the test font's cell: 8 wide, 16 high at every size asked for

// Font slot 3 with one size of 8 x 16 cells; every glyph but the blank is solid ink.
inline void write_solid_font(uint8_t* base) {
  qvn_test::write_font_slot(base, 3, {{16, kCell, 16, [](uint32_t glyph, uint32_t, uint32_t) { return glyph != 0; }}});
}

struct Line {
  std::string text;
  uint8_t kind;
};

struct TerminalTest : ::testing::Test {
  qvn_test::ConsoleHarness h{false};

  TerminalTest() {
    write_solid_font(h.base());
    h.attach();
    qvn_gfx_set_resolution(320, 273);
    qvn_host_select_framebuffer(0);
    qvn_input_begin_frame();  // the first latch only adopts what the registers hold
  }

  uint8_t& key_byte(uint32_t k) { return h.base()[QUARN_KEY_REGISTERS_OFFSET + k]; }
  void press(uint32_t k) {
    uint8_t& b = key_byte(k);
    b = static_cast<uint8_t>((((b >> 1) + 1) & 0x7F) << 1 | 1);
  }
  void release(uint32_t k) { key_byte(k) &= 0xFE; }
  void tap(uint32_t k) {
    uint8_t& b = key_byte(k);
    b = static_cast<uint8_t>((((b >> 1) + 1) & 0x7F) << 1);
  }
  void type(const std::string& text) {
    uint8_t* ring = h.base() + QUARN_TEXT_RING_OFFSET;
    uint32_t head = ring[QUARN_TEXT_RING_HEAD] >= QUARN_TEXT_RING_CAPACITY ? 0 : ring[QUARN_TEXT_RING_HEAD];
    for (char c : text) {
      ring[QUARN_TEXT_RING_BYTES + head] = static_cast<uint8_t>(c);
      head = (head + 1) % QUARN_TEXT_RING_CAPACITY;
    }
    ring[QUARN_TEXT_RING_HEAD] = static_cast<uint8_t>(head);
  }

  // One host tick: latch the registers, then the terminal's update as the cartridge calls it.
  bool tick(float dt = kTick) {
    qvn_input_begin_frame();
    return qvn_terminal_update(dt);
  }
  // Taps a key for one tick.
  bool tap_tick(uint32_t k) {
    tap(k);
    return tick();
  }
  // Types a line and presses Enter in the same tick, as the host reports it.
  void enter_line(const std::string& text) {
    type(text + "\n");
    tap(10);
    tick();
    for (int i = 0; i < 3; ++i) tick();  // past the submit cool-down
  }

  // The stored lines, oldest first.
  std::vector<Line> lines() const {
    const qvn::TerminalState& t = qvn::terminal();
    std::vector<Line> out;
    for (int i = t.line_count - 1; i >= 0; --i) {
      const int index = ((t.line_write - 1 - i) % qvn::kScrollbackLines + qvn::kScrollbackLines) %
                        qvn::kScrollbackLines;
      out.push_back({t.lines[index], t.kinds[index]});
    }
    return out;
  }
  // The lines printed by running one command line.
  std::vector<Line> run(const std::string& line) {
    qvn_terminal_clear();
    qvn_terminal_exec(line.c_str());
    std::vector<Line> out = lines();
    if (!out.empty()) out.erase(out.begin());  // the echo
    return out;
  }
  std::string input() const { return qvn::terminal().input; }
};

}  // namespace terminal_test

// The S3M and XM effect fixtures that both reference players play: small files of one pattern over a
// looping square wave of 32 frames a cycle.
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "s3m_xm_writer.h"

namespace trevmor::test {

// S3M effects by letter.
enum S3mEffect : int { kA = 1, kC = 3, kD, kE, kF, kG, kH, kI, kJ, kK, kL, kO = 15, kQ = 17, kR, kS, kT, kU };

inline S3mEvent ev(int row, int channel, int note, int instrument, int effect = -1, int param = 0, int volume = -1) {
  return {.row = row, .channel = channel, .note = note, .instrument = instrument, .volume = volume, .effect = effect,
          .param = param};
}
inline S3mEvent efx(int row, int channel, int effect, int param) { return ev(row, channel, -1, 0, effect, param); }

inline std::vector<uint8_t> s3m_with(std::vector<S3mInstrument> instruments, std::vector<S3mEvent> events,
                                     uint8_t speed = 6) {
  S3mModule m;
  m.speed = speed;
  m.orders = {0};
  m.instruments = std::move(instruments);
  m.patterns.push_back(pack_s3m(events));
  return write_s3m(m);
}

// Unsigned sample bytes (the S3M writer's default format) of a square with `cycle` frames a cycle.
inline std::vector<uint8_t> s3m_square(size_t frames, size_t cycle = 32) {
  std::vector<uint8_t> square(frames);
  for (size_t i = 0; i < frames; ++i) square[i] = i % cycle < cycle / 2 ? 0xC0 : 0x40;
  return square;
}

// A looping square, and a second instrument at volume 40 and a higher c2spd.
inline std::vector<uint8_t> s3m(std::vector<S3mEvent> events, uint8_t speed = 6) {
  const std::vector<uint8_t> square = s3m_square(256);
  return s3m_with({{.data = square, .loop_begin = 0, .loop_end = 256, .flags = 1},
                   {.data = square, .loop_begin = 0, .loop_end = 256, .volume = 40, .flags = 1, .c2spd = 10000}},
                  std::move(events), speed);
}

// A sample that starts with 512 frames of a slower square and loops over 512 frames of the usual one, so
// that where a note starts is heard in its pitch.
inline std::vector<uint8_t> s3m_offsets(std::vector<S3mEvent> events) {
  std::vector<uint8_t> data = s3m_square(512, 64);
  const std::vector<uint8_t> loop = s3m_square(512);
  data.insert(data.end(), loop.begin(), loop.end());
  return s3m_with({{.data = data, .loop_begin = 512, .loop_end = 1024, .flags = 1}}, std::move(events));
}

struct XmEvent {
  int row, channel;
  XmCell cell;
};

// Two instruments of one looping sample each, without envelopes; the second at volume 40, finetune 16
// and one semitone up; a third whose loud start lasts a little longer than a tick at C-4 before a quiet
// loop, so that every restart is heard as a loud tick. `linear` picks the frequency table.
inline std::vector<uint8_t> xm(std::vector<XmEvent> events, bool linear = true, uint16_t speed = 6) {
  XmModule m;
  m.channels = 4;
  m.flags = linear ? 1 : 0;
  m.tempo = speed;
  m.song_length = 1;
  m.orders = {0};
  std::vector<XmCell> cells(64 * 4);
  for (const XmEvent& e : events) cells.at(e.row * 4 + e.channel) = e.cell;
  m.patterns.push_back({.rows = 64, .packed = pack_xm(cells)});
  std::vector<int8_t> square(256);
  for (size_t i = 0; i < square.size(); ++i) square[i] = i % 32 < 16 ? 60 : -60;
  for (int k = 0; k < 2; ++k) {
    XmInstrumentDef in;
    in.samples.push_back({.data = xm_delta8(square), .loop_length = 256, .volume = uint8_t(k ? 40 : 64),
                          .type = 1, .finetune = int8_t(k ? 16 : 0), .relative_note = int8_t(k)});
    m.instruments.push_back(in);
  }
  std::vector<int8_t> restart = square;
  for (size_t i = 192; i < restart.size(); ++i) restart[i] = restart[i] > 0 ? 16 : -16;
  XmInstrumentDef in;
  in.samples.push_back({.data = xm_delta8(restart), .loop_start = 192, .loop_length = 64, .type = 1});
  m.instruments.push_back(in);
  return write_xm(m);
}
inline XmCell xn(uint8_t note, uint8_t instrument, uint8_t effect = 0, uint8_t param = 0, uint8_t volume = 0) {
  return {.note = note, .instrument = instrument, .volume = volume, .effect = effect, .param = param};
}
inline XmCell xf(uint8_t effect, uint8_t param, uint8_t volume = 0) { return {.volume = volume, .effect = effect, .param = param}; }

// Portamentos, fine and extra fine ones (channel 0), tone portamentos, also from the volume column
// (channel 1), vibratos and the finetune (channel 2), on rows 1 to 6, which a pattern delay repeats.
inline std::vector<XmEvent> pitch_on_delays() {
  return {{0, 0, xn(49, 1)}, {0, 1, xn(49, 1)}, {0, 2, xn(55, 2, 0x4, 0x48)},
          {1, 0, xf(0x1, 0x04)}, {1, 1, xn(61, 0, 0x3, 0x08)}, {1, 2, xf(0x4, 0x00)}, {1, 3, xf(0xE, 0xE2)},
          {2, 0, xf(0x2, 0x08)}, {2, 1, xf(0x3, 0x00)}, {2, 2, xf(0x6, 0x00)}, {2, 3, xf(0xE, 0xE1)},
          {3, 0, xf(0xE, 0x13)}, {3, 1, xn(37, 0, 0, 0, 0xF4)}, {3, 2, xf(0x4, 0x8A)}, {3, 3, xf(0xE, 0xE3)},
          {4, 0, xf(0xE, 0x25)}, {4, 1, xf(0, 0, 0xF0)}, {4, 2, xf(0xE, 0x41)}, {4, 3, xf(0xE, 0xE2)},
          {5, 0, xf(0x21, 0x1F)}, {5, 1, xn(49, 0, 0x5, 0x00)}, {5, 2, xf(0x4, 0x00)}, {5, 3, xf(0xE, 0xE2)},
          {6, 0, xf(0x21, 0x2F)}, {6, 1, xf(0x3, 0x00)}, {6, 2, xn(49, 1, 0xE, 0x54)}, {6, 3, xf(0xE, 0xE1)}};
}

struct Fixture {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  unsigned libxmp_skip_channels = 0;  // channels left out of the tick comparison with libxmp, where it parts
                                      // from libopenmpt and us
  bool heard_with_libxmp = false;     // also heard against libxmp's sound, for what its report hides
};
// Test logs name the fixture instead of dumping its bytes.
inline void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

inline const Fixture kEffectFixtures[] = {
    {"s3m volume slides",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kD, 0x04), efx(1, 0, kD, 0x00), efx(2, 0, kD, 0x30), efx(3, 0, kD, 0xF2),
                   efx(4, 0, kD, 0x2F), efx(5, 0, kD, 0x00), ev(0, 1, 0x42, 2, kD, 0x01, 20), efx(2, 1, kD, 0x10),
                   ev(0, 2, 0x45, 1, kK, 0x04), efx(1, 2, kH, 0x44), efx(2, 2, kK, 0x00), efx(3, 2, kL, 0x20),
                   ev(0, 3, 0x30, 2, -1, 0, 30), efx(2, 3, kD, 0xF0), efx(3, 3, kD, 0x0F)});
     }},
    {"s3m portamentos",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kE, 0x04), efx(1, 0, kE, 0x00), efx(2, 0, kF, 0x08), efx(3, 0, kE, 0xF3),
                   efx(4, 0, kF, 0xE8), efx(5, 0, kF, 0x00), ev(0, 1, 0x40, 1), ev(1, 1, 0x50, 0, kG, 0x10),
                   efx(2, 1, kG, 0x00), efx(3, 1, kG, 0x00), ev(4, 1, 0x35, 0, kG, 0x30), efx(5, 1, kL, 0x03),
                   ev(0, 2, 0x52, 2, kF, 0x02), efx(2, 2, kE, 0x01)});
     }},
    // libxmp's S3M tremolo (channel 1) is twice as deep as libopenmpt's and ours. (The tremor is not
    // here: both references count its ticks from the row's first tick, we from the first later tick.)
    {"s3m vibrato, tremolo and arpeggio",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kH, 0x48), efx(1, 0, kH, 0x00), efx(2, 0, kU, 0x4F), efx(3, 0, kH, 0x8A),
                   ev(0, 1, 0x40, 1, kR, 0x48), efx(1, 1, kR, 0x00), efx(2, 1, kR, 0x86),
                   ev(0, 2, 0x44, 1, kJ, 0x37), efx(1, 2, kJ, 0x00), efx(2, 2, kJ, 0x4C)});
     },
     1u << 1},
    // Plain vibrato on rows that a pattern delay repeats holds its pitch on each repeat's first tick, as K
    // does, and steps on the other ticks.
    {"s3m vibrato on pattern-delayed rows",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kH, 0x48), efx(1, 0, kH, 0x00), efx(1, 1, kS, 0xE3), efx(2, 0, kH, 0x8A),
                   efx(2, 1, kS, 0xE2), efx(3, 0, kH, 0x00), ev(0, 2, 0x40, 1, kH, 0xC4), efx(1, 2, kH, 0x00),
                   efx(2, 2, kH, 0x00)});
     }},
    // Fine vibrato holds on each repeat's first tick as plain vibrato does. (Events go in row order: the
    // pattern writer packs them so.)
    {"s3m fine vibrato on pattern-delayed rows",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kU, 0x48), ev(0, 2, 0x40, 1, kU, 0xC4), efx(1, 0, kU, 0x00), efx(1, 1, kS, 0xE3),
                   efx(1, 2, kU, 0x00), efx(2, 0, kU, 0x8F), efx(2, 1, kS, 0xE2), efx(2, 2, kU, 0x00),
                   efx(3, 0, kU, 0x00)});
     }},
    // On each repeat's first tick the slides act as on the row's first tick (the fine ones slide again,
    // the normal ones do not), the portamentos do not move and a vibrato beside a slide holds.
    {"s3m slides and portamentos on pattern-delayed rows",
     [] {
       return s3m({ev(0, 0, 0x40, 1), ev(0, 1, 0x40, 1), ev(0, 2, 0x40, 1, kH, 0x46),
                   efx(1, 0, kD, 0x02), efx(1, 1, kE, 0x04), ev(1, 2, 0x37, 0, kG, 0x08), efx(1, 3, kS, 0xE2),
                   efx(2, 0, kD, 0xF2), efx(2, 1, kF, 0xF3), efx(2, 2, kL, 0x01), efx(2, 3, kS, 0xE2),
                   efx(3, 0, kD, 0x2F), efx(3, 1, kE, 0xE8), efx(3, 2, kK, 0x01), efx(3, 3, kS, 0xE3),
                   efx(4, 0, kD, 0x10), efx(4, 1, kF, 0x06), efx(4, 2, kK, 0x20), efx(4, 3, kS, 0xE2)});
     }},
    // The arpeggio acts on a repeat's first tick as on any later tick, counted through the repeats; the
    // tremolo (channel 2) steps on the later ticks and holds on each repeat's first tick, as the vibrato
    // does. libxmp's S3M tremolo is twice as deep as libopenmpt's and ours.
    {"s3m later-tick effects on pattern-delayed rows",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kJ, 0x37), ev(0, 1, 0x44, 2, kJ, 0x47), efx(1, 0, kJ, 0x00),
                   efx(1, 1, kJ, 0x00), efx(1, 3, kS, 0xE2), efx(2, 0, kJ, 0x4C), efx(2, 1, kJ, 0x25),
                   efx(2, 3, kS, 0xE3), ev(0, 2, 0x40, 1, kR, 0x48), efx(1, 2, kR, 0x00), efx(2, 2, kR, 0x86)});
     },
     1u << 2},
    {"s3m retrigger, cut and delay",
     [] {
       return s3m({ev(0, 0, 0x40, 1, kQ, 0x02), efx(1, 0, kQ, 0x83), efx(2, 0, kQ, 0x00),
                   ev(0, 1, 0x40, 1, kS, 0xC3), ev(1, 1, 0x40, 1), ev(2, 1, 0x44, 2, kS, 0xD2), efx(3, 1, kS, 0xC0),
                   ev(0, 2, 0x30, 2), ev(1, 2, -1, 1), ev(2, 2, 0x32, 0, kO, 0x01)});
     }},
    {"s3m full-speed slides from the first tick",
     [] {
       return s3m({ev(0, 0, 0x40, 1), efx(2, 0, kD, 0x0F), efx(3, 0, kD, 0xF0), efx(4, 0, kD, 0x0F), efx(5, 0, kD, 0x00),
                   ev(0, 1, 0x42, 2, -1, 0, 10), efx(2, 1, kD, 0xF0), efx(3, 1, kD, 0x00)},
                  3);
     }},
    {"s3m sample offsets at and past the end of a looped sample",
     [] {
       return s3m_offsets({ev(0, 0, 0x40, 1, kO, 0x02), ev(4, 0, 0x40, 1, kO, 0x04), ev(8, 0, 0x40, 1, kO, 0x08),
                           ev(12, 0, 0x40, 1, kO, 0x01), ev(16, 0, 0x40, 1, kO, 0x10)});
     }},
    {"xm volume effects and the volume column",
     [] {
       return xm({{0, 0, xn(49, 1, 0xA, 0x04)}, {1, 0, xf(0xA, 0x00)}, {2, 0, xf(0xA, 0x30)}, {3, 0, xf(0xE, 0xB4)},
                  {4, 0, xf(0xE, 0xA2)}, {5, 0, xf(0xC, 0x20)}, {6, 0, xf(0xE, 0xB0)},
                  {0, 1, xn(49, 2, 0, 0, 0x30)}, {1, 1, xf(0, 0, 0x62)}, {2, 1, xf(0, 0, 0x73)}, {3, 1, xf(0, 0, 0x83)},
                  {4, 1, xf(0, 0, 0x92)},
                  {0, 2, xn(52, 1, 0x6, 0x02)}, {1, 2, xf(0x4, 0x46)}, {2, 2, xf(0x6, 0x00)}, {3, 2, xf(0x5, 0x20)},
                  {0, 3, xn(40, 1, 0x7, 0x48)}, {1, 3, xf(0x7, 0x00)}, {2, 3, xf(0x7, 0x86)}, {3, 3, xf(0, 0, 0x20)}});
     }},
    {"xm portamentos and vibrato, linear",
     [] {
       return xm({{0, 0, xn(49, 1, 0x1, 0x04)}, {1, 0, xf(0x1, 0x00)}, {2, 0, xf(0x2, 0x08)}, {3, 0, xf(0xE, 0x13)},
                  {4, 0, xf(0xE, 0x25)}, {5, 0, xf(0x21, 0x14)}, {6, 0, xf(0x21, 0x23)},
                  {0, 1, xn(49, 1)}, {1, 1, xn(61, 0, 0x3, 0x10)}, {2, 1, xf(0x3, 0x00)}, {3, 1, xn(37, 0, 0, 0, 0xF4)},
                  {4, 1, xf(0, 0, 0xF0)}, {5, 1, xf(0x5, 0x02)},
                  {0, 2, xn(55, 2, 0x4, 0x38)}, {1, 2, xf(0x4, 0x00)}, {2, 2, xf(0, 0, 0xB4)}, {3, 2, xf(0, 0, 0xB0)},
                  {0, 3, xn(44, 1, 0x0, 0x47)}, {1, 3, xf(0x0, 0x00)}, {2, 3, xf(0x0, 0x3C)}});
     }},
    {"xm portamentos and vibrato, amiga",
     [] {
       return xm({{0, 0, xn(49, 1, 0x1, 0x04)}, {1, 0, xf(0x1, 0x00)}, {2, 0, xf(0x2, 0x08)}, {3, 0, xf(0xE, 0x13)},
                  {4, 0, xf(0xE, 0x25)}, {0, 1, xn(49, 1)}, {1, 1, xn(61, 0, 0x3, 0x10)}, {2, 1, xf(0x3, 0x00)},
                  {0, 2, xn(55, 2, 0x4, 0x38)}, {1, 2, xf(0x4, 0x00)}, {0, 3, xn(44, 1, 0x0, 0x47)}},
                 false);
     }},
    // On rows that a pattern delay (EEx, channel 3) repeats, every repeat's first tick is a later tick:
    // the portamentos and vibratos step on, the fine ones act once, on the row's first tick. (Left out
    // where the references part: on a repeat's first tick libxmp neither slides the volume (Axy, 5xy and
    // 6xy with a slide, the volume column, Hxy) nor holds the fine volume slides to one step; libopenmpt
    // counts a multi retrigger's ticks from the row's first tick, so Rxy is not here.)
    {"xm pitch effects on pattern-delayed rows, linear", [] { return xm(pitch_on_delays()); }},
    {"xm pitch effects on pattern-delayed rows, amiga", [] { return xm(pitch_on_delays(), false); }},
    // The retriggers (channel 1) restart the third instrument's loud start, heard in the sound only.
    {"xm volume, retrigger, cut, delay and key off on pattern-delayed rows",
     [] {
       return xm({{0, 0, xn(49, 1, 0x7, 0x48)},
                  {1, 0, xf(0x7, 0x00)}, {1, 1, xn(49, 3, 0xE, 0x94)}, {1, 2, xn(49, 1, 0xE, 0xC3)}, {1, 3, xf(0xE, 0xE2)},
                  {2, 0, xf(0x7, 0x86)}, {2, 1, xn(49, 3, 0xE, 0x95)}, {2, 2, xn(49, 1, 0xE, 0xC6)}, {2, 3, xf(0xE, 0xE1)},
                  {3, 0, xf(0xE, 0x71)}, {3, 1, xn(49, 3, 0xE, 0x93)}, {3, 2, xn(53, 1, 0xE, 0xD2)}, {3, 3, xf(0xE, 0xE3)},
                  {4, 0, xf(0x7, 0x00)}, {4, 1, xn(49, 1)}, {4, 2, xn(56, 2, 0xE, 0xD4)}, {4, 3, xf(0xE, 0xE2)},
                  {5, 0, xf(0xC, 0x20)}, {5, 2, xn(49, 1, 0x14, 0x04)}, {5, 3, xf(0xE, 0xE2)},
                  {6, 0, xf(0, 0, 0x50)}, {6, 2, xn(49, 1, 0x14, 0x06)}, {6, 3, xf(0xE, 0xE1)}});
     },
     0, true},
    {"xm retrigger, cut, delay and key off",
     [] {
       return xm({{0, 0, xn(49, 1, 0x1B, 0x02)}, {1, 0, xf(0x1B, 0x83)}, {2, 0, xf(0x1B, 0x00)},
                  {0, 1, xn(49, 1, 0xE, 0xC3)}, {1, 1, xn(49, 1)}, {2, 1, xn(53, 2, 0xE, 0xD2)}, {3, 1, xn(97, 0)},
                  {0, 2, xn(40, 2)}, {1, 2, xn(0, 1)}, {2, 2, xn(42, 0)}, {3, 2, xf(0x14, 0x03)}});
     }},
};

}  // namespace trevmor::test

// Tiny S3M and XM writers for the loader tests: enough of each format to build fixtures field by field,
// with every header value settable so broken files can be made too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "trevmor/reader.h"

namespace trevmor::test {

// The context of a failed load when it failed with the truncation error `Truncated`, else a marker text.
template <class Truncated>
std::string_view truncated_context(const Result<Song>& r) {
  // The marker is returned both when the load succeeded and when it failed with another error
  // alternative, so std::get is reached only when it holds `Truncated`.
  if (r.ok() || !std::holds_alternative<Truncated>(r.error())) return "(another result)";
  return std::get<Truncated>(r.error()).context;
}

// Writes the low `bytes` bytes of v, least significant first: v = 0x1320 with 2 bytes appends
// 0x20, then 0x13.
inline void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A fixed-width field: s is cut to `width` bytes or padded with zeros, and has no terminator when
// it fills the width.
inline void put_text(std::vector<uint8_t>& out, const std::string& s, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
// Nothing is appended when the size is already a multiple.
inline void pad_to(std::vector<uint8_t>& out, size_t multiple) {
  while (out.size() % multiple) out.push_back(0);
}
// Overwrites bytes in place to back-fill a pointer once the offset it points at is known; the
// bytes from `at` on must already exist.
inline void set_le(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- S3M ----

struct S3mEvent {
  int row = 0, channel = 0;
  // -1 leaves out both bytes, so an event with every field at -1 writes only its channel byte.
  int note = -1, instrument = 0;  // note >= 0: the note and instrument bytes are written
  int volume = -1;                // >= 0: a volume byte is written
  int effect = -1, param = 0;     // >= 0: effect and param are written
};

// Packs events into `rows` rows, in row and then channel order whatever order they are listed in (a
// stable sort keeps two events of one cell in their listed order).
inline std::vector<uint8_t> pack_s3m(std::vector<S3mEvent> events, int rows = 64) {
  std::stable_sort(events.begin(), events.end(), [](const S3mEvent& a, const S3mEvent& b) {
    return a.row != b.row ? a.row < b.row : a.channel < b.channel;
  });
  std::vector<uint8_t> out;
  size_t e = 0;
  // Sorted events are consumed a row at a time; an event whose row is `rows` or later is never
  // written.
  for (int row = 0; row < rows; ++row) {
    for (; e < events.size() && events[e].row == row; ++e) {
      const S3mEvent& ev = events[e];
      // The low five bits hold the channel, and 32, 64 and 128 flag which groups follow: channel 2
      // with a note and an effect gives 2 | 32 | 128 = 0xA2.
      uint8_t b = static_cast<uint8_t>(ev.channel & 31);
      if (ev.note >= 0) b |= 32;
      if (ev.volume >= 0) b |= 64;
      if (ev.effect >= 0) b |= 128;
      out.push_back(b);
      if (ev.note >= 0) out.insert(out.end(), {static_cast<uint8_t>(ev.note), static_cast<uint8_t>(ev.instrument)});
      if (ev.volume >= 0) out.push_back(static_cast<uint8_t>(ev.volume));
      if (ev.effect >= 0) out.insert(out.end(), {static_cast<uint8_t>(ev.effect), static_cast<uint8_t>(ev.param)});
    }
    // A zero byte ends each row, so an empty row is that one byte, and 64 empty rows pack to 64
    // bytes.
    out.push_back(0);
  }
  return out;
}

struct S3mInstrument {
  // Types 2 to 7 take write_s3m's OPL layout, where `opl` and `volume` replace the length, loop
  // points, pack and flags.
  uint8_t type = 1;
  std::string name = "s3m sample";
  std::vector<uint8_t> data{};              // stored bytes, as they go into the file
  std::optional<uint32_t> length{};         // header length in frames; default from data
  uint32_t loop_begin = 0, loop_end = 0;
  // With `flags & 4`, write_s3m counts the data as two bytes a frame when it derives the length.
  uint8_t volume = 64, pack = 0, flags = 0;
  uint32_t c2spd = 8363;
  std::array<uint8_t, 12> opl{};
};

struct S3mModule {
  std::string title = "s3m fixture";
  std::vector<uint8_t> orders = {0};
  uint16_t flags = 0, version = 0x1320, sample_format = 2;
  uint8_t global_volume = 64, speed = 6, tempo = 125, master = 0xB0, pan_marker = 0;
  // Channels 0 to 3 get c, or 8 + c for odd c (0, 9, 2, 11), which alternates between the left
  // range below 8 and the right range 8 to 15; channels 4 to 31 get 255, unused.
  std::array<uint8_t, 32> settings = [] {
    std::array<uint8_t, 32> s{};
    for (int c = 0; c < 32; ++c) s[c] = c < 4 ? static_cast<uint8_t>(c % 2 ? 8 + c : c) : 255;
    return s;
  }();
  // Written only when pan_marker is 252.
  std::array<uint8_t, 32> pan_table{};
  std::vector<S3mInstrument> instruments{};
  std::vector<std::vector<uint8_t>> patterns{};  // packed event data, without the length word
};

// Layout: header, orders, parapointers, pan table, then instrument headers, patterns and sample data, each
// on a 16-byte boundary.
inline std::vector<uint8_t> write_s3m(const S3mModule& m) {
  std::vector<uint8_t> out;
  // The byte counts set the field offsets: title at 0x00, marker bytes at 0x1C and 0x1D, the
  // reserved word at 0x1E, the order, instrument and pattern counts at 0x20, 0x22 and 0x24, flags
  // at 0x26, version at 0x28, sample format at 0x2A, and "SCRM" at 0x2C.
  put_text(out, m.title, 28);
  out.push_back(0x1A);
  out.push_back(0x10);
  put_le(out, 0, 2);
  put_le(out, static_cast<uint32_t>(m.orders.size()), 2);
  put_le(out, static_cast<uint32_t>(m.instruments.size()), 2);
  put_le(out, static_cast<uint32_t>(m.patterns.size()), 2);
  put_le(out, m.flags, 2);
  put_le(out, m.version, 2);
  put_le(out, m.sample_format, 2);
  put_text(out, "SCRM", 4);
  out.insert(out.end(), {m.global_volume, m.speed, m.tempo, m.master, 0, m.pan_marker});
  // Zero-fills from just after the pan marker at 0x35 up to 0x40, where the 32 channel settings
  // start, so the orders begin at 0x60.
  out.resize(0x40, 0);
  out.insert(out.end(), m.settings.begin(), m.settings.end());
  out.insert(out.end(), m.orders.begin(), m.orders.end());
  // Both parapointer tables start as zeros and are filled in once each target's offset is known.
  const size_t instrument_pointers = out.size();
  out.resize(out.size() + 2 * m.instruments.size(), 0);
  const size_t pattern_pointers = out.size();
  out.resize(out.size() + 2 * m.patterns.size(), 0);
  // The pan table comes after the pointer tables, so none of their offsets move.
  if (m.pan_marker == 252) out.insert(out.end(), m.pan_table.begin(), m.pan_table.end());

  std::vector<size_t> headers;
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    // Parapointers count 16-byte units, hence the padding: a header at 0x70 gets pointer 7.
    pad_to(out, 16);
    headers.push_back(out.size());
    set_le(out, instrument_pointers + 2 * i, static_cast<uint32_t>(out.size() / 16), 2);
    const S3mInstrument& in = m.instruments[i];
    // When flag 4 is set, 512 data bytes give a default header length of 256 frames.
    const bool sixteen = in.flags & 4;
    out.push_back(in.type);
    put_text(out, "file.smp", 12);
    // Both layouts fill 19 bytes after the file name, so c2spd lands at header offset 0x20 either
    // way.
    if (in.type >= 2 && in.type <= 7) {
      out.resize(out.size() + 3, 0);
      out.insert(out.end(), in.opl.begin(), in.opl.end());
      out.push_back(in.volume);
      out.resize(out.size() + 3, 0);
    } else {
      // Header offsets 0x0D to 0x0F; the length then sits at 0x10, loop begin at 0x14 and loop end
      // at 0x18.
      out.resize(out.size() + 3, 0);  // data pointer, filled below
      put_le(out, in.length.value_or(static_cast<uint32_t>(in.data.size() / (sixteen ? 2 : 1))), 4);
      put_le(out, in.loop_begin, 4);
      put_le(out, in.loop_end, 4);
      out.insert(out.end(), {in.volume, 0, in.pack, in.flags});
    }
    put_le(out, in.c2spd, 4);
    out.resize(out.size() + 12, 0);
    put_text(out, in.name, 28);
    put_text(out, in.type == 1 ? "SCRS" : "SCRI", 4);
  }
  for (size_t i = 0; i < m.patterns.size(); ++i) {
    pad_to(out, 16);
    set_le(out, pattern_pointers + 2 * i, static_cast<uint32_t>(out.size() / 16), 2);
    // The stored length counts its own two bytes: 100 packed bytes give 102.
    put_le(out, static_cast<uint32_t>(m.patterns[i].size() + 2), 2);
    out.insert(out.end(), m.patterns[i].begin(), m.patterns[i].end());
  }
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    // An instrument without data gets no data block and keeps a zero data pointer.
    if (m.instruments[i].data.empty()) continue;
    pad_to(out, 16);
    const uint32_t p = static_cast<uint32_t>(out.size() / 16);
    // A 24-bit parapointer, with the high byte at 0x0D and the low word at 0x0E: p = 0x12345
    // stores 0x01, then 0x45, 0x23.
    out[headers[i] + 0x0D] = static_cast<uint8_t>(p >> 16);
    set_le(out, headers[i] + 0x0E, p & 0xFFFF, 2);
    out.insert(out.end(), m.instruments[i].data.begin(), m.instruments[i].data.end());
  }
  return out;
}

// File offset of the header of instrument i, or of pattern i, read back from the parapointer tables.
inline size_t s3m_instrument_offset(const std::vector<uint8_t>& f, size_t i) {
  // The order count at 0x20 sizes the order list that starts at 0x60, so the instrument pointers
  // follow right after it: with 2 orders they start at 0x62.
  const size_t table = 0x60 + (f[0x20] | (f[0x21] << 8));
  return size_t(f[table + 2 * i] | (f[table + 2 * i + 1] << 8)) * 16;
}
// Returns where pattern i's parapointer is stored, not the pattern's offset; it sits after the
// order list and after as many instrument pointers as the count at 0x22 gives.
inline size_t s3m_pattern_pointer_at(const std::vector<uint8_t>& f, size_t i) {
  const size_t ins = f[0x22] | (f[0x23] << 8);
  return 0x60 + (f[0x20] | (f[0x21] << 8)) + 2 * ins + 2 * i;
}

// ---- XM ----

struct XmCell {
  // Zero is every field's empty value: pack_xm leaves a zero field out, so a field holding 0 is
  // never written.
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

// One row after another, each `channels` cells; empty fields are left out through the mask byte.
inline std::vector<uint8_t> pack_xm(const std::vector<XmCell>& cells) {
  std::vector<uint8_t> out;
  for (const XmCell& c : cells) {
    const uint8_t fields[] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t mask = 0x80;
    // Bit f is set for each nonzero field, in the order note, instrument, volume, effect, param:
    // note 49 with instrument 1 gives mask 0x83 followed by 49 and 1, and an empty cell packs to
    // the lone byte 0x80.
    for (int f = 0; f < 5; ++f) if (fields[f]) mask |= static_cast<uint8_t>(1 << f);
    out.push_back(mask);
    for (int f = 0; f < 5; ++f) if (fields[f]) out.push_back(fields[f]);
  }
  return out;
}

struct XmPattern {
  uint16_t rows = 64;
  std::vector<uint8_t> packed{};
  // Written as given; the header still takes max(header_length, 9) bytes, and any bytes past 9 are
  // zero.
  uint32_t header_length = 9;
  uint8_t packing = 0;
};

struct XmSampleDef {
  std::vector<uint8_t> data{};          // stored (delta-coded) bytes
  std::optional<uint32_t> length{};     // header length in bytes; default the data size
  uint32_t loop_start = 0, loop_length = 0;
  uint8_t volume = 64, type = 0, panning = 128, reserved = 0;
  int8_t finetune = 0, relative_note = 0;
  std::string name = "xm sample";
};

struct XmEnvelopeDef {
  std::vector<std::pair<uint16_t, uint16_t>> points{};
  // `count` is written as given, apart from the point list: only the first 12 points are stored,
  // and missing ones are zeros.
  uint8_t count = 0, type = 0, sustain = 0, loop_start = 0, loop_end = 0;
};

struct XmInstrumentDef {
  std::string name = "xm instrument";
  std::vector<XmSampleDef> samples{};
  std::optional<uint32_t> header_size{};  // default 263 with samples, 29 without
  uint32_t sample_header_size = 40;
  std::array<uint8_t, 96> keymap{};
  XmEnvelopeDef volume_envelope, panning_envelope;
  uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
  uint16_t fadeout = 0;
};

struct XmModule {
  std::string title = "xm fixture";
  uint16_t version = 0x0104;
  uint32_t header_size = 276;
  uint16_t song_length = 1, restart = 0, channels = 4, flags = 1, tempo = 6, bpm = 125;
  std::optional<uint16_t> pattern_count, instrument_count;  // default: the lists' sizes
  std::vector<uint8_t> orders = {0};
  std::vector<XmPattern> patterns{};
  std::vector<XmInstrumentDef> instruments{};
};

// Each byte is the difference from the previous value, wrapping mod 256: {60, 60, -60} is stored
// as 60, 0, 136.
inline std::vector<uint8_t> xm_delta8(const std::vector<int8_t>& values) {
  std::vector<uint8_t> out;
  int8_t prev = 0;
  for (int8_t v : values) out.push_back(static_cast<uint8_t>(v - prev)), prev = v;
  return out;
}

inline std::vector<uint8_t> xm_delta16(const std::vector<int16_t>& values) {
  std::vector<uint8_t> out;
  int16_t prev = 0;
  // The same differences on 16-bit values, each stored as two little-endian bytes.
  for (int16_t v : values) put_le(out, static_cast<uint16_t>(v - prev), 2), prev = v;
  return out;
}

inline std::vector<uint8_t> write_xm(const XmModule& m) {
  std::vector<uint8_t> out;
  // The ID text, title, 0x1A, tracker name and version bring the header-size field to offset 60.
  put_text(out, "Extended Module: ", 17);
  put_text(out, m.title, 20);
  out.push_back(0x1A);
  put_text(out, "fixture writer", 20);
  put_le(out, m.version, 2);
  put_le(out, m.header_size, 4);
  put_le(out, m.song_length, 2);
  put_le(out, m.restart, 2);
  put_le(out, m.channels, 2);
  put_le(out, m.pattern_count.value_or(static_cast<uint16_t>(m.patterns.size())), 2);
  put_le(out, m.instrument_count.value_or(static_cast<uint16_t>(m.instruments.size())), 2);
  put_le(out, m.flags, 2);
  put_le(out, m.tempo, 2);
  put_le(out, m.bpm, 2);
  // The header size counts from offset 60 and covers the 20 bytes of fields written so far, so the
  // order table fills the rest: 276 gives 256 order bytes, with extra orders dropped and missing
  // ones zero. A size under 20 counts as 20 and leaves no room for orders.
  const size_t header_end = 60 + std::max<size_t>(m.header_size, 20);
  for (size_t i = 0; out.size() < header_end; ++i) out.push_back(i < m.orders.size() ? m.orders[i] : 0);
  for (const XmPattern& p : m.patterns) {
    const size_t start = out.size();
    // Length, packing, rows and packed size make 9 bytes; a smaller header_length still gets all
    // 9.
    put_le(out, p.header_length, 4);
    out.push_back(p.packing);
    put_le(out, p.rows, 2);
    put_le(out, static_cast<uint32_t>(p.packed.size()), 2);
    out.resize(start + std::max<size_t>(p.header_length, 9), 0);
    out.insert(out.end(), p.packed.begin(), p.packed.end());
  }
  for (const XmInstrumentDef& in : m.instruments) {
    const size_t start = out.size();
    const uint32_t size = in.header_size.value_or(in.samples.empty() ? 29 : 263);
    put_le(out, size, 4);
    put_text(out, in.name, 22);
    out.push_back(0);
    put_le(out, static_cast<uint32_t>(in.samples.size()), 2);
    // The fields up to fadeout end at byte 241; below 243 they are left out, and only the 29 bytes
    // of size, name, type byte and sample count are written.
    if (size >= 243) {
      put_le(out, in.sample_header_size, 4);
      out.insert(out.end(), in.keymap.begin(), in.keymap.end());
      for (const XmEnvelopeDef* e : {&in.volume_envelope, &in.panning_envelope}) {
        for (size_t k = 0; k < 12; ++k) {
          put_le(out, k < e->points.size() ? e->points[k].first : 0, 2);
          put_le(out, k < e->points.size() ? e->points[k].second : 0, 2);
        }
      }
      const XmEnvelopeDef& v = in.volume_envelope;
      const XmEnvelopeDef& p = in.panning_envelope;
      out.insert(out.end(), {v.count, p.count, v.sustain, v.loop_start, v.loop_end, p.sustain, p.loop_start,
                             p.loop_end, v.type, p.type, in.vibrato_type, in.vibrato_sweep, in.vibrato_depth,
                             in.vibrato_rate});
      put_le(out, in.fadeout, 2);
    }
    // Pads to `size` with zeros; when `size` is smaller than what was written, nothing is cut, so
    // the header holds more bytes than it declares.
    out.resize(std::max(out.size(), start + size), 0);
    // All of the instrument's sample headers come first, then all its sample data in the same
    // order.
    for (const XmSampleDef& s : in.samples) {
      const size_t at = out.size();
      put_le(out, s.length.value_or(static_cast<uint32_t>(s.data.size())), 4);
      put_le(out, s.loop_start, 4);
      put_le(out, s.loop_length, 4);
      out.insert(out.end(), {s.volume, static_cast<uint8_t>(s.finetune), s.type, s.panning,
                             static_cast<uint8_t>(s.relative_note), s.reserved});
      put_text(out, s.name, 22);
      // A sample header's fields take 40 bytes; a larger sample_header_size is filled with zeros.
      out.resize(at + std::max<uint32_t>(in.sample_header_size, 40), 0);
    }
    for (const XmSampleDef& s : in.samples) out.insert(out.end(), s.data.begin(), s.data.end());
  }
  return out;
}

}  // namespace trevmor::test

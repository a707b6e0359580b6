// What a listener hears, tick by tick: each channel played alone, by ours and by libopenmpt (or libxmp), measured from
// the rendered sound itself (the level of every tick and the pitch of its square wave), so that a note
// heard where the other player is silent counts as much as a wrong level or pitch.
#pragma once

#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace trevmor::test {

constexpr uint32_t kLevelRate = 48000;

struct TickSound {
  double level = 0.0;  // RMS of the end of the tick, both sides together
  double hz = 0.0;     // frames of sample data played per second; 0 when it cannot be measured
};
using SoundTable = std::vector<std::vector<TickSound>>;  // [channel][tick]

// The pitch of a square wave of `cycle` sample frames from its rising zero crossings, leaving out the
// start of the tick where the previous sound may still be fading.
inline double square_rate(const std::vector<float>& mono, size_t begin, size_t end, double cycle) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  size_t previous = begin + 64;  // the last frame that was not exactly 0
  for (size_t i = previous + 1; i < end; ++i) {
    if (mono[i] == 0.0f) continue;
    if (mono[previous] < 0.0f && mono[i] > 0.0f) {
      const double at = static_cast<double>(previous) + (i - previous) * mono[previous] / (mono[previous] - mono[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
    previous = i;
  }
  if (crossings < 3) return 0.0;
  return (crossings - 1) / (last - first) * kLevelRate * cycle;
}

// Cuts stereo sound into ticks of `tick_frames` and measures each.
inline std::vector<TickSound> measure_ticks(const std::vector<float>& left, const std::vector<float>& right,
                                            size_t tick_frames, double cycle) {
  std::vector<float> mono(left.size());
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = left[i] + right[i];
  std::vector<TickSound> out;
  for (size_t begin = 0; begin + tick_frames <= left.size(); begin += tick_frames) {
    // The level is the tick's last quarter: libopenmpt glides to an envelope's or a slide's new level over
    // the whole tick, where we glide for half a millisecond, and both have arrived by then.
    const size_t from = begin + tick_frames - tick_frames / 4;
    double power = 0.0;
    for (size_t i = from; i < begin + tick_frames; ++i) power += double{left[i]} * left[i] + double{right[i]} * right[i];
    out.push_back({std::sqrt(power / (begin + tick_frames - from)), square_rate(mono, begin, begin + tick_frames, cycle)});
  }
  return out;
}

// libopenmpt plays the file once, for `frames` frames at most or as long as it says the song lasts (it
// renders a little beyond).
inline void openmpt_render(const std::vector<uint8_t>& file, int solo, size_t frames, std::vector<float>& left,
                           std::vector<float>& right) {
  openmpt::module_ext mod(file.data(), file.size());
  frames = std::min(frames, static_cast<size_t>(std::llround(mod.get_duration_seconds() * kLevelRate)));
  if (solo >= 0) {
    auto* interactive = static_cast<openmpt::ext::interactive*>(mod.get_interface(openmpt::ext::interactive_id));
    for (int32_t c = 0; c < mod.get_num_channels(); ++c) interactive->set_channel_mute_status(c, c != solo);
  }
  left.assign(frames, 0.0f);
  right.assign(frames, 0.0f);
  size_t done = 0;
  while (done < frames) {
    const size_t n = mod.read(kLevelRate, std::min<size_t>(frames - done, 4096), left.data() + done, right.data() + done);
    if (n == 0) break;
    done += n;
  }
  left.resize(done);
  right.resize(done);
}

// libxmp plays the file once, for `frames` frames at most or until it starts the song again.
inline void xmp_render(const std::vector<uint8_t>& file, int solo, size_t frames, std::vector<float>& left,
                       std::vector<float>& right) {
  left.clear();
  right.clear();
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) != 0) {
    ADD_FAILURE() << "libxmp refused the file";
    xmp_free_context(ctx);
    return;
  }
  xmp_start_player(ctx, kLevelRate, 0);
  if (solo >= 0) {
    for (int c = 0; c < XMP_MAX_CHANNELS; ++c) xmp_channel_mute(ctx, c, c != solo);
  }
  xmp_frame_info fi{};
  while (left.size() < frames && xmp_play_frame(ctx) == 0) {
    xmp_get_frame_info(ctx, &fi);
    if (fi.loop_count > 0) break;
    const auto* pcm = static_cast<const int16_t*>(fi.buffer);
    for (int f = 0; f < fi.buffer_size / 4 && left.size() < frames; ++f) {
      left.push_back(pcm[2 * f] / 32768.0f);
      right.push_back(pcm[2 * f + 1] / 32768.0f);
    }
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
}

// Ours, with every channel but `solo` stripped of its notes (their effects stay), for `frames` frames or
// until the tick that raised the song-end signal has been rendered.
inline void our_render(Song song, int solo, size_t frames, std::vector<float>& left, std::vector<float>& right) {
  if (solo >= 0) {
    for (Pattern& p : song.patterns) {
      for (size_t i = 0; i < p.cells.size(); ++i) {
        if (p.channels == 0 || static_cast<int>(i % p.channels) == solo) continue;
        p.cells[i].note = 0;
        p.cells[i].period = 0;
        p.cells[i].instrument = 0;
      }
    }
  }
  PlayerState p = new_player_state(song, kLevelRate);
  left.clear();
  right.clear();
  std::vector<float> block(2 * 1024);
  while (left.size() < frames) {
    const uint32_t n = render_frames(song, p, block.data(), static_cast<uint32_t>(std::min<size_t>(1024, frames - left.size())));
    for (uint32_t f = 0; f < n; ++f) {
      left.push_back(block[2 * f]);
      right.push_back(block[2 * f + 1]);
    }
    if (p.song_ended && p.samples_in_tick >= p.samples_per_tick) break;  // what follows is the next pass
  }
}

inline Song loaded_song(const std::vector<uint8_t>& file) {
  Result<Song> r = load_module(file);
  if (!r) ADD_FAILURE() << "load failed with error variant " << r.error().index();
  return r ? std::move(r.value()) : Song{};
}

// Every channel of `file` played alone by both players, `ticks` ticks of `tick_frames` at most; `cycle`
// is the length of the fixture's square wave in sample frames. The reference is libopenmpt, or libxmp.
struct SoundTables {
  SoundTable ours, reference;
};
inline SoundTables sound_tables(const std::vector<uint8_t>& file, int channels, size_t ticks, size_t tick_frames,
                                double cycle, bool libxmp = false) {
  const Song song = loaded_song(file);
  SoundTables t;
  std::vector<float> left, right;
  for (int c = 0; c < channels; ++c) {
    const int solo = channels == 1 ? -1 : c;
    our_render(song, solo, ticks * tick_frames, left, right);
    t.ours.push_back(measure_ticks(left, right, tick_frames, cycle));
    if (libxmp) xmp_render(file, solo, ticks * tick_frames, left, right);
    else openmpt_render(file, solo, ticks * tick_frames, left, right);
    t.reference.push_back(measure_ticks(left, right, tick_frames, cycle));
  }
  return t;
}

inline double decibels(double level, double loudest) { return 20.0 * std::log10(std::max(level / loudest, 1e-5)); }

struct SoundTolerance {
  double audible_db = -40.0;  // below this (from the loudest tick) a tick counts as silent on both sides
  double level_db = 0.5;      // level difference allowed where either side is audible
  double level = 0.03;        // or as a share of the loudest tick, for quiet ticks
  double pitch = 0.004;       // relative pitch difference allowed where both sides are audible
};

// How the two tables differ, one line per tick and channel that disagrees (at most `report`), after one
// gain that matches the players' overall loudness (the median ratio over ticks both hear). The lengths
// must agree too. Channels in the mask `skip_channels` are left out. Returns the count of disagreeing ticks.
inline int sound_differences(const SoundTables& t, std::ostringstream& out, SoundTolerance tol = {}, int report = 12,
                             unsigned skip_channels = 0) {
  std::vector<double> ratios;
  double loudest = 0.0;
  for (size_t c = 0; c < t.ours.size(); ++c) {
    for (size_t k = 0; k < std::min(t.ours[c].size(), t.reference[c].size()); ++k) {
      loudest = std::max(loudest, t.reference[c][k].level);
      if (t.ours[c][k].level > 0.0 && t.reference[c][k].level > 0.0) ratios.push_back(t.ours[c][k].level / t.reference[c][k].level);
    }
  }
  if (ratios.empty() || loudest == 0.0) {
    out << "nothing sounds in the reference\n";
    return 1;
  }
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  const double gain = ratios[ratios.size() / 2];
  int differences = 0;
  for (size_t c = 0; c < t.ours.size(); ++c) {
    if (skip_channels & (1u << c)) continue;
    if (t.ours[c].size() != t.reference[c].size()) {
      ++differences;
      out << "channel " << c << ": ours lasts " << t.ours[c].size() << " ticks, the reference " << t.reference[c].size() << "\n";
    }
    for (size_t k = 0; k < std::min(t.ours[c].size(), t.reference[c].size()); ++k) {
      const TickSound& e = t.reference[c][k];
      const TickSound& a = t.ours[c][k];
      const double e_db = decibels(e.level, loudest), a_db = decibels(a.level / gain, loudest);
      if (std::max(e_db, a_db) < tol.audible_db) continue;
      const bool level_ok =
          std::fabs(e_db - a_db) <= tol.level_db || std::fabs(e.level - a.level / gain) <= tol.level * loudest;
      const bool pitch_ok = e.hz == 0.0 || a.hz == 0.0 || std::min(e_db, a_db) < tol.audible_db ||
                            std::fabs(a.hz / e.hz - 1.0) <= tol.pitch;
      if (level_ok && pitch_ok) continue;
      if (++differences <= report) {
        out << "tick " << k << " channel " << c << ": reference " << e_db << " dB " << e.hz << " Hz, ours " << a_db
            << " dB " << a.hz << " Hz\n";
      }
    }
  }
  return differences;
}

}  // namespace trevmor::test

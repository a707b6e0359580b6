// Every public call with the arguments a careless or hostile cartridge may pass: NaN and infinite floats,
// coordinates at the ends of i32, huge sizes, bad records, out-of-range numbers and null pointers. Each
// case runs in a child process of its own with an alarm minutes away (only a hang reaches it, never a
// loaded machine), so a fault, a sanitizer report or a hang fails that case alone; after the call the child
// checks that no byte of the console memory changed outside the regions the case names as the call's own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "terminal_fixture.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;
constexpr uint32_t kHuge = UINT32_MAX;
// Nothing but a hang waits this long. SIGALRM's default action ends the child, and the parent
// reports that as still running.
constexpr unsigned kHangAlarmSeconds = 300;

// The console memory as it stood before the call, kept sparsely: a chunk that was all zero keeps no copy.
class Snapshot {
 public:
  // The snapshot and the comparison both step by whole chunks, so they cover QUARN_MEMORY_SIZE
  // exactly only when it is a multiple of kChunk.
  static constexpr size_t kChunk = 0x10000;

  explicit Snapshot(const uint8_t* base) {
    for (size_t at = 0; at < QUARN_MEMORY_SIZE; at += kChunk) {
      // An all-zero chunk stores a null pointer and is later compared against kZero. A freshly
      // mapped block, mostly zeros, therefore costs little to keep.
      if (memcmp(base + at, kZero, kChunk) == 0) {
        chunks_.emplace_back();
        continue;
      }
      chunks_.emplace_back(new uint8_t[kChunk]);
      memcpy(chunks_.back().get(), base + at, kChunk);
    }
  }

  // The first offset outside `allowed` whose byte differs from the snapshot, or -1.
  int64_t first_change(const uint8_t* base, const std::vector<std::string>& allowed) const {
    std::vector<bool> free(QUARN_MEMORY_SIZE / kChunk, false);
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const quarn::MemoryRegion& r : quarn::kMemoryRegions) {
      for (const std::string& name : allowed) {
        // Each allowed name is looked up in the region table, and a name the table lacks allows
        // nothing.
        if (name == r.name) ranges.emplace_back(r.offset, r.offset + r.size);
      }
    }
    auto is_allowed = [&](size_t at) {
      for (const auto& [lo, hi] : ranges) {
        if (at >= lo && at < hi) return true;
      }
      return false;
    };
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t at = c * kChunk;
      const uint8_t* before = chunks_[c] ? chunks_[c].get() : kZero;
      // One memcmp per chunk skips unchanged chunks cheaply; only a changed chunk is scanned byte
      // by byte.
      if (memcmp(base + at, before, kChunk) == 0) continue;
      for (size_t i = 0; i < kChunk; ++i) {
        // Chunks and bytes are scanned upward, so the offset returned is the lowest changed byte
        // outside every allowed range.
        if (base[at + i] != before[i] && !is_allowed(at + i)) return int64_t(at + i);
      }
    }
    return -1;
  }

 private:
  // A shared chunk of zeros: it both detects empty chunks and serves as their "before" bytes.
  static inline const uint8_t kZero[kChunk] = {};
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
};

const char* region_at(int64_t offset) {
  for (const quarn::MemoryRegion& r : quarn::kMemoryRegions) {
    // Widening to 64 bits keeps offset plus size from overflowing near the top of the table.
    if (offset >= r.offset && offset < int64_t{r.offset} + r.size) return r.name;
  }
  return "(between regions)";
}

struct HostileCall {
  const char* name;
  std::vector<std::string> own;  // regions the call may write
  std::function<void()> call;
};

// These lists name kMemoryRegions entries that a case may change. For example, kHeap lets a case
// write the system block, work RAM and the data-file mailbox.
const std::vector<std::string> kNothing;
const std::vector<std::string> kPages = {"FramebufferPages"};
const std::vector<std::string> kPagesAndSystem = {"FramebufferPages", "SystemBlock", "SyscallMailbox"};
const std::vector<std::string> kHeap = {"SystemBlock", "WRAM", "DataFileMailbox"};
const std::vector<std::string> kMusic = {"MusicMailbox", "VolumeRegisters", "MusicModeByte"};

TextStyle extreme_style(int32_t spacing, int32_t gap, int32_t shadow, float opacity) {
  TextStyle s = QVN_TERMINAL_THEME_STYLE(7, 1);
  s.size = 255;
  s.letter_spacing = spacing;
  s.line_gap = gap;
  s.shadow_offset = shadow;
  s.opacity = opacity;
  return s;
}

TerminalConfig extreme_theme(float height, int32_t size_and_gap, int32_t spacing) {
  TerminalConfig c = QVN_TERMINAL_THEME;
  c.height = height;
  // Every style of the theme gets the same size, gap and spacing, and its shadow offset equals the
  // spacing.
  for (TextStyle& s : c.styles) {
    s.size = 255;
    s.line_gap = size_and_gap;
    s.letter_spacing = spacing;
    s.shadow_offset = spacing;
  }
  return c;
}

// Opens the terminal with a theme and draws it over a frame, as a cartridge's frame would.
void terminal_frame(const TerminalConfig& theme) {
  qvn_terminal_init(&theme);
  // Printing before opening gives the drawn frame wrapped lines to lay out.
  qvn_terminal_print("a line long enough to wrap more than once at any width the theme leaves", QVN_TERM_OUTPUT);
  qvn_terminal_open();
  qvn_terminal_update(1.0f / 120.0f);
  qvn_terminal_draw();
}

// A probe that never reports a match, so action probes run through their bindings without
// stopping.
bool any_probe(InputBinding, uint32_t) { return false; }
// A line callback for text wrapping that ignores every line.
void count_line(const char*, void*) {}

const std::vector<HostileCall>& hostile_calls() {
  // Built once, so the parameter range, the test names and each test body all index the same
  // order.
  static const std::vector<HostileCall> calls = {
      {"palette index past the table", kNothing,
       [] {
         // Indices run from 256 up to UINT32_MAX.
         for (uint32_t index : {256u, 320u, 0x10000u, kHuge}) {
           qvn_palette_set(index, 1, 2, 3);
           qvn_palette_set_if_changed(index, 4, 5, 6);
         }
       }},
      {"palette null records", kNothing,
       [] {
         qvn_palette_get(255, nullptr, nullptr, nullptr);
         qvn_palette_save(nullptr);
         qvn_palette_restore(nullptr);
       }},
      {"drawing at the ends of i32", kPages,
       [] {
         qvn_gfx_line(kMin, kMin, kMax, kMax, 1);
         qvn_gfx_line(kMax, kMin, kMin, kMax, 2);
         qvn_gfx_line(kMin, 5, kMax, 5, 3);
         qvn_gfx_line(5, kMin, 5, kMax, 4);
         qvn_gfx_fill_rect(kMin, kMin, kMax, kMax, 5);
         qvn_gfx_fill_rect(kMax, kMax, kMax, kMax, 6);
         // Positions at opposite ends of i32 with INT32_MAX sizes: a right or bottom edge computed
         // as kMax + kMax in i32 would overflow.
         qvn_blit(kMin, kMin, kMax, kMax, kMax, kMax);
         qvn_blit(kMax, kMax, kMin, kMin, kMax, kMax);
         qvn_blit_masked(kMin, 0, 0, kMin, kMax, kMax);
         qvn_blit_silhouette(0, kMin, kMin, 0, kMax, kMax, 7);
       }},
      {"drawing through an origin at the ends of i32", kPages,
       [] {
         for (int32_t o : {kMin, kMax}) {
           // The origin is set directly, at opposite ends in x and y, so origin plus coordinate
           // leaves the i32 range in both directions.
           qvn_draw_state.origin_x = o;
           qvn_draw_state.origin_y = o == kMin ? kMax : kMin;
           qvn_gfx_line(kMin, kMax, kMax, kMin, 1);
           qvn_gfx_fill_rect(kMax, kMin, kMax, kMax, 2);
           qvn_blit_masked(-5, -5, kMin, kMax, 100, 100);
           const TextStyle s = extreme_style(1, 1, 1, 1.0f);
           qvn_text_draw("origin", kMax, kMin, &s);
         }
       }},
      {"screen sizes past the framebuffer region", kPagesAndSystem,
       [] {
         qvn_gfx_set_resolution(kHuge, kHuge);
         qvn_gfx_set_resolution(kHuge, 1);
         // 0x2000000 / 3 is 11184810, so three one-byte-per-pixel pages of that size come to
         // 33554430 bytes, two bytes under 0x2000000. The same count is then tried as a height.
         qvn_gfx_set_resolution(0x2000000u / 3, 1);
         qvn_host_select_framebuffer(kHuge);
         qvn_gfx_fill_rect(kMin, 0, kMax, 1, 8);
         qvn_gfx_set_resolution(1, 0x2000000u / 3);
         qvn_host_select_framebuffer(2);
         qvn_gfx_line(0, kMin, 0, kMax, 9);
         qvn_terminal_open();
         qvn_terminal_draw();
       }},
      {"text with extreme spacing, gaps and opacity", kPages,
       [] {
         // Four styles pair the ends of i32 with NaN, both infinities and a plain 0.5 opacity.
         for (const TextStyle& s : {extreme_style(kMin, kMin, kMin, kNaN), extreme_style(kMax, kMax, kMax, kInf),
                                    extreme_style(kMax, kMin, kMax, -kInf), extreme_style(kMin, kMax, kMin, 0.5f)}) {
           qvn_text_draw("Wide\nand\ntall text", kMin, kMax, &s);
           qvn_text_draw("Wide\nand\ntall text", 0, 0, &s);
           qvn_text_measure("Wide\nand\ntall text", &s);
           qvn_text_wrap("a few words - and more words to wrap", &s, kMin, count_line, nullptr);
           qvn_text_wrap("a few words - and more words to wrap", &s, kMax, count_line, nullptr);
         }
         TextStyle bad = extreme_style(0, 0, 0, 1.0f);
         bad.font = 255;
         qvn_text_draw("font", 0, 0, &bad);
         qvn_text_char_width(255, 255);
         // Null text and null styles reach the draw, measure and wrap calls.
         qvn_text_draw(nullptr, 0, 0, nullptr);
         qvn_text_measure(nullptr, nullptr);
         qvn_text_wrap(nullptr, nullptr, 0, nullptr, nullptr);
       }},
      {"terminal theme with extreme sizes and gaps", kPagesAndSystem,
       [] {
         terminal_frame(extreme_theme(1.0f, kMax, kMax));
         terminal_frame(extreme_theme(1.0f, kMin, kMin));
         // Size 255 plus a gap of kMax - 255 adds up to exactly INT32_MAX per line.
         terminal_frame(extreme_theme(0.1f, kMax - 255, kMin));
       }},
      {"terminal heights that are no fraction", kPagesAndSystem,
       [] {
         // None of these is a fraction between 0 and 1: NaN, both infinities and values of 1e30
         // either way.
         for (float h : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
           terminal_frame(extreme_theme(h, -4, 1));
           qvn_terminal_set_height(h);
           qvn_terminal_draw();
         }
       }},
      {"terminal layout and lines from any number", kPagesAndSystem,
       [] {
         qvn_terminal_open();
         for (int32_t h : {kMin, -1, 0, kMax}) qvn_terminal_visible_lines(h);
         qvn_terminal_layout(nullptr, nullptr, nullptr, nullptr);
         qvn_terminal_update(kNaN);
         qvn_terminal_update(kInf);
         qvn_terminal_update(-kInf);
         qvn_terminal_print("kind", kHuge);
         qvn_terminal_print(nullptr, 0);
         // The 4000-character argument makes one formatted line far longer than any width.
         qvn_terminal_printf(kHuge, "%s %d", std::string(4000, 'x').c_str(), kMin);
         TextStyle out;
         qvn_terminal_style(&out, kHuge);
         qvn_terminal_style(nullptr, 0);
         const TextStyle s = extreme_style(kMax, kMax, kMin, 1.0f);
         qvn_terminal_draw_text("\001Zz\001\002text", kMin, kMax, &s);
         qvn_terminal_draw_text(nullptr, 0, 0, nullptr);
         qvn_terminal_exec(nullptr);
         qvn_terminal_exec(std::string(5000, 'h').c_str());
         qvn_terminal_draw();
       }},
      {"work RAM sizes past the heap", kHeap,
       [] {
         qvn_memory_reserve(kHuge);
         // The sizes tried are one byte over work RAM, exactly work RAM, and UINT32_MAX. kHuge - 3
         // is within 3 of UINT32_MAX, where adding a few bytes wraps to a small number.
         qvn_memory_reserve(QUARN_WRAM_SIZE + 1);
         qvn_memory_reserve(QUARN_WRAM_SIZE);
         qvn_memory_reserve(kHuge - 3);
         qvn_memory_reserve(1);
       }},
      {"data loads with bad names and outputs", kHeap,
       [] {
         uint32_t size = 0;
         qvn_data_load(nullptr, nullptr);
         qvn_data_load(nullptr, &size);
         // A 4000-character name is far longer than a mailbox text, which ends by byte 254.
         qvn_data_load(std::string(4000, 'd').c_str(), &size);
         qvn_data_load("../x", nullptr);
         qvn_data_load("missing", nullptr);
       }},
      {"music with long names and no-number values", kMusic,
       [] {
         qvn_music_play(std::string(4000, 's').c_str());
         qvn_music_play(nullptr);
         qvn_music_set_volume(kNaN);
         qvn_music_set_volume(-kInf);
         qvn_music_set_mode(255);
         for (uint32_t request : {0u, 1u, kHuge}) {
           uint32_t ends = 0;
           qvn_music_status(request, &ends);
           qvn_music_status(request, nullptr);
         }
       }},
      {"PCM channels and samples out of range", {"PcmChannels", "SystemBlock", "WRAM", "DataFileMailbox"},
       [] {
         // The 64 bytes reserved are the only real sample data, while the other arguments claim
         // UINT32_MAX lengths and positions.
         void* wram = qvn_memory_reserve(64);
         qvn_pcm_play(255, wram, kHuge, 255, kHuge, 255, 255);
         qvn_pcm_play(7, wram, kHuge, 255, kHuge, 255, 255);
         qvn_pcm_play_looped(0, wram, 1, 5, 0, 0, 0, kHuge, kHuge);
         // Address 16 lies in no mapped memory of the process.
         qvn_pcm_play(1, reinterpret_cast<void*>(uintptr_t{16}), 1, 0, 0, 0, 0);
         qvn_pcm_set_volume(255, 1);
         qvn_pcm_set_rate(255, kHuge);
         qvn_pcm_set_mode(255, 255);
         qvn_pcm_stop(255);
         PcmSample sample;
         qvn_pcm_load(nullptr, "x", 0, 0);
         qvn_pcm_load(&sample, nullptr, 255, kHuge);
         qvn_pcm_sample_ready(nullptr);
       }},
      {"keys, mouse and pads by numbers past their tables", {"SystemBlock"},
       [] {
         // The same numbers as the palette case, from 256 up to UINT32_MAX, go in for keys,
         // buttons, pads and axes alike.
         for (uint32_t n : {256u, 0x10000u, kHuge}) {
           qvn_key_held(n);
           qvn_key_pressed(n);
           qvn_key_released(n);
           qvn_key_name(n);
           qvn_mouse_held(n);
           qvn_mouse_pressed(n);
           qvn_mouse_button_name(n);
           qvn_pad_connected(n);
           qvn_pad_held(n, n);
           qvn_pad_pressed(0, n);
           qvn_pad_released(n, 0);
           qvn_pad_axis(0, n);
           qvn_pad_identity(n);
           qvn_pad_name(n);
           qvn_pad_button_name(n);
           qvn_pad_axis_name(n, kMin);
           qvn_pad_axis_name(0, kMin);
           qvn_pad_player(n);
           qvn_pad_set_player(n, n);
           qvn_pad_set_player(0, n);
           qvn_pad_profile(n);
           qvn_pad_axis_pressed(n, n, kMin);
           qvn_pad_axis_pressed(0, 0, kMax);
         }
         qvn_mouse_set_autohide(1, kNaN, kNaN);
         qvn_mouse_set_autohide(kMin, -kInf, kInf);
         qvn_input_begin_frame();
         qvn_input_end_frame();
       }},
      {"actions by bad names, numbers and records", kNothing,
       [] {
         // Every field of the binding holds an extreme value.
         const InputBinding bad = {kHuge, kHuge, kMin};
         const std::string long_name(1000, 'A');
         qvn_action_register(nullptr, bad, bad);
         qvn_action_register(long_name.c_str(), bad, bad);
         qvn_action_bind_player(kHuge, "UP", bad, bad);
         qvn_action_bind_player(0, nullptr, bad, bad);
         qvn_action_bind_pad(nullptr, bad, bad);
         qvn_action_bind_pad(long_name.c_str(), bad, bad);
         qvn_action_find(nullptr);
         // Each number also goes in as player, slot, profile and binding fields.
         for (int32_t n : {kMin, -1, 64, kMax}) {
           qvn_action_name(n);
           qvn_action_key_binding(kHuge, n, kHuge);
           qvn_action_pad_binding(kHuge, n, kHuge);
           qvn_action_held_any(n);
           qvn_action_probe(n, 0, any_probe);
           qvn_action_probe(-1, n, any_probe);
           qvn_action_probe(0, 0, nullptr);
           qvn_profile_name(n);
           qvn_profile_pad(n);
           qvn_binding_slot(n, n, n, n);
           qvn_binding_set(n, 0, 0, n, bad);
           qvn_binding_set(0, n, n, 0, bad);
         }
         qvn_binding_held(bad, kHuge);
         qvn_binding_name(bad);
         qvn_binding_name(InputBinding{QVN_BIND_KEY, kHuge, 0});
         qvn_binding_name(InputBinding{QVN_BIND_PAD_AXIS, kHuge, kMin});
         qvn_binding_name(InputBinding{QVN_BIND_MOUSE, kHuge, kMax});
       }},
      {"bindings screen for any pad and rectangle", kPages,
       [] {
         // Every pad number is opened, stepped by non-finite times, drawn into rectangles with
         // swapped corners, and then the terminal is drawn over it.
         for (int32_t pad : {kMin, -1, 4, kMax}) {
           qvn_bindui_open(pad);
           qvn_bindui_update(kNaN);
           qvn_bindui_update(kInf);
           qvn_bindui_draw(kMin, kMin, kMax, kMax);
           qvn_bindui_draw(kMax, kMax, kMin, kMin);
           qvn_terminal_draw();
         }
       }},
      {"files with bad paths, modes and item counts", kNothing,
       [] {
         qvn_file_open(nullptr, nullptr);
         qvn_file_open("x", nullptr);
         qvn_file_open("x", "");
         qvn_file_open(std::string(5000, 'p').c_str(), "w");
         FILE* f = qvn_file_open("save", "w+");
         char buf[16] = {};
         // SIZE_MAX times 2, in either order, overflows size_t, while the buffer holds only 16
         // bytes.
         qvn_file_write(buf, SIZE_MAX, 2, f);
         qvn_file_read(buf, 2, SIZE_MAX, f);
         qvn_file_write(nullptr, 0, 0, f);
         // The checked close ends the file, so the calls after it pass null.
         qvn_file_close_checked(f);
         qvn_file_close(nullptr);
         qvn_file_close_checked(nullptr);
         qvn_file_read(buf, 1, 1, nullptr);
         qvn_file_write(buf, 1, 1, nullptr);
         qvn_file_mkdir(nullptr);
         qvn_file_remove(nullptr);
         qvn_file_rename(nullptr, nullptr);
         qvn_file_list(nullptr, nullptr, kMax);
         qvn_file_list("", nullptr, kMin);
         qvn_file_list("", nullptr, 4);
         char names[2][256];
         // names holds two 256-byte entries, but the count given is INT32_MAX.
         qvn_file_list("", names, kMax);
       }},
      {"launch arguments with bad keys and buffers", kNothing,
       [] {
         // out has 4 bytes. One call claims 0 for it, and others claim UINT32_MAX with a null
         // buffer.
         char out[4];
         qvn_launch_get(nullptr, nullptr, kHuge);
         qvn_launch_get("key", nullptr, kHuge);
         qvn_launch_get("key", out, 0);
         qvn_launch_key(kMin, out, sizeof out);
         qvn_launch_key(kMax, nullptr, kHuge);
       }},
      {"log, clock, publish info and random numbers", kNothing,
       [] {
         qvn_log(kHuge, "%s", "level");
         qvn_sys_local_time(nullptr);
         qvn_sys_publish_info();
         qvn_sys_frame_stats();
         qvn_random_range(kMin, kMax);
         qvn_random_range(kMax, kMin);
         qvn_random_range(kMax - 1, kMax);
       }},
      {"system requests with any number", {"SyscallMailbox", "SystemBlock"},
       [] {
         qvn_sys_set_fullscreen(kMin);
         qvn_sys_set_vsync(kMin);
         qvn_sys_keep_display_awake(kMax);
         qvn_sys_cycle_scale();
       }},
  };
  return calls;
}

class HostileCalls : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileCalls, NeverFaultAndWriteOnlyTheirOwnRegions) {
  const HostileCall& c = hostile_calls()[GetParam()];
  // Made unbound so the solid font can be written into its slot before the font scan that attach
  // does.
  qvn_test::ConsoleHarness h{false};
  terminal_test::write_solid_font(h.base());
  h.attach();
  // A fixed screen size, page and begun input frame give every case the same start, and the
  // snapshot taken next is the baseline.
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  qvn_input_begin_frame();
  const Snapshot before(h.base());

  // Flushing before fork keeps buffered output from being written twice, once by each process.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child runs on its own copy of the block, so its writes never reach the parent and each
    // case starts from the same state.
    alarm(kHangAlarmSeconds);
    c.call();
    const int64_t changed = before.first_change(h.base(), c.own);
    if (changed >= 0) {
      fprintf(stderr, "byte 0x%llx in %s changed\n", static_cast<unsigned long long>(changed), region_at(changed));
      fflush(stderr);
      // _exit skips destructors, so the child never unmaps the block or removes the sandbox folder
      // the parent still owns. Exit code 3 marks a stray write.
      _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A signal means a fault or the alarm, and only SIGALRM is reported as a hang.
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << c.name << ": ended by signal " << WTERMSIG(status)
                  << (WTERMSIG(status) == SIGALRM ? " (still running after the alarm)" : "");
  } else {
    // Any other nonzero exit, such as a sanitizer's, counts as a failed check.
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << (WEXITSTATUS(status) == 3 ? ": wrote outside its regions"
                                                                              : ": a sanitizer or check failed");
  }
}

// One test per table entry, named after its case.
INSTANTIATE_TEST_SUITE_P(Table, HostileCalls, ::testing::Range(size_t{0}, hostile_calls().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = hostile_calls()[info.param].name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes '_'. The cast keeps isalnum defined for
                             // negative char values.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace

// The frame loop's rules over a fake window shell, a clock the test moves and a stub game: the order of a
// frame's steps, hot keys, the first window fit, the fullscreen switch, quitting, dropped files, and that
// many frames write nothing outside the console memory's regions.
#include "frame_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_slots.h"
#include "platform_test_support.h"
#include "player_task.h"
#include "qvn.h"
#include "quarn/console_memory.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Records what the loop asked of it, in order; time moves only when the test says so.
struct FakeShell {
  double now = 100.0;
  bool close_button = false;
  ShellEvents events;
  ShellMouse mouse;
  std::vector<std::string> log;
  bool fullscreen = false;

  FrameShell port() {
    FrameShell f;
    f.clock = [this] { return now; };
    f.sleep = [this](uint64_t ns) {
      log.push_back("sleep");
      now += static_cast<double>(ns) / 1e9;
    };
    f.quit_requested = [this] { return close_button; };
    f.shut_down = [this] { log.push_back("shut_down"); };
    f.events = &events;
    f.mouse = &mouse;
    f.update_cursor = [](uint8_t*, input::MouseState&, bool) {};
    f.window.drawable_size = [] { return SizeF{1280, 720}; };
    f.window.scale_factor = [] { return 1.0f; };
    f.window.position = [] { return PointI{0, 0}; };
    f.window.set_size = [](uint32_t, uint32_t) {};
    f.window.set_position = [](int32_t, int32_t) {};
    f.window.set_fullscreen = [this](bool on) {
      log.push_back(on ? "fullscreen on" : "fullscreen off");
      fullscreen = on;
    };
    f.window.monitors = [] { return display::MonitorList{}; };
    f.backend_request = [this](int32_t& request, const PictureRect&, uint8_t*) {
      if (request != -1) log.push_back("backend request");
      request = -1;
    };
    f.toggle_backend = [this](const PictureRect&, uint8_t*) { log.push_back("toggle backend"); };
    f.clear = [this] { log.push_back("clear"); };
    f.present = [this](const video::PresentRequest& r, uint8_t*) -> std::optional<std::string> {
      log.push_back("present " + std::to_string(r.page));
      return std::nullopt;
    };
    f.capture = [this] { log.push_back("capture"); };
    f.draw_notice = [this] { log.push_back("notice"); };
    return f;
  }

  // A key going down (or repeating) with the modifiers held at that moment.
  void press(SDL_Scancode s, uint16_t modifiers = KMOD_NONE, bool repeat = false) {
    events.keys.push_back({s, true, repeat, 0, modifiers});
  }
  void release(SDL_Scancode s, uint16_t modifiers = KMOD_NONE) { events.keys.push_back({s, false, false, 0, modifiers}); }
};

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quarn_frame_loop_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    task_.memory = allocate_console_memory();
    task_.cart_files = std::make_shared<CartFiles>();
    task_.user_directory = dir_ / "user";
    task_.iconic.off = true;
    task_.display.request_state = display::WindowRequestState::Settled;
    task_.display.memory_path = dir_ / "user" / "player_memory";
    task_.notice_renderer = nullptr;
    host_slots() = HostSlots{};
    host_slots().memory = task_.memory.get();
    host_slots().cart_files = task_.cart_files;
    qvn_host_attach(task_.memory.get());
    task_.last_time = shell_.now;
    game_.update = [this](float step) {
      shell_.log.push_back("update");
      EXPECT_FLOAT_EQ(step, 1.0f / 120.0f);
      if (on_update) on_update();
    };
    game_.draw = [this] {
      shell_.log.push_back("draw");
      if (on_draw) on_draw();
    };
  }
  void TearDown() override {
    host_slots() = HostSlots{};
    fs::remove_all(dir_);
  }

  // Runs one frame `dt` seconds after the previous one, then clears the frame's events and log.
  std::vector<std::string> frame(double dt = 1.0 / 60.0) {
    shell_.now += dt;
    shell_.log.clear();
    run_frame(task_, shell_.port(), game_);
    shell_.events = ShellEvents{};
    return shell_.log;
  }

  SystemBlock& sys() { return system_block(task_.memory.get()); }

  fs::path dir_;
  PlayerTask task_;
  FakeShell shell_;
  FrameGame game_;
  std::function<void()> on_update;
  std::function<void()> on_draw;
};

TEST_F(FrameLoop, StepsRunInOrderAndPagesAlternate) {
  using Log = std::vector<std::string>;
  // 60 Hz: two ticks, one draw, then the present of the page just drawn and the notice over it.
  EXPECT_EQ(frame(), (Log{"update", "update", "draw", "clear", "present 1", "notice"}));
  EXPECT_EQ(frame(), (Log{"update", "update", "draw", "clear", "present 0", "notice"}));
  // Less than a tick since the last frame: the loop sleeps out the rest of it, then runs one tick.
  EXPECT_EQ(frame(0.001), (Log{"sleep", "update", "draw", "clear", "present 1", "notice"}));
  // A stall: six ticks now, the four still owed in the next frame (which does not sleep), then normal pacing.
  Log stalled = frame(2.0);
  EXPECT_EQ(std::count(stalled.begin(), stalled.end(), "update"), 6);
  Log owed = frame(0.0);
  EXPECT_EQ(std::count(owed.begin(), owed.end(), "update"), 4);
  EXPECT_EQ(std::count(owed.begin(), owed.end(), "sleep"), 0);
  Log after = frame();
  EXPECT_EQ(std::count(after.begin(), after.end(), "update"), 2);
}

TEST_F(FrameLoop, HotKeysActOncePerPress) {
  int toggles = 0;
  for (int i = 0; i < 5; ++i) {
    // Held down, the window system repeats it.
    shell_.press(SDL_SCANCODE_N, KMOD_LCTRL | KMOD_LSHIFT, /*repeat=*/i > 0);
    std::vector<std::string> log = frame();
    toggles += static_cast<int>(std::count(log.begin(), log.end(), "toggle backend"));
  }
  EXPECT_EQ(toggles, 1);

  // Without Control or Super the same press does nothing.
  shell_.press(SDL_SCANCODE_N, KMOD_LSHIFT);
  std::vector<std::string> log = frame();
  EXPECT_EQ(std::count(log.begin(), log.end(), "toggle backend"), 0);

  // Super counts as command: Shift+Super+S cycles the scale once and shows a notice.
  shell_.press(SDL_SCANCODE_S, KMOD_RGUI | KMOD_RSHIFT);
  frame();
  EXPECT_FALSE(task_.notice.text.empty());
}

// A chord typed whole while one long frame ran (start-up, a stall) reaches the next frame with every key
// already up again: it counts by the modifiers its own press came with.
TEST_F(FrameLoop, AChordTypedWithinOneFrameCounts) {
  const struct {
    SDL_Scancode key;
    const char* effect;
  } chords[] = {{SDL_SCANCODE_N, "toggle backend"}, {SDL_SCANCODE_F, "fullscreen on"}};
  for (const auto& chord : chords) {
    SCOPED_TRACE(chord.effect);
    shell_.press(SDL_SCANCODE_LCTRL);
    shell_.press(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
    shell_.press(chord.key, KMOD_LCTRL | KMOD_LSHIFT);
    shell_.release(chord.key, KMOD_LCTRL | KMOD_LSHIFT);
    shell_.release(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
    shell_.release(SDL_SCANCODE_LCTRL);
    const std::vector<std::string> log = frame();
    EXPECT_EQ(std::count(log.begin(), log.end(), chord.effect), 1);
  }
  shell_.press(SDL_SCANCODE_LCTRL);
  shell_.press(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
  shell_.press(SDL_SCANCODE_S, KMOD_LCTRL | KMOD_LSHIFT);
  shell_.release(SDL_SCANCODE_S, KMOD_LCTRL | KMOD_LSHIFT);
  shell_.release(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
  shell_.release(SDL_SCANCODE_LCTRL);
  frame();
  EXPECT_FALSE(task_.notice.text.empty());

  // Shift let go before the letter went down: no chord, though it all came in one frame.
  shell_.press(SDL_SCANCODE_LCTRL);
  shell_.press(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
  shell_.release(SDL_SCANCODE_LSHIFT, KMOD_LCTRL | KMOD_LSHIFT);
  shell_.press(SDL_SCANCODE_N, KMOD_LCTRL);
  const std::vector<std::string> log = frame();
  EXPECT_EQ(std::count(log.begin(), log.end(), "toggle backend"), 0);
}

// Two presses of a toggle key read in one long frame (1.5 s stopped: a stall, a loaded machine) are two
// toggles, the second acting on what the first made: the host's chords and the game's own keys (F and V, as
// the game reads them once per tick) alike. The window ends as it began.
TEST_F(FrameLoop, TwoPressesOfEachToggleKeyInOneLongFrameBothAct) {
  on_update = [] {
    if (qvn_key_command_held()) return;  // the host's chords
    if (qvn_key_pressed(QVN_KEY_F)) qvn_sys_set_fullscreen(qvn_sys_is_fullscreen() ? 0 : 1);
    if (qvn_key_pressed(QVN_KEY_V)) qvn_sys_cycle_scale();
  };
  const uint16_t chord = KMOD_LCTRL | KMOD_LSHIFT;
  const struct {
    SDL_Scancode key;
    uint16_t modifiers;
    std::vector<std::string> effects;  // in order, from the long frame on
  } cases[] = {
      {SDL_SCANCODE_F, KMOD_NONE, {"fullscreen on", "fullscreen off"}},
      {SDL_SCANCODE_F, chord, {"fullscreen on", "fullscreen off"}},
      {SDL_SCANCODE_N, chord, {"toggle backend", "toggle backend"}},
      {SDL_SCANCODE_S, chord, {"Picture scale", "Picture scale"}},
      {SDL_SCANCODE_V, KMOD_NONE, {"Picture scale", "Picture scale"}},
  };
  frame();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(SDL_GetScancodeName(c.key)) + (c.modifiers != 0 ? " with Control and Shift" : ""));
    task_.display.memory_scale.reset();
    task_.notice.text.clear();
    const bool held_modifiers = c.modifiers != 0;
    if (held_modifiers) {
      shell_.press(SDL_SCANCODE_LCTRL);
      shell_.press(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
    }
    for (int i = 0; i < 2; ++i) {
      shell_.press(c.key, c.modifiers);
      shell_.release(c.key, c.modifiers);
    }
    if (held_modifiers) {
      shell_.release(SDL_SCANCODE_LSHIFT, KMOD_LCTRL);
      shell_.release(SDL_SCANCODE_LCTRL);
    }
    std::vector<std::string> effects;
    for (int i = 0; i < 6; ++i) {
      const std::string notice_before = task_.notice.text;
      for (const std::string& entry : frame(i == 0 ? 1.5 : 1.0 / 60.0)) {
        if (entry.starts_with("fullscreen") || entry == "toggle backend") effects.push_back(entry);
      }
      if (task_.notice.text != notice_before) effects.push_back("Picture scale");
    }
    EXPECT_EQ(effects, c.effects);
    EXPECT_FALSE(shell_.fullscreen);
    EXPECT_EQ(sys().fullscreen, 0u);
    if (c.effects.front() == "Picture scale") {
      EXPECT_EQ(display::effective_mode(task_.display), ScaleMode::stretch());  // two steps from Pixel Perfect
    }
  }
}

TEST_F(FrameLoop, NothingIsPresentedWhileTheFirstFitIsPending) {
  task_.display.request_state = display::WindowRequestState::Pending;
  host_slots().capture = true;
  std::vector<std::string> log = frame();
  EXPECT_EQ(std::count(log.begin(), log.end(), "draw"), 1);  // the game still runs and draws
  EXPECT_EQ(std::count(log.begin(), log.end(), "clear"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "present 1"), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "capture"), 0);
  EXPECT_EQ(task_.frames_presented, 0u);
  EXPECT_TRUE(host_slots().capture);  // the capture waits for a presented frame

  task_.display.request_state = display::WindowRequestState::Settled;
  log = frame();
  EXPECT_EQ(log, (std::vector<std::string>{"update", "update", "draw", "clear", "present 0", "capture", "notice"}));
  EXPECT_EQ(task_.frames_presented, 1u);
}

TEST_F(FrameLoop, AFullscreenSwitchReleasesHeldKeys) {
  const uint8_t a = QVN_KEY_A;
  shell_.events.keys.push_back({SDL_SCANCODE_A, true, false, 0});
  frame();
  ASSERT_TRUE(task_.keys.held[a]);

  shell_.press(SDL_SCANCODE_F, KMOD_RCTRL | KMOD_LSHIFT);
  std::vector<std::string> log = frame();
  EXPECT_NE(std::find(log.begin(), log.end(), "fullscreen on"), log.end());
  frame();
  EXPECT_FALSE(task_.keys.held[a]);  // still physically down, but released by the switch

  // No switch, no release.
  shell_.events.keys.push_back({SDL_SCANCODE_B, true, false, 0});
  frame();
  frame();
  EXPECT_TRUE(task_.keys.held[QVN_KEY_B]);
}

TEST_F(FrameLoop, QuitTakesEffectInTheNextFrame) {
  on_update = [] { qvn_sys_request_quit(); };
  std::vector<std::string> log = frame();
  // The frame that asked still draws and presents.
  EXPECT_EQ(log, (std::vector<std::string>{"update", "update", "draw", "clear", "present 1", "notice"}));
  EXPECT_EQ(task_.state, TaskState::NotStarted);
  on_update = nullptr;
  EXPECT_EQ(frame(), (std::vector<std::string>{"shut_down"}));
  EXPECT_EQ(task_.state, TaskState::Completed);

  // The close button likewise ends the loop before anything else runs.
  host_slots().quit = false;
  task_.state = TaskState::Running;
  shell_.close_button = true;
  EXPECT_EQ(frame(), (std::vector<std::string>{"shut_down"}));
}

TEST_F(FrameLoop, DroppedFilesCountOnlyWithImportRules) {
  const fs::path dropped = dir_ / "song.mod";
  std::ofstream(dropped) << "M.K.";
  sys().import_counter = 0xFFFFFFFFu;  // the count wraps

  shell_.events.dropped_files = {dropped.string()};
  frame();
  EXPECT_EQ(sys().import_counter, 0xFFFFFFFFu);  // no rules: the list is not taken
  EXPECT_FALSE(fs::exists(dir_ / "user" / "music" / "song.mod"));

  task_.project.import_rules = {{"mod", "music"}};
  shell_.events.dropped_files = {dropped.string(), (dir_ / "missing.mod").string()};
  frame();
  // The copy goes on beside the frame loop: the counter moves in the frame that finds it done.
  shell_.events.dropped_files.clear();
  EXPECT_TRUE(quarn::testing::eventually([this] {
    frame();
    return sys().import_counter != 0xFFFFFFFFu;
  }));
  EXPECT_EQ(sys().import_counter, 0u);
  EXPECT_TRUE(fs::exists(dir_ / "user" / "music" / "song.mod"));
}

TEST_F(FrameLoop, ManyFramesWriteNothingOutsideTheMemoryRegions) {
  // Every byte between the regions carries a pattern the frames must leave alone.
  uint8_t* memory = task_.memory.get();
  std::vector<bool> inside(QUARN_MEMORY_SIZE, false);
  for (const MemoryRegion& r : kMemoryRegions) std::fill_n(inside.begin() + r.offset, r.size, true);
  size_t gaps = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    if (!inside[i]) {
      memory[i] = static_cast<uint8_t>(0xA5 ^ i);
      ++gaps;
    }
  }

  ASSERT_GT(gaps, 0u);

  int n = 0;
  on_update = [&n] {
    ++n;
    qvn_sys_set_fullscreen(n % 200 == 0);
  };
  on_draw = [&n] {
    qvn_gfx_fill_rect(0, 0, 4000, 4000, static_cast<uint8_t>(n));
    qvn_gfx_line(-10, -10, 5000, 3000, 7);
  };
  sys().buffer_mode = 3;
  for (int i = 0; i < 600; ++i) {
    if (i % 7 == 0) shell_.events.keys.push_back({SDL_SCANCODE_SPACE, i % 14 == 0, false, 0});
    if (i % 5 == 0) shell_.events.text = {U'x', U'\r', U'\u00e9'};
    frame(i % 50 == 0 ? 0.5 : 1.0 / 144.0);
  }
  ASSERT_GT(n, 600);

  size_t changed = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    if (!inside[i] && memory[i] != static_cast<uint8_t>(0xA5 ^ i)) ++changed;
  }
  EXPECT_EQ(changed, 0u) << "of " << gaps << " bytes outside the regions";
}

}  // namespace
}  // namespace quarn

// The window fitting, fullscreen and scale requests, scale cycle and window-centre memory, run against a
// made-up desktop (window size and position, monitors) and a real player memory file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <deque>
#include <fstream>
#include <utility>

#include "display/display_state.h"
#include "display/window_conf.h"
#include "quarn/console_memory_block.h"

namespace quarn::display {
namespace {

namespace fs = std::filesystem;

// A window on a desktop of monitors. It takes a requested size at once unless told not to. Its window
// manager carries a fullscreen switch out `delay` frames after it was asked (frames pass with next_frame),
// in the order asked, and says so as X's PropertyNotify does; it can also switch on its own.
struct FakeDesktop {
  SizeF drawable{1280, 720};
  float scale = 1.0f;
  PointI position{320, 180};
  bool fullscreen = false;
  bool window_manager = true;  // carries a fullscreen switch out; without one, nobody does
  uint32_t delay = 0;
  bool takes_size = true;
  MonitorList monitors = std::vector<Monitor>{{"A", 0, 0, 1920, 1080, 1.0f, true}};
  std::vector<std::pair<uint32_t, uint32_t>> sizes_asked;
  std::vector<std::pair<int32_t, int32_t>> positions_asked;
  std::vector<bool> switches_asked;
  uint32_t frame = 0;
  std::deque<std::pair<uint32_t, bool>> switches_due;  // (frame, on)
  uint32_t state_changes = 0;
  SizeF windowed{1280, 720};

  // The window manager's own switch (its key or menu), or one it carries out.
  void manager_switch(bool on) {
    if (fullscreen == on) return;
    if (on) windowed = drawable;
    fullscreen = on;
    drawable = on ? SizeF{1920, 1080} : windowed;
    ++state_changes;
  }
  // The window manager ends: it lets the window go as it was before fullscreen, and what it had still to
  // carry out is never carried out.
  void manager_exit() {
    window_manager = false;
    switches_due.clear();
    if (fullscreen) drawable = windowed;
    fullscreen = false;
    ++state_changes;
  }
  // A window manager starts and takes the window up, fullscreen when the window's state asks for it.
  void manager_start(bool fullscreen_state) {
    window_manager = true;
    ++state_changes;
    if (fullscreen_state) manager_switch(true);
  }
  void next_frame() {
    ++frame;
    while (!switches_due.empty() && switches_due.front().first <= frame) {
      manager_switch(switches_due.front().second);
      switches_due.pop_front();
    }
  }

  WindowPort port() {
    return WindowPort{
        [this] { return drawable; },
        [this] { return scale; },
        [this] { return position; },
        [this](uint32_t w, uint32_t h) {
          sizes_asked.emplace_back(w, h);
          if (takes_size) drawable = {static_cast<float>(w), static_cast<float>(h)};
        },
        [this](int32_t x, int32_t y) {
          positions_asked.emplace_back(x, y);
          position = {x, y};
        },
        [this](bool on) {
          switches_asked.push_back(on);
          if (!window_manager) return;
          if (delay == 0 && switches_due.empty()) {
            manager_switch(on);
          } else {
            switches_due.emplace_back(frame + delay, on);
          }
        },
        [this] { return monitors; },
        [this] { return std::optional<bool>(fullscreen); },
        [this] { return window_manager; },
        [this] { return std::exchange(state_changes, 0u); },
    };
  }
};

class DisplayStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quarn_display_state_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    picture(320, 273);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void picture(uint32_t w, uint32_t h) {
    system_block(memory_).width = w;
    system_block(memory_).height = h;
  }
  DisplayState state(PlayerMemory memory = {}, std::optional<ScaleMode> project = ScaleMode::fixed(3),
                     std::optional<ScaleMode> command_line = std::nullopt) {
    return make_display_state(memory_path(), std::move(memory), project, command_line);
  }
  fs::path memory_path() const { return dir_ / kPlayerMemoryFile; }
  PlayerMemory saved() const { return load_player_memory(memory_path()); }

  fs::path dir_;
  ConsoleMemoryBlock block_ = allocate_console_memory();
  uint8_t* memory_ = block_.get();
  FakeDesktop desktop_;
  WindowPort port_ = desktop_.port();
};

TEST_F(DisplayStateTest, FirstFittingCentresThreeTimesThePictureAndRemembersTheLaunchSize) {
  DisplayState s = state();
  apply_display_state(s, memory_, port_);
  EXPECT_THAT(desktop_.sizes_asked, ::testing::ElementsAre(std::pair{960u, 819u}));
  EXPECT_THAT(desktop_.positions_asked, ::testing::ElementsAre(std::pair{480, 130}));
  EXPECT_EQ(s.request_state, WindowRequestState::Settled);
  EXPECT_EQ(s.memory.launch_window, (std::pair{960u, 819u}));
  EXPECT_EQ(saved().launch_window, (std::pair{960u, 819u}));

  // Nothing changed: no second fitting.
  apply_display_state(s, memory_, port_);
  EXPECT_EQ(desktop_.sizes_asked.size(), 1u);
}

TEST_F(DisplayStateTest, ASmallerMonitorGetsTwoTimes) {
  desktop_.monitors = std::vector<Monitor>{{"A", 0, 0, 1280, 800, 1.0f, true}};
  desktop_.position = {100, 40};
  EXPECT_EQ(usable_display_size(port_, {}).w, 1241.0f);
  EXPECT_EQ(usable_display_size(port_, {}).h, 776.0f);
  DisplayState s = state();
  apply_display_state(s, memory_, port_);
  EXPECT_THAT(desktop_.sizes_asked, ::testing::ElementsAre(std::pair{640u, 546u}));
  EXPECT_THAT(desktop_.positions_asked, ::testing::ElementsAre(std::pair{320, 127}));
  EXPECT_EQ(saved().launch_window, (std::pair{640u, 546u}));
}

TEST_F(DisplayStateTest, AWindowThatIgnoresTheSizeSettlesAfterThreeFramesWithoutPresenting) {
  desktop_.takes_size = false;
  DisplayState s = state();
  apply_display_state(s, memory_, port_);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(s.request_state, WindowRequestState::Pending) << frame;
    // The shrink notice waits while the first fitting is pending.
    EXPECT_EQ(shrink_notice(s, PictureRect{LayoutKind::ShrunkToFit}), std::nullopt);
    apply_display_state(s, memory_, port_);
  }
  EXPECT_EQ(s.request_state, WindowRequestState::Settled);
  EXPECT_EQ(saved().launch_window, (std::pair{960u, 819u}));
}

TEST_F(DisplayStateTest, TheFirstFittingRestoresTheRememberedCentre) {
  DisplayState s = state({std::nullopt, std::pair{960u, 819u}, std::pair{1000, 600}});
  desktop_.drawable = {960, 819};  // already the right size: the centre alone moves it
  apply_display_state(s, memory_, port_);
  EXPECT_THAT(desktop_.sizes_asked, ::testing::ElementsAre(std::pair{960u, 819u}));
  EXPECT_THAT(desktop_.positions_asked, ::testing::ElementsAre(std::pair{520, 190}));

  // A centre on a monitor that is gone: centred on the monitor under the window instead.
  FakeDesktop other;
  WindowPort port = other.port();
  DisplayState t = state({std::nullopt, std::nullopt, std::pair{5000, 600}});
  apply_display_state(t, memory_, port);
  EXPECT_THAT(other.positions_asked, ::testing::ElementsAre(std::pair{480, 130}));

  // A centre near an edge is pulled back onto the monitor.
  FakeDesktop edge;
  port = edge.port();
  DisplayState u = state({std::nullopt, std::nullopt, std::pair{1900, 10}});
  apply_display_state(u, memory_, port);
  EXPECT_THAT(edge.positions_asked, ::testing::ElementsAre(std::pair{960, 0}));
}

// Desktop coordinates below 0 are real places: a window partly off the left or top edge, a monitor left of
// the primary one. The centre is remembered and restored there, not at 0.
TEST_F(DisplayStateTest, NegativePositionsAreKept) {
  DisplayState s = state({std::nullopt, std::nullopt, std::pair{1, 2}});
  s.request_state = WindowRequestState::Settled;
  desktop_.position = {-100, -40};
  desktop_.drawable = {960, 818};
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(saved().window_centre, (std::pair{380, 369}));

  FakeDesktop left;
  left.monitors = std::vector<Monitor>{{"A", 0, 0, 1920, 1080, 1.0f, true}, {"L", -1920, -200, 1920, 1080, 1.0f, false}};
  left.drawable = {960, 819};
  WindowPort port = left.port();
  DisplayState t = state({std::nullopt, std::pair{960u, 819u}, std::pair{-960, 300}});
  apply_display_state(t, memory_, port);
  EXPECT_THAT(left.positions_asked, ::testing::ElementsAre(std::pair{-1440, -109}));
}

TEST_F(DisplayStateTest, LaterFittingsKeepTheCentreOnTheWindowsMonitor) {
  desktop_.monitors = std::vector<Monitor>{{"A", 0, 0, 1920, 1080, 1.0f, true}, {"B", 1920, 0, 1280, 800, 1.0f, false}};
  DisplayState s = state();
  apply_display_state(s, memory_, port_);
  // Moved to the second monitor, then the cartridge asks for 2x.
  desktop_.position = {2000, 100};
  HostSlots slots;
  slots.scale_request = 2;
  apply_cart_display_requests(memory_, s, port_, slots);
  apply_display_state(s, memory_, port_);
  EXPECT_EQ(desktop_.sizes_asked.back(), (std::pair{640u, 546u}));
  EXPECT_EQ(desktop_.positions_asked.back(), (std::pair{2000 + 160, 100 + 136}));
  // The launch size is remembered from the first fitting only.
  EXPECT_EQ(saved().launch_window, (std::pair{960u, 819u}));
}

TEST_F(DisplayStateTest, CartridgeRequests) {
  DisplayState s = state();
  HostSlots slots;
  struct Case {
    int32_t request;
    std::optional<ScaleMode> expected;
  };
  for (const Case& c : {Case{300, ScaleMode::fixed(255)}, Case{-1, ScaleMode::fixed(255)}, Case{0, std::nullopt},
                        Case{2, ScaleMode::fixed(2)}, Case{-7, std::nullopt}}) {
    slots.scale_request = c.request;
    EXPECT_FALSE(apply_cart_display_requests(memory_, s, port_, slots));
    EXPECT_EQ(s.cart_scale, c.expected) << c.request;
    EXPECT_EQ(slots.scale_request, -1);
  }

  slots.fullscreen_request = 5;
  EXPECT_TRUE(apply_cart_display_requests(memory_, s, port_, slots));
  EXPECT_TRUE(desktop_.fullscreen);
  EXPECT_EQ(system_block(memory_).fullscreen, 1u);
  EXPECT_EQ(slots.fullscreen_request, -1);
  slots.fullscreen_request = 0;
  EXPECT_TRUE(apply_cart_display_requests(memory_, s, port_, slots));
  EXPECT_FALSE(desktop_.fullscreen);
  EXPECT_EQ(system_block(memory_).fullscreen, 0u);
}

TEST_F(DisplayStateTest, FullscreenWaitsForTheWindowThenSkipsTheFitting) {
  DisplayState s = state();
  desktop_.delay = 10;
  set_fullscreen(s, memory_, port_, true);
  // The game is told what was asked at once; the fitting waits while the window keeps its size.
  for (int frame = 0; frame < 10; ++frame) {
    apply_display_state(s, memory_, port_);
    desktop_.next_frame();
    ASSERT_EQ(s.request_state, WindowRequestState::Unfitted) << frame;
    ASSERT_EQ(system_block(memory_).fullscreen, 1u) << frame;
  }
  apply_display_state(s, memory_, port_);
  EXPECT_FALSE(s.settle_active);
  EXPECT_FALSE(s.switch_pending);
  EXPECT_EQ(system_block(memory_).fullscreen, 1u);
  EXPECT_EQ(s.request_state, WindowRequestState::Settled);
  EXPECT_TRUE(desktop_.sizes_asked.empty());

  // The fitting skipped in fullscreen runs on leaving it, keeping the window's centre; being no first
  // fitting, it remembers no launch size.
  desktop_.delay = 0;
  desktop_.windowed = {1000, 700};
  set_fullscreen(s, memory_, port_, false);
  // Left at once: the window keeps the size it took for 30 frames before it is fitted.
  for (int frame = 0; frame <= 30; ++frame) apply_display_state(s, memory_, port_);
  EXPECT_THAT(desktop_.sizes_asked, ::testing::ElementsAre(std::pair{960u, 819u}));
  EXPECT_EQ(s.request_state, WindowRequestState::Settled);
  EXPECT_FALSE(saved().launch_window.has_value());
}

// With no window manager that carries fullscreen out, nothing is asked of the window: the game is never told
// it is fullscreen, the window is fitted as the windowed one it is, and its place is remembered at quit.
TEST_F(DisplayStateTest, FullscreenThatNobodyCarriesOutLeavesTheGameWindowed) {
  desktop_.window_manager = false;
  DisplayState s = state();
  s.request_state = WindowRequestState::Settled;
  s.last_applied_mode = ScaleMode::fixed(3);
  s.last_applied_picture = {320, 273};
  set_fullscreen(s, memory_, port_, true);
  EXPECT_EQ(system_block(memory_).fullscreen, 0u);
  EXPECT_FALSE(s.settle_active);
  EXPECT_TRUE(desktop_.switches_asked.empty());
  desktop_.position = {700, 50};
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(saved().window_centre, (std::pair{700 + 640, 50 + 360}));
}

// Frames of the player with the window manager beside it: F pressed in the frames listed (the game's key
// and the host's chord both ask for the opposite of what the system block says).
void run_frames(DisplayState& s, uint8_t* memory, const WindowPort& port, FakeDesktop& desktop,
                const std::vector<uint32_t>& presses, uint32_t frames) {
  HostSlots slots;
  for (uint32_t frame = 0; frame < frames; ++frame) {
    if (std::find(presses.begin(), presses.end(), frame) != presses.end()) {
      slots.fullscreen_request = system_block(memory).fullscreen != 0 ? 0 : 1;
    }
    apply_cart_display_requests(memory, s, port, slots);
    apply_display_state(s, memory, port);
    desktop.next_frame();
  }
}

// F pressed once or twice, at any spacing, with a window manager prompt or late to carry the switches out:
// the window ends as the user asked, the game is told so, and the player asked for no switch of its own.
TEST_F(DisplayStateTest, FullscreenPressesEndAsTheUserAskedWhateverTheWindowManagersPace) {
  struct Case {
    std::vector<uint32_t> presses;
    uint32_t delay;
  };
  for (const Case& c : {Case{{0, 1}, 0}, Case{{0, 1}, 5}, Case{{0, 1}, 45}, Case{{0, 30}, 0}, Case{{0, 30}, 45},
                        Case{{0, 120}, 0}, Case{{0, 120}, 45}, Case{{0, 120}, 200}, Case{{0}, 45},
                        Case{{0}, 200}}) {
    desktop_ = FakeDesktop{};
    desktop_.delay = c.delay;
    system_block(memory_).fullscreen = 0;
    DisplayState s = state();
    s.request_state = WindowRequestState::Settled;
    run_frames(s, memory_, port_, desktop_, c.presses, 600);
    const bool asked = c.presses.size() % 2 == 1;
    const std::string what = "presses " + std::to_string(c.presses.back()) + " apart, delay " +
                             std::to_string(c.delay);
    EXPECT_EQ(desktop_.fullscreen, asked) << what;
    EXPECT_EQ(system_block(memory_).fullscreen, asked ? 1u : 0u) << what;
    EXPECT_FALSE(s.switch_pending) << what;
    EXPECT_EQ(desktop_.switches_asked.size(), c.presses.size()) << what;
  }
}

// A switch the window manager makes on its own (its key or menu) is what the game is told, so the next F
// undoes it; a window it made windowed is remembered where it was moved.
TEST_F(DisplayStateTest, TheWindowManagersOwnSwitchIsFollowed) {
  DisplayState s = state();
  s.request_state = WindowRequestState::Settled;
  s.last_applied_mode = ScaleMode::fixed(3);
  s.last_applied_picture = {320, 273};
  desktop_.delay = 3;
  desktop_.manager_switch(true);
  run_frames(s, memory_, port_, desktop_, {}, 2);
  EXPECT_EQ(system_block(memory_).fullscreen, 1u);
  run_frames(s, memory_, port_, desktop_, {0}, 60);
  EXPECT_FALSE(desktop_.fullscreen);
  EXPECT_EQ(system_block(memory_).fullscreen, 0u);

  run_frames(s, memory_, port_, desktop_, {0}, 60);
  ASSERT_TRUE(desktop_.fullscreen);
  desktop_.manager_switch(false);
  run_frames(s, memory_, port_, desktop_, {}, 40);
  EXPECT_EQ(system_block(memory_).fullscreen, 0u);
  desktop_.position = {700, 50};
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(saved().window_centre, (std::pair{700 + 640, 50 + 360}));
  run_frames(s, memory_, port_, desktop_, {0}, 60);
  EXPECT_TRUE(desktop_.fullscreen);

  // A switch carried out late and at once undone by the window manager, both before the player looks
  // again: the player follows the window, and the next F acts on what it is.
  run_frames(s, memory_, port_, desktop_, {0}, 3);  // F asks to leave; carried out as the third frame ends
  ASSERT_FALSE(desktop_.fullscreen);
  desktop_.manager_switch(true);
  run_frames(s, memory_, port_, desktop_, {}, 2);
  EXPECT_EQ(system_block(memory_).fullscreen, 1u);
  run_frames(s, memory_, port_, desktop_, {0}, 60);
  EXPECT_FALSE(desktop_.fullscreen);
  EXPECT_EQ(desktop_.switches_asked, (std::vector<bool>{false, true, true, false, false}));
}

// The window manager that made the window fullscreen ends (or is replaced): the game is told what the window
// now is, also when a switch was still on its way, and the next F acts on that.
TEST_F(DisplayStateTest, FullscreenFollowsTheWindowWhenTheWindowManagerGoesOrComes) {
  for (const uint32_t delay : {0u, 5u}) {
    SCOPED_TRACE(delay);
    desktop_ = FakeDesktop{};
    desktop_.delay = delay;
    system_block(memory_).fullscreen = 0;
    DisplayState s = state();
    s.request_state = WindowRequestState::Settled;
    run_frames(s, memory_, port_, desktop_, {0}, 2);
    EXPECT_EQ(system_block(memory_).fullscreen, 1u);  // what was asked, carried out or on its way
    desktop_.manager_exit();
    run_frames(s, memory_, port_, desktop_, {}, 1);
    EXPECT_EQ(system_block(memory_).fullscreen, 0u);
    EXPECT_FALSE(s.switch_pending);
    // A window manager that takes the window up fullscreen again.
    desktop_.manager_start(true);
    run_frames(s, memory_, port_, desktop_, {}, 1);
    EXPECT_EQ(system_block(memory_).fullscreen, 1u);
    run_frames(s, memory_, port_, desktop_, {0}, 60);
    EXPECT_FALSE(desktop_.fullscreen);
    EXPECT_EQ(system_block(memory_).fullscreen, 0u);
    EXPECT_EQ(desktop_.switches_asked, (std::vector<bool>{true, false}));
  }
}

// A failed save of the player memory names the setting that was being remembered.
TEST_F(DisplayStateTest, AFailedSaveNamesTheSettingThatWasNotRemembered) {
  DisplayState s = make_display_state(dir_ / "gone" / kPlayerMemoryFile, {}, ScaleMode::fixed(3), std::nullopt);
  const auto line = [&](const char* what) {
    return "[QVN] The " + std::string(what) + " could not be remembered in " + (dir_ / "gone" / kPlayerMemoryFile).string() +
           ": No such file or directory (os error 2)\n";
  };
  ::testing::internal::CaptureStderr();
  apply_display_state(s, memory_, port_);  // the first fitting remembers the launch size
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("window size"));
  ::testing::internal::CaptureStderr();
  cycle_scale(s, memory_, port_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("picture scale"));
  ::testing::internal::CaptureStderr();
  desktop_.position = {10, 10};
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line("window position"));
}

TEST_F(DisplayStateTest, TheCycleStepsThroughEveryModeUpToWhatFits) {
  DisplayState s = state({}, std::nullopt, ScaleMode::stretch());
  s.cart_scale = ScaleMode::pixel_perfect();
  apply_display_state(s, memory_, port_);  // PixelPerfect: one times the picture
  ASSERT_EQ(desktop_.drawable.w, 320.0f);
  desktop_.drawable = {1280, 720};  // the user made it larger

  const std::string times = "\xC3\x97";
  const std::vector<std::pair<ScaleMode, std::string>> expected = {
      {ScaleMode::aspect_fit(), "Picture scale: Aspect Fit"},
      {ScaleMode::stretch(), "Picture scale: Stretch to Fill"},
      {ScaleMode::fixed(1), "Picture scale: Fixed 1" + times},
      {ScaleMode::fixed(2), "Picture scale: Fixed 2" + times},
      {ScaleMode::fixed(3), "Picture scale: Fixed 3" + times},
      {ScaleMode::pixel_perfect(), "Picture scale: Pixel Perfect 3" + times},  // in the 3x window
      {ScaleMode::aspect_fit(), "Picture scale: Aspect Fit"},
  };
  for (const auto& [mode, text] : expected) {
    const size_t asked = desktop_.sizes_asked.size();
    EXPECT_EQ(cycle_scale(s, memory_, port_), text);
    EXPECT_EQ(effective_mode(s), mode);
    EXPECT_EQ(saved().scale_mode, mode);
    // The cycle clears the command line's and the cartridge's choice for the rest of the run.
    EXPECT_FALSE(s.command_line_scale || s.cart_scale);
    apply_display_state(s, memory_, port_);
    if (mode.kind == ScaleKind::Fixed) {
      const auto n = uint32_t{mode.factor};
      EXPECT_EQ(desktop_.sizes_asked.back(), (std::pair{320 * n, 273 * n}));
    } else {
      EXPECT_EQ(desktop_.sizes_asked.size(), asked) << "other modes keep the window";
    }
  }
}

TEST_F(DisplayStateTest, TheCycleInFullscreenCountsTheScreen) {
  DisplayState s = state({}, ScaleMode::fixed(3));
  system_block(memory_).fullscreen = 1;
  desktop_.drawable = {1920, 1080};
  EXPECT_EQ(cycle_scale(s, memory_, port_), "Picture scale: Pixel Perfect 3\xC3\x97");
  s.memory_scale = ScaleMode::fixed(2);
  EXPECT_EQ(cycle_scale(s, memory_, port_), "Picture scale: Fixed 3\xC3\x97");
  // A window too small even for one times: the notice says so and the shrink flag is set.
  desktop_.drawable = {300, 200};
  s.memory_scale = ScaleMode::stretch();
  EXPECT_EQ(cycle_scale(s, memory_, port_), "Picture scale: Fixed 1\xC3\x97, shrunk to fit, no longer pixel perfect");
  EXPECT_TRUE(s.was_shrunk);
}

TEST_F(DisplayStateTest, ShrinkNoticeOnlyWhenThePictureBecomesShrunk) {
  DisplayState s = state();
  s.request_state = WindowRequestState::Settled;
  const PictureRect shrunk{LayoutKind::ShrunkToFit};
  EXPECT_EQ(shrink_notice(s, shrunk), "Picture scale: Fixed 3\xC3\x97, shrunk to fit, no longer pixel perfect");
  EXPECT_EQ(shrink_notice(s, shrunk), std::nullopt);
  EXPECT_EQ(shrink_notice(s, PictureRect{LayoutKind::WholeMultiple, 1}), std::nullopt);
  EXPECT_TRUE(shrink_notice(s, shrunk).has_value());
}

TEST_F(DisplayStateTest, TheCentreIsRememberedOnlyWhenWindowedAndSettled) {
  DisplayState s = state({std::nullopt, std::nullopt, std::pair{1, 2}});
  desktop_.position = {100, 50};
  desktop_.drawable = {961, 819};
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(saved().window_centre, (std::pair{581, 460}));  // 580.5 and 459.5 round away from zero

  // Quitting in fullscreen, or while a fullscreen switch settles, keeps the old centre.
  fs::remove(memory_path());
  desktop_.position = {700, 50};
  desktop_.delay = 5;
  set_fullscreen(s, memory_, port_, true);
  remember_window_centre(s, memory_, port_);
  for (int frame = 0; frame < 10; ++frame) desktop_.next_frame();
  follow_window_changes(s, memory_, port_);
  set_fullscreen(s, memory_, port_, false);
  remember_window_centre(s, memory_, port_);
  EXPECT_EQ(s.memory.window_centre, (std::pair{581, 460}));
  EXPECT_FALSE(fs::exists(memory_path()));

  // An unmoved window saves nothing.
  for (int frame = 0; frame < 10; ++frame) desktop_.next_frame();
  follow_window_changes(s, memory_, port_);
  s.settle_active = false;
  desktop_.position = {100, 50};
  remember_window_centre(s, memory_, port_);
  EXPECT_FALSE(fs::exists(memory_path()));
}

TEST(WindowConf, FirstSizeFromMemoryOrThePrimaryDisplay) {
  struct Case {
    std::optional<Monitor> primary;
    PlayerMemory memory;
    uint32_t w, h;
  };
  const Case cases[] = {
      {Monitor{"A", 0, 0, 1920, 1080, 1.0f, true}, {}, 1280, 720},
      {Monitor{"A", 0, 0, 1920, 1080, 1.0f, true}, {std::nullopt, std::pair{960u, 819u}, std::nullopt}, 960, 819},
      {std::nullopt, {}, 1280, 720},
      {Monitor{"A", 0, 0, 1000, 600, 1.0f, true}, {}, 970, 545},   // 97% does not hold 1280 x 720
      {Monitor{"A", 0, 0, 3840, 2160, 2.0f, true}, {}, 2560, 1440},  // twice the device pixels
      {Monitor{"A", 0, 0, 1, 0, 1.0f, true}, {}, 1, 1},
  };
  for (const Case& c : cases) {
    const WindowConf conf = window_conf_for(c.primary, c.memory);
    EXPECT_EQ(conf.width, c.w);
    EXPECT_EQ(conf.height, c.h);
    EXPECT_EQ(conf.title, "Sorvan Zorbix 1.0.0 Restoration, Preservation and Enhanced Editions");
    EXPECT_EQ(conf.class_name, "szorbix");
    EXPECT_TRUE(conf.resizable && conf.high_dpi);
  }
}

TEST(Monitors, PrimaryAndTheMonitorUnderAPoint) {
  const MonitorList two = std::vector<Monitor>{{"A", 0, 0, 1920, 1080, 1.0f, false}, {"B", -1280, 0, 1280, 800, 1.0f, false}};
  EXPECT_EQ(primary_display(two)->name, "A");  // none flagged: the first
  std::vector<Monitor> flagged = *two;
  flagged[1].primary = true;
  EXPECT_EQ(primary_display(flagged)->name, "B");
  EXPECT_FALSE(primary_display(std::nullopt));
  EXPECT_FALSE(primary_display(std::vector<Monitor>{}));
  EXPECT_EQ(monitor_at(two, -1, 799)->name, "B");
  EXPECT_FALSE(monitor_at(two, -1, 800));
  EXPECT_EQ(monitor_at(two, 1919, 0)->name, "A");
  EXPECT_FALSE(monitor_at(two, 1920, 0));
}

}  // namespace
}  // namespace quarn::display

// The desktop probes against a real X server (Xvfb, one screen of whatever size): RandR monitors and the
// WM_STATE minimised probe on a real SDL window, plus the probe's pacing with a scripted answer.
// gtest first: the X11 headers define None as a macro.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "display/iconic_probe.h"
#include "display/monitors.h"
#include "display/window_icons.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

// SDL's D-Bus use leaves one allocation of the system library behind at exit; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quarn::display {
namespace {

TEST(IconicProbe, AsksAtMostFourTimesASecondAndReportsOnlyChanges) {
  std::optional<bool> answer;
  int asked = 0;
  const IconicQuery query = [&] {
    ++asked;
    return answer;
  };
  IconicProbe probe;
  struct Step {
    double now;
    std::optional<bool> answer;
    uint8_t result;
    int asked;
  };
  const Step steps[] = {
      {10.0, std::nullopt, kIconicUnchanged, 1},  // unknown counts as not minimised
      {10.1, true, kIconicUnchanged, 1},           // too soon
      {10.25, true, kIconicMinimised, 2},
      {10.5, true, kIconicUnchanged, 3},
      {10.75, false, kIconicRestored, 4},
      {11.0, true, kIconicMinimised, 5},
      {11.25, std::nullopt, kIconicRestored, 6},  // lost the window: the flag is cleared once
      {11.5, std::nullopt, kIconicUnchanged, 7},
  };
  for (const Step& s : steps) {
    answer = s.answer;
    EXPECT_EQ(probe_window_iconic(probe, s.now, query), s.result) << s.now;
    EXPECT_EQ(asked, s.asked) << s.now;
  }
  IconicProbe off;
  off.off = true;
  EXPECT_EQ(probe_window_iconic(off, 100.0, query), kIconicUnchanged);
  EXPECT_EQ(asked, 7);
}

class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Video stays up for the whole process: shutting it down between tests would hide the owner of the
    // desktop libraries' lifetime allocations from the leak checker.
    static const bool initialised = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    ASSERT_TRUE(initialised) << SDL_GetError();
    shell_.window = SDL_CreateWindow("probe test", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(shell_.window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(shell_.window, &info));
    display_ = info.info.x11.display;
    window_ = info.info.x11.window;
  }
  void TearDown() override {
    if (shell_.window != nullptr) SDL_DestroyWindow(shell_.window);
  }
  // What a window manager writes: the state and no icon window.
  void set_wm_state(long state) {
    const Atom atom = XInternAtom(display_, "WM_STATE", False);
    const long data[2] = {state, 0};
    XChangeProperty(display_, window_, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(data),
                    2);
    XSync(display_, False);
  }

  WindowShell shell_;
  Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(X11Window, ReadsTheWindowManagersState) {
  // Make sure the atom exists before the query is made, as it does under any window manager.
  XInternAtom(display_, "WM_STATE", False);
  const IconicQuery query = x11_iconic_query(shell_);
  EXPECT_EQ(query(), std::nullopt);  // no WM_STATE on the window yet
  set_wm_state(3);
  EXPECT_EQ(query(), true);
  set_wm_state(1);
  EXPECT_EQ(query(), false);

  IconicProbe probe;
  set_wm_state(3);
  EXPECT_EQ(probe_window_iconic(probe, 0.0, query), kIconicMinimised);
  set_wm_state(1);
  EXPECT_EQ(probe_window_iconic(probe, 0.25, query), kIconicRestored);
}

TEST_F(X11Window, AShellWithoutAnX11WindowAnswersNothing) {
  WindowShell none;
  EXPECT_EQ(x11_iconic_query(none)(), std::nullopt);
}

TEST_F(X11Window, CarriesTheThreeIcons) {
  set_window_icons(shell_);
  XSync(display_, False);
  const Atom atom = XInternAtom(display_, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, window_, atom, 0, 1 << 20, False, AnyPropertyType, &type, &format, &items,
                               &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  const auto* values = reinterpret_cast<const unsigned long*>(static_cast<void*>(data));
  std::vector<unsigned long> sizes;
  unsigned long at = 0;
  while (at + 2 <= items) {
    sizes.push_back(values[at]);
    EXPECT_EQ(values[at], values[at + 1]);
    at += 2 + values[at] * values[at + 1];
  }
  EXPECT_EQ(at, items);
  EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 64}));
  // The 64-pixel icon: transparent corners, the opaque hull colour in the middle.
  const unsigned long* big = values + (2 + 16 * 16) + (2 + 32 * 32) + 2;
  // Xlib hands 32-bit items back sign-extended in longs.
  EXPECT_EQ((big[0] & 0xFFFFFFFFu) >> 24, 0u);
  EXPECT_EQ(big[32 * 64 + 32] & 0xFFFFFFFFu, 0xFF4FD6BEu);
  XFree(data);
}

TEST(X11Monitors, TheServersScreenIsTheOneMonitor) {
  // Open throughout: an X server whose last client leaves starts afresh, refusing connections for a moment.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const MonitorList monitors = x11_monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_FALSE(monitors->empty());
  const std::optional<Monitor> primary = primary_display(monitors);
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->x, 0);
  EXPECT_EQ(primary->y, 0);
  // The size the X server gives its screen.
  EXPECT_EQ(primary->w, static_cast<uint32_t>(DisplayWidth(display, DefaultScreen(display))));
  EXPECT_EQ(primary->h, static_cast<uint32_t>(DisplayHeight(display, DefaultScreen(display))));
  XCloseDisplay(display);
  EXPECT_EQ(primary->scale_factor, 1.0f);
}

}  // namespace
}  // namespace quarn::display

// The window logic on the player's real window shell (SDL on Xvfb, one screen of whatever size, no window
// manager): the configuration opens the window, the first fitting sizes and centres it, and the player
// memory in the user directory remembers the launch size and the centre.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "display/display_state.h"
#include "display/window_conf.h"
#include "quarn/console_memory_block.h"
#include "quarn/picture_scale.h"
#include "user_dir.h"
#include "video/gl_api.h"
#include "video/present_request.h"
#include "video/video_backend.h"
#include "video_test_support.h"
#include "window_shell.h"
#include "window_shell_test_support.h"

// After the test framework, whose names the X headers' macros would clash with.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
// Xlib's internal header defines these as macros.
#undef min
#undef max

#include "display/vanished_window.h"

// SDL's D-Bus use leaves one allocation of the system library behind at exit; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quarn::display {
namespace {

namespace fs = std::filesystem;

// A new, empty home folder for the player's user directory; empty when it cannot be made.
fs::path fresh_home() {
  char pattern[] = "/tmp/quarn_display_window_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  setenv("HOME", pattern, 1);
  unsetenv("APPDATA");
  return pattern;
}

// How long a test waits for the X server: only a hang takes this long, however busy the machine is.
constexpr Uint64 kHangMs = 5 * 60 * 1000;

// Polls the window's events, a frame at a time, until `done` holds; false only after kHangMs.
template <typename Done>
bool poll_until(WindowShell& shell, Done done) {
  const Uint64 give_up = SDL_GetTicks64() + kHangMs;
  while (!done()) {
    if (SDL_GetTicks64() > give_up) return false;
    SDL_Delay(10);
    poll_window_events(shell);
  }
  return true;
}

// Takes every event the server has made for the requests sent so far, and for those sent in answer to
// them: round trips with the server until one brings no event.
void settle(WindowShell& shell) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(shell.window, &info) && info.subsystem == SDL_SYSWM_X11) {
    for (int round = 0; round < 100; ++round) {
      XSync(info.info.x11.display, False);
      if (XPending(info.info.x11.display) == 0) break;
      poll_window_events(shell);
    }
  }
  poll_window_events(shell);
}

TEST(DisplayWindow, OpensFitsAndRemembers) {
  const fs::path home = fresh_home();
  ASSERT_FALSE(home.empty());
  const fs::path memory_path = user_data_dir() / kPlayerMemoryFile;

  // The launch size: 1280 x 720, made smaller to fit 97 % of a smaller screen. The connection stays open:
  // an X server whose last client leaves starts afresh, refusing connections for a moment.
  const std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(x, nullptr);
  const SDL_Rect screen{0, 0, DisplayWidth(x.get(), DefaultScreen(x.get())),
                        DisplayHeight(x.get(), DefaultScreen(x.get()))};
  const double room = std::min({1.0, screen.w * 97 / 100 / 1280.0, screen.h * 97 / 100 / 720.0});
  const WindowConf conf = window_conf();
  EXPECT_EQ(conf.width, static_cast<uint32_t>(1280 * room));
  EXPECT_EQ(conf.height, static_cast<uint32_t>(720 * room));
  WindowShell shell;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, conf), std::nullopt);
  const WindowPort port = shell_window_port(shell);

  // A picture an eighth of the screen's size (even, so that halves are whole) fits three times over.
  const uint32_t pw = 2 * uint32_t(screen.w / 16), ph = 2 * uint32_t(screen.h / 16);
  ASSERT_GT(pw * ph, 0u) << screen.w << " x " << screen.h;
  const uint32_t ww = 3 * pw, wh = 3 * ph;
  ConsoleMemoryBlock block = allocate_console_memory();
  system_block(block.get()).width = pw;
  system_block(block.get()).height = ph;
  DisplayState state = make_display_state(memory_path, load_player_memory(memory_path), ScaleMode::fixed(3), std::nullopt);
  poll_until(shell, [&] {
    apply_display_state(state, block.get(), port);
    return state.request_state == WindowRequestState::Settled;
  });
  EXPECT_EQ(state.request_state, WindowRequestState::Settled);
  // The open window leaves the desktop's screen saver alone.
  EXPECT_EQ(SDL_IsScreenSaverEnabled(), SDL_TRUE);
  const SizeF size = drawable_size(shell);
  EXPECT_EQ(size.w, float(ww));
  EXPECT_EQ(size.h, float(wh));
  EXPECT_EQ(window_position(shell).x, screen.x + (screen.w - int(ww)) / 2);
  EXPECT_EQ(window_position(shell).y, screen.y + (screen.h - int(wh)) / 2);
  EXPECT_EQ(load_player_memory(memory_path).launch_window, (std::pair{ww, wh}));

  remember_window_centre(state, block.get(), port);
  EXPECT_EQ(load_player_memory(memory_path).window_centre,
            (std::pair{window_position(shell).x + int(ww / 2), window_position(shell).y + int(wh / 2)}));

  // Dragged partly off the left and top edges: the position reads back as it is.
  set_window_position(shell, -100, -40);
  poll_until(shell, [&] { return window_position(shell).x == -100 && window_position(shell).y == -40; });
  EXPECT_EQ(window_position(shell).x, -100);
  EXPECT_EQ(window_position(shell).y, -40);
  remember_window_centre(state, block.get(), port);
  EXPECT_EQ(load_player_memory(memory_path).window_centre, (std::pair{-100 + int(ww / 2), -40 + int(wh / 2)}));
  close_window_shell(shell);

  // The next start opens at the remembered size.
  EXPECT_EQ(window_conf().width, ww);
  EXPECT_EQ(window_conf().height, wh);
  fs::remove_all(home);
}

// The size of the window as the X server has it.
SizeF x11_window_size(const WindowShell& shell) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(shell.window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes)) return {};
  return {static_cast<float>(attributes.width), static_cast<float>(attributes.height)};
}

// The window's size and position come from what the X server last said: asked again only after a window
// event or a request of the player's own, never once per question (each is a round trip to the server).
TEST(DisplayWindow, SizeAndPositionAreAskedOfTheServerOnlyAfterAChange) {
  const fs::path home = fresh_home();
  ASSERT_FALSE(home.empty());
  // The server resets once the previous test's last connection has gone; held open, it stays up.
  Display* held = nullptr;
  for (const Uint64 give_up = SDL_GetTicks64() + kHangMs; held == nullptr && SDL_GetTicks64() < give_up;) {
    held = XOpenDisplay(nullptr);
    if (held == nullptr) SDL_Delay(20);
  }
  ASSERT_NE(held, nullptr);
  WindowShell shell;
  WindowConf conf = window_conf();
  conf.width = 800;
  conf.height = 600;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, conf), std::nullopt);
  XCloseDisplay(held);
  settle(shell);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(shell.window, &info));
  Display* display = info.info.x11.display;
  const PointI position = window_position(shell);
  EXPECT_EQ(drawable_size(shell).w, 800.0f);
  const unsigned long before = XNextRequest(display);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(drawable_size(shell).h, 600.0f);
    EXPECT_EQ(window_drawable_size(shell.window).w, 800.0f);
    EXPECT_EQ(window_position(shell).x, position.x);
  }
  EXPECT_EQ(XNextRequest(display), before) << "the server was asked again without a change";

  // The player's own request is seen at once; a change made by somebody else once its event has come.
  set_window_size(shell, 700, 500);
  EXPECT_EQ(drawable_size(shell).w, 700.0f);
  XResizeWindow(display, info.info.x11.window, 640, 480);
  XFlush(display);
  poll_until(shell, [&] { return drawable_size(shell).w == 640.0f; });
  EXPECT_EQ(drawable_size(shell).w, 640.0f);
  EXPECT_EQ(drawable_size(shell).h, 480.0f);
  // SDL stays up for the next test, as after the last one.
  SDL_GL_DeleteContext(shell.context);
  SDL_DestroyWindow(shell.window);
  fs::remove_all(home);
}

// Without a window manager nobody resizes the window for fullscreen: the picture is laid out for the size
// the window really has, and the centre remembered after returning is the window's own.
TEST(DisplayWindow, FullscreenWithoutAWindowManagerUsesTheRealSize) {
  const fs::path home = fresh_home();
  ASSERT_FALSE(home.empty());
  WindowShell shell;
  WindowConf conf = window_conf();
  conf.width = 1458;
  conf.height = 819;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, conf), std::nullopt);
  settle(shell);
  const int32_t x = window_position(shell).x, y = window_position(shell).y;

  set_window_fullscreen(shell, true);
  settle(shell);
  const SizeF real = x11_window_size(shell);
  ASSERT_GT(real.w, 0.0f);
  EXPECT_EQ(drawable_size(shell).w, real.w);
  EXPECT_EQ(drawable_size(shell).h, real.h);

  // A frame presented now fills the window it has: an 8 x 4 picture at 182 times, 1456 x 728 from (1, 45).
  ASSERT_EQ(video::load_gl_api(), std::nullopt);
  video::testing::ConsoleMemoryBlock memory;
  video::testing::fill_distinct_palette(memory.palette());
  system_block(memory.get()).width = 8;
  system_block(memory.get()).height = 4;
  std::memset(memory.page(0, 8, 4), 5, 32);
  video::VideoBackend backend;
  ASSERT_EQ(video::create_video_backend(backend, video::BackendChoice::CPU, 1458, 819), std::nullopt);
  const SizeF size = drawable_size(shell);
  const PictureRect rect = picture_rect_for(memory.get(), ScaleMode::pixel_perfect(), size.w, size.h, 1);
  EXPECT_EQ(rect.y, 45.0f);
  clear_window_black(shell);
  ASSERT_EQ(video::present_frame(backend, video::make_present_request(memory.get(), rect, 0)), std::nullopt);
  std::vector<uint8_t> pixels(1458 * 819 * 4);
  video::gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
  video::gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  video::gl().ReadPixels(0, 0, 1458, 819, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  auto green_at = [&](int x, int y_from_top) { return pixels[(size_t(818 - y_from_top) * 1458 + x) * 4 + 1]; };
  EXPECT_EQ(green_at(729, 20), 0);         // the border above the picture
  EXPECT_EQ(green_at(729, 760), 255 - 5);  // the picture's last rows
  EXPECT_EQ(green_at(729, 800), 0);        // the border below
  backend = video::VideoBackend{};

  set_window_fullscreen(shell, false);
  poll_until(shell, [&] {
    return drawable_size(shell).w == 1458.0f && window_position(shell).x == x && window_position(shell).y == y;
  });
  EXPECT_EQ(drawable_size(shell).w, 1458.0f);
  EXPECT_EQ(drawable_size(shell).h, 819.0f);
  EXPECT_EQ(window_position(shell).x, x);
  EXPECT_EQ(window_position(shell).y, y);
  // SDL and its GL driver stay loaded to the end of the process, so that the leak checker still sees who
  // owns the driver's lifetime allocations.
  SDL_GL_DeleteContext(shell.context);
  SDL_DestroyWindow(shell.window);
  fs::remove_all(home);
}

// Sends RENDER's FreePicture (minor opcode 7) naming `id` on `display`: for a window's id the server answers
// with RENDER's own BadPicture, an error code beyond the core protocol's.
bool free_picture_named(Display* display, XID id) {
  int major = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "RENDER", &major, &first_event, &first_error)) return false;
  LockDisplay(display);
  auto* request = static_cast<xResourceReq*>(_XGetRequest(display, static_cast<CARD8>(major), sizeof(xResourceReq)));
  request->pad = 7;
  request->id = static_cast<CARD32>(id);
  UnlockDisplay(display);
  XSync(display, False);
  return true;
}

// An error about the player's window closes the game, whatever its code: here an extension's own, which
// Xlib's default handler would answer by ending the process.
TEST(DisplayWindow, AnyErrorOnTheWatchedWindowClosesTheGame) {
  const fs::path home = fresh_home();
  ASSERT_FALSE(home.empty());
  WindowShell shell;
  ASSERT_EQ(quarn::testing::open_window_shell_kept_loaded(shell, window_conf()), std::nullopt);
  settle(shell);
  EXPECT_FALSE(quit_requested(shell));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(shell.window, &info));
  ASSERT_TRUE(free_picture_named(info.info.x11.display, info.info.x11.window));
  poll_window_events(shell);
  EXPECT_TRUE(quit_requested(shell));
  SDL_GL_DeleteContext(shell.context);
  SDL_DestroyWindow(shell.window);
  fs::remove_all(home);
}

// The stand-in for Xlib's geometry question that the GLX path needs: while guarded, a failed question (a
// destroyed window) answers zeros; unguarded, the outputs stay as Xlib leaves them.
TEST(DisplayWindow, TheGeometryStandInAnswersZerosOnlyForTheGlxPath) {
  const std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_NE(x, nullptr);
  const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window gone = XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 16, 16, 0, 0, 0);
  XDestroyWindow(x.get(), gone);
  XSync(x.get(), False);
  for (const bool guarded : {false, true}) {
    guard_glx_geometry(guarded);
    Window root = 7;
    int px = 7, py = 7;
    unsigned width = 7, height = 7, border = 7, depth = 7;
    EXPECT_EQ(XGetGeometry(x.get(), gone, &root, &px, &py, &width, &height, &border, &depth), 0);
    const unsigned expected = guarded ? 0 : 7;
    EXPECT_EQ(root, Window{expected}) << guarded;
    EXPECT_EQ(std::vector<int>({px, py}), std::vector<int>(2, static_cast<int>(expected))) << guarded;
    EXPECT_EQ(std::vector<unsigned>({width, height, border, depth}), std::vector<unsigned>(4, expected)) << guarded;
  }
  guard_glx_geometry(false);
  XSetErrorHandler(before);
}

}  // namespace
}  // namespace quarn::display

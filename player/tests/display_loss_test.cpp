// The real player, supervised, losing its display at known moments: its connection dropped by the server (as
// "xkill" has it do) or the server ending, at a point of a frame or of the start-up, on both GL paths; a drag
// that names a window already gone; the GLX restart on a server that resets once its last client leaves.
// QUARN_TEST_HOLD stops the game at each moment, so that every row meets the same case on every run.
#include <gtest/gtest.h>
// Xlib's macros (None, Status, ...) collide with gtest's names: it comes after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/supervisor.h"
#include "platform_test_support.h"
#include "supervised_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quarn::testing::supervised;

constexpr const char* kEgl = "SDL_VIDEO_X11_FORCE_EGL=1";
constexpr const char* kGlx = "SDL_VIDEO_X11_FORCE_EGL=0";
constexpr const char* kLostBeforeTheGame =
    "Quarn: the connection to the display was lost before the game started; it ends.\n";


// Where a row's game runs and how it loses its display: a server of the row's own, which ends, or the tests'
// shared one, which drops the game's connection.
struct RowDisplay {
  explicit RowDisplay(bool own_server) {
    if (own_server) {
      server.emplace();
      if (server->ready()) name = server->name();
    } else if (const char* shared = std::getenv("DISPLAY")) {
      name = shared;
    }
  }
  bool lose(pid_t game) {
    if (!server) return kill_client_of(name, game);
    server->end();
    return true;
  }

  std::optional<OwnServer> server;
  std::string name;  // empty when there is none
};

// Holds the game at each point in turn and lets it go on; at the last one, the display is lost first.
void lose_display_at(SupervisedRun& run, RowDisplay& display, const std::vector<std::string>& holds) {
  ASSERT_TRUE(run.started());
  for (size_t i = 0; i < holds.size(); ++i) {
    ASSERT_TRUE(run.wait_for_hold(holds[i])) << run.log();
    if (i + 1 == holds.size()) {
      ASSERT_TRUE(display.lose(run.game()));
    }
    run.go_on();
  }
}

void expect_the_game_ended_cleanly(SupervisedRun& run) {
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  const std::string log = run.log();
  EXPECT_NE(log.find("[QVN] The connection to the display was lost; the game saves and ends.\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Xlib: "), std::string::npos) << "a request was made on the dead connection:\n" << log;
  EXPECT_NE(run.house(), old_house_settings()) << "the game's end did not save";
  EXPECT_FALSE(run.crash_reported());
  EXPECT_EQ(run.dialogs(), "");
}

// The display is lost at a point of a frame after the game runs: the point is held, the connection goes, and
// the frame goes on. Nothing is drawn or presented any more, and the game saves and ends as through its
// close button.
struct FrameLoss {
  const char* name;
  const char* gl;
  const char* point;
  bool server_ends;  // else the server drops the game's connection
};

void PrintTo(const FrameLoss& row, std::ostream* out) { *out << row.name; }

class DisplayLostInAFrame : public ::testing::TestWithParam<FrameLoss> {};

TEST_P(DisplayLostInAFrame, TheGameSavesAndEndsCleanly) {
  const FrameLoss& row = GetParam();
  RowDisplay display(row.server_ends);
  if (display.name.empty()) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)";
  SupervisedRun run(display.name, {row.gl, std::string("QUARN_TEST_HOLD=running,") + row.point});
  ASSERT_NO_FATAL_FAILURE(lose_display_at(run, display, {"running", row.point}));
  expect_the_game_ended_cleanly(run);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DisplayLostInAFrame,
    ::testing::Values(FrameLoss{"egl_in_the_event_poll", kEgl, "poll", false},
                      FrameLoss{"egl_before_the_draw", kEgl, "draw", false},
                      FrameLoss{"egl_between_draw_and_present", kEgl, "present", false},
                      FrameLoss{"glx_in_the_event_poll", kGlx, "poll", false},
                      FrameLoss{"glx_before_the_draw", kGlx, "draw", false},
                      FrameLoss{"glx_between_draw_and_present", kGlx, "present", false},
                      FrameLoss{"egl_server_ends_between_draw_and_present", kEgl, "present", true},
                      FrameLoss{"glx_server_ends_in_the_event_poll", kGlx, "poll", true}),
    [](const ::testing::TestParamInfo<FrameLoss>& info) { return std::string(info.param.name); });

// The display is lost while the player starts, held right after a stage line (or once the window system has
// started, before any window). Before the game's init there is nothing to save: the run ends at once with
// one line on the terminal and the failed-run status, and touches no file. From the game's init on, the
// game's own end runs.
struct StartLoss {
  const char* point;
  bool server_ends;
  bool game_ends;  // else the run ends before the game
};

void PrintTo(const StartLoss& row, std::ostream* out) { *out << row.point; }

class DisplayLostWhileStarting : public ::testing::TestWithParam<StartLoss> {};

TEST_P(DisplayLostWhileStarting, EndsQuietlyOrThroughTheGamesEnd) {
  const StartLoss& row = GetParam();
  RowDisplay display(row.server_ends);
  if (display.name.empty()) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)";
  SupervisedRun run(display.name, {std::string("QUARN_TEST_HOLD=") + row.point});
  ASSERT_NO_FATAL_FAILURE(lose_display_at(run, display, {row.point}));
  if (row.game_ends) {
    expect_the_game_ended_cleanly(run);
    return;
  }
  EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus);
  EXPECT_EQ(run.terminal(), kLostBeforeTheGame);
  const std::string log = run.log();
  EXPECT_NE(log.find(kLostBeforeTheGame), std::string::npos) << log;
  EXPECT_EQ(log.find("[quarn:stage] cart_init\n"), std::string::npos) << log;
  EXPECT_EQ(run.house(), old_house_settings());
  EXPECT_FALSE(run.crash_reported());
  EXPECT_EQ(run.dialogs(), "");
}

INSTANTIATE_TEST_SUITE_P(Stages, DisplayLostWhileStarting,
                         ::testing::Values(StartLoss{"window_system", true, false},
                                           StartLoss{"window_ready", false, false},
                                           StartLoss{"assets_loaded", false, false},
                                           StartLoss{"audio_initializing", false, false},
                                           StartLoss{"runtime_paths_bound", false, false},
                                           StartLoss{"cart_init", false, true},
                                           StartLoss{"running", false, true}),
                         [](const ::testing::TestParamInfo<StartLoss>& info) {
                           return std::string(info.param.point) + (info.param.server_ends ? "_server_ends" : "");
                         });

// A game stuck after its display was lost (as in a driver that never returns) is ended by the watchdog a
// few seconds later: with the run's status when its end had saved, else with the failed-run status and a
// line saying so. No crash report and no dialog either way.
struct StuckGame {
  const char* name;
  const char* stuck_at;
  bool ended;
};

void PrintTo(const StuckGame& row, std::ostream* out) { *out << row.name; }

class DisplayLostAndTheGameStuck : public ::testing::TestWithParam<StuckGame> {};

TEST_P(DisplayLostAndTheGameStuck, IsEndedByTheWatchdog) {
  const StuckGame& row = GetParam();
  RowDisplay display(false);
  if (display.name.empty()) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)";
  SupervisedRun run(display.name, {std::string("QUARN_TEST_HOLD=running,draw,") + row.stuck_at + ":hang"});
  ASSERT_NO_FATAL_FAILURE(lose_display_at(run, display, {"running", "draw"}));
  EXPECT_EQ(run.wait_exit(), row.ended ? 0 : quarn::platform::kFailedRunStatus);
  const std::string log = run.log();
  EXPECT_NE(log.find("[quarn:hold] " + std::string(row.stuck_at) + "\n"), std::string::npos) << log;
  const std::string unsaved =
      "Quarn: the connection to the display was lost and the game did not end by itself; what it had not saved is "
      "lost.\n";
  EXPECT_EQ(run.terminal(), row.ended ? "" : unsaved);
  EXPECT_EQ(run.house() != old_house_settings(), row.ended);
  EXPECT_FALSE(run.crash_reported());
  EXPECT_EQ(run.dialogs(), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayLostAndTheGameStuck,
                         ::testing::Values(StuckGame{"before_its_end", "present", false},
                                           StuckGame{"after_its_end", "shutdown", true}),
                         [](const ::testing::TestParamInfo<StuckGame>& info) { return std::string(info.param.name); });

// Sends the window a client message of the type named, as a window manager or a drag source does.
void send_message(Display* d, Window to, const char* type, const std::array<long, 5>& data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = XInternAtom(d, type, False);
  event.xclient.format = 32;
  for (size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(d, to, False, NoEventMask, &event);
}

// A drag whose source window closed before the game asks for its list of types: the refused request is noted
// in the session log, and the game goes on to end as usual.
TEST(DisplayLoss, ADragFromAWindowThatIsGoneIsNotedAndTheGameGoesOn) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "needs an X display (./test runs it under Xvfb)";
  SupervisedRun run(display, {});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n")) << run.log();
  ASSERT_TRUE(wait_until([&] {
    return on_display(display, [&](Display* d) { return window_of(d, run.game()) != None; });
  }));
  ASSERT_TRUE(on_display(display, [&](Display* d) {
    const Window game = window_of(d, run.game());
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(d, source);
    XSync(d, False);
    constexpr long kVersionWithTypeList = (5L << 24) | 1;  // Xdnd 5; more than three types, in XdndTypeList
    const long from = static_cast<long>(source);
    send_message(d, game, "XdndEnter", {from, kVersionWithTypeList, 0, 0, 0});
    send_message(d, game, "XdndPosition",
                 {from, 0, (40L << 16) | 40, CurrentTime, static_cast<long>(XInternAtom(d, "XdndActionCopy", False))});
    send_message(d, game, "XdndDrop", {from, 0, CurrentTime, 0, 0});
    return game != None;
  }));
  ASSERT_TRUE(run.wait_for_log("[QVN] The X server refused a request: BadWindow")) << run.log();
  EXPECT_NE(run.log().find(" on X_GetProperty (resource 0x"), std::string::npos) << run.log();
  ASSERT_TRUE(on_display(display, [&](Display* d) {
    const Window game = window_of(d, run.game());
    return game != None && send_close_request(d, game);
  }));
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  EXPECT_NE(run.log().find("[quarn:stage] shutdown\n"), std::string::npos) << run.log();
  EXPECT_FALSE(run.crash_reported());
  EXPECT_EQ(run.dialogs(), "");
}

// Where EGL does not serve, the window system starts again for GLX. On a server whose only client the player
// is, that must not let the server reset in between (it refuses connections while it resets): a mark that
// another client left on the root window while the player was connected is still there once it runs.
TEST(DisplayLoss, TheGlxRestartKeepsAServerWithNoOtherClientFromResetting) {
  OwnServer server;
  ASSERT_TRUE(server.ready());
  SupervisedRun run(server.name(), {"QUARN_EXIT_AFTER_FIRST_FRAME=1",
                                    "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json",
                                    "QUARN_TEST_HOLD=window_system,running"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_hold("window_system")) << run.log();
  const std::string mark = "before the restart";
  ASSERT_TRUE(on_display(server.name(), [&](Display* d) {
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "QUARN_TEST_MARK", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(mark.data()),
                    static_cast<int>(mark.size()));
    return true;
  }));
  run.go_on();
  ASSERT_TRUE(run.wait_for_hold("running")) << run.log();
  std::string found;
  ASSERT_TRUE(on_display(server.name(), [&](Display* d) {
    const Atom atom = XInternAtom(d, "QUARN_TEST_MARK", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (atom != None && XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 64, False, XA_STRING, &type, &format,
                                           &items, &after, &data) == Success && data != nullptr) {
      found.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    return true;
  }));
  EXPECT_EQ(found, mark) << "the server reset while the player started";
  run.go_on();
  EXPECT_EQ(run.wait_exit(), 0) << run.terminal();
  EXPECT_NE(run.log().find("[quarn:first-frame] "), std::string::npos) << run.log();
  EXPECT_FALSE(run.crash_reported());
}

}  // namespace

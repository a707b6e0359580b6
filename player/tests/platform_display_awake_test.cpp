// Display-awake requests against a private dbus-daemon with a fake screen saver and a fake portal, served
// from a thread of the test on a connection of their own.
#include "platform/display_awake.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "private_bus.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;
using quarn::testing::Answer;
using quarn::testing::Call;
using quarn::testing::FakeDesktop;
using quarn::testing::PrivateBus;

// What only a hang outlasts, however busy the machine.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(5);
// The requests' own deadlines are a few seconds; libdbus's default reply wait, the only other end a
// request could have, is 25 s. Measured against this, a busy machine's delays still leave the verdict alone.
constexpr auto kUnderLibraryDefault = std::chrono::seconds(20);

const std::string kScreenSaverInhibitArgs =
    std::string("'") + kDisplayAwakeAppId + "','A running cartridge requested an awake display'";

class DisplayAwake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  void TearDown() override {
    release_display_awake();
    set_aside_bus() = {};
  }

  // Runs one request through the slot; returns what it printed on standard error.
  static std::string keep(bool on) {
    ::testing::internal::CaptureStderr();
    keep_display_awake(on);
    wait_for_display_awake_requests();
    return ::testing::internal::GetCapturedStderr();
  }

  PrivateBus bus;
};

TEST_F(DisplayAwake, ScreenSaverCookieIsKeptAndSentBack) {
  for (uint32_t cookie : {0u, 4000000000u}) {
    FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant, cookie);
    EXPECT_EQ(keep(true), "");
    EXPECT_EQ(keep(true), "");  // held: no second request
    ASSERT_NE(display_awake_guard(), nullptr);
    EXPECT_EQ(std::get<ScreenSaverGrant>(display_awake_guard()->grant()).cookie, cookie);
    EXPECT_EQ(keep(false), "");
    EXPECT_EQ(display_awake_guard(), nullptr);
    EXPECT_EQ(keep(false), "");  // nothing held: nothing sent
    desktop.stop();
    const std::vector<Call> calls = desktop.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].destination, "org.freedesktop.ScreenSaver");
    EXPECT_EQ(calls[0].path, "/org/freedesktop/ScreenSaver");
    EXPECT_EQ(calls[0].interface, "org.freedesktop.ScreenSaver");
    EXPECT_EQ(calls[0].member, "Inhibit");
    EXPECT_EQ(calls[0].signature, "ss");
    EXPECT_EQ(calls[0].args, kScreenSaverInhibitArgs);
    EXPECT_EQ(calls[1].member, "UnInhibit");
    EXPECT_EQ(calls[1].interface, "org.freedesktop.ScreenSaver");
    EXPECT_EQ(calls[1].signature, "u");
    EXPECT_EQ(calls[1].args, std::to_string(cookie));
  }
}

TEST_F(DisplayAwake, PortalServesWhenTheScreenSaverCannot) {
  // No screen saver on the bus, one that refuses, and one whose reply is not a cookie.
  for (std::optional<Answer> saver : {std::optional<Answer>(), std::optional(Answer::Error),
                                      std::optional(Answer::WrongType)}) {
    FakeDesktop desktop(bus.address(), saver, Answer::Grant);
    EXPECT_EQ(keep(true), "");
    ASSERT_NE(display_awake_guard(), nullptr);
    EXPECT_EQ(std::get<PortalGrant>(display_awake_guard()->grant()).handle, FakeDesktop::kHandle);
    EXPECT_EQ(keep(false), "");
    desktop.stop();
    std::vector<Call> calls = desktop.calls();
    if (saver) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].destination, "org.freedesktop.ScreenSaver");
      calls.erase(calls.begin());
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].destination, "org.freedesktop.portal.Desktop");
    EXPECT_EQ(calls[0].path, "/org/freedesktop/portal/desktop");
    EXPECT_EQ(calls[0].interface, "org.freedesktop.portal.Inhibit");
    EXPECT_EQ(calls[0].member, "Inhibit");
    EXPECT_EQ(calls[0].signature, "sua{sv}");
    EXPECT_EQ(calls[0].args, "'',8,[0]");
    EXPECT_EQ(calls[1].destination, "org.freedesktop.portal.Desktop");
    EXPECT_EQ(calls[1].path, FakeDesktop::kHandle);
    EXPECT_EQ(calls[1].interface, "org.freedesktop.portal.Request");
    EXPECT_EQ(calls[1].member, "Close");
    EXPECT_EQ(calls[1].signature, "");
  }
}

TEST_F(DisplayAwake, BothFailingGiveOneLineNamingBothAndTheNextRequestTriesAgain) {
  FakeDesktop desktop(bus.address(), Answer::Error, Answer::WrongType);
  EXPECT_EQ(keep(true),
            "[QVN] Could not inhibit display idle sleep: desktop inhibition unavailable (ScreenSaver: saver says no; "
            "portal: unexpected reply signature \"s\" (expected \"o\"))\n");
  EXPECT_EQ(display_awake_guard(), nullptr);
  EXPECT_NE(keep(true), "");
  desktop.stop();
  EXPECT_EQ(desktop.calls().size(), 4u);
}

TEST_F(DisplayAwake, NoSessionBusCallsNeitherInterface) {
  FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-quarn-runtime", 1);
  const std::string no_address = keep(true);
  EXPECT_TRUE(no_address.starts_with("[QVN] Could not inhibit display idle sleep: D-Bus session: ")) << no_address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-quarn-runtime/bus", 1);
  const std::string no_connection = keep(true);
  EXPECT_TRUE(no_connection.starts_with("[QVN] Could not inhibit display idle sleep: D-Bus connection: "))
      << no_connection;
  EXPECT_EQ(std::count(no_connection.begin(), no_connection.end(), '\n'), 1);
  EXPECT_EQ(display_awake_guard(), nullptr);
  // The bus back: the next request is made afresh.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(keep(true), "");
  EXPECT_NE(display_awake_guard(), nullptr);
  desktop.stop();
  EXPECT_EQ(desktop.calls().size(), 1u);
}

TEST_F(DisplayAwake, ReleaseIsSilentWhenTheServiceIsGoneOrMute) {
  {
    FakeDesktop desktop(bus.address(), Answer::Grant, std::nullopt);
    EXPECT_EQ(keep(true), "");
    desktop.stop();
    EXPECT_EQ(keep(false), "");
    EXPECT_EQ(display_awake_guard(), nullptr);
  }
  FakeDesktop mute(bus.address(), std::nullopt, Answer::Grant, 0, Answer::Silent);
  EXPECT_EQ(keep(true), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keep(false), "");
  EXPECT_EQ(display_awake_guard(), nullptr);
  // Bounded by the reply limit, not the library's default of 25 s (the margin is for a busy machine).
  EXPECT_LT(std::chrono::steady_clock::now() - start, kUnderLibraryDefault);
}

// A socket in the place of a bus that takes connections and never speaks: with a queue of `backlog`
// connections not yet taken, and that queue filled when asked (connecting then waits).
class MuteBus {
 public:
  MuteBus(const char* name, int backlog, bool fill) {
    path_ = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove(path_);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, backlog) == 0;
    for (int i = 0; fill && i < 64; ++i) {
      const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      waiting_.push_back(client);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }
  }
  ~MuteBus() {
    for (int client : waiting_) ::close(client);
    ::close(listener_);
    fs::remove(path_);
  }
  bool bound() const { return bound_; }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  fs::path path_;
  int listener_ = -1;
  bool bound_ = false;
  std::vector<int> waiting_;
};

// A bus that takes the connection but never speaks: the whole request, connecting included, ends at its own
// deadline with a connection error, and a later request on a live bus succeeds.
TEST_F(DisplayAwake, AWedgedBusCannotHoldTheRequest) {
  MuteBus mute("quarn_mute_bus", 8, false);
  MuteBus full("quarn_full_bus", 0, true);
  ASSERT_TRUE(mute.bound() && full.bound());

  FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant);
  for (const std::string& wedged : {mute.address(), full.address(), bus.address()}) {
    if (wedged == bus.address()) bus.stop();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", wedged.c_str(), 1);
    // Only the request's own deadline says this; libdbus's own waits end with other words.
    const std::string printed = keep(true);
    EXPECT_EQ(printed, "[QVN] Could not inhibit display idle sleep: D-Bus connection: no answer from the session bus "
                       "within " + std::to_string(kDbusRequestDeadline.count()) + " ms\n")
        << wedged;
    EXPECT_EQ(display_awake_guard(), nullptr);
  }
  bus.resume();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(keep(true), "");
  EXPECT_NE(display_awake_guard(), nullptr);
}

// Start-up's probe: only a bus that takes the connection and then says nothing, or whose queue stays full,
// is stuck; the client takes the first entry of an address that takes the connection.
TEST_F(DisplayAwake, AStuckBusIsToldFromAnAbsentOrRefusingOne) {
  MuteBus mute("quarn_mute_bus", 8, false);
  MuteBus full("quarn_full_bus", 0, true);
  ASSERT_TRUE(mute.bound() && full.bound());
  const std::string refusing = "unix:path=/nonexistent-quarn-runtime/bus";
  const struct {
    std::string address;
    bool stuck;
  } cases[] = {
      {bus.address(), false},
      {refusing, false},
      {"disabled:", false},
      {"tcp:host=localhost,port=1", false},
      {mute.address(), true},
      {full.address(), true},
      {refusing + ";" + bus.address(), false},
      {refusing + ";" + mute.address() + ";" + bus.address(), true},
  };
  // A stuck bus never answers, so a short limit tells it; one that answers gets minutes, which only a hang
  // outlasts, however busy the machine.
  const auto limit = [](bool stuck) { return stuck ? std::chrono::milliseconds(300) : kHangLimit; };
  for (const auto& c : cases) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
    EXPECT_EQ(session_bus_stuck(limit(c.stuck)), c.stuck) << c.address;
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-quarn-runtime", 1);
  EXPECT_FALSE(session_bus_stuck(limit(false)));
  bus.stop();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_TRUE(session_bus_stuck(std::chrono::milliseconds(300)));
  bus.resume();
}

// A bus that did not answer at start-up is set aside, its address replaced in the environment as the player
// does: a request while it still does not answer says so in one line; once it answers, a request reaches it.
TEST_F(DisplayAwake, ABusSetAsideAtStartIsTriedAgainByALaterRequest) {
  bus.stop();
  ASSERT_TRUE(session_bus_stuck(kSessionBusWait));
  set_session_bus_aside();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  EXPECT_EQ(keep(true),
            "[QVN] Could not inhibit display idle sleep: D-Bus session: the session bus did not answer when the "
            "game started, nor within 2000 ms now\n");
  EXPECT_EQ(display_awake_guard(), nullptr);

  bus.resume();
  FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant, 9);
  EXPECT_EQ(keep(true), "");
  ASSERT_NE(display_awake_guard(), nullptr);
  EXPECT_EQ(std::get<ScreenSaverGrant>(display_awake_guard()->grant()).cookie, 9u);
  EXPECT_EQ(keep(false), "");
  desktop.stop();
  EXPECT_EQ(desktop.calls().size(), 2u);
}

// The frame loop runs on while a request waits for the bus: one that did not answer at start-up, and a
// screen saver that holds its answer. Each answer comes only after the frames that follow the request have
// run, and the request is still granted: a request that held the loop until its answer could not be.
TEST_F(DisplayAwake, ARequestNeverHoldsTheFrameLoop) {
  {
    FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant, 3);
    bus.stop();
    set_session_bus_aside();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::testing::internal::CaptureStderr();
    int frames = 0;
    for (; frames < 3; ++frames) {
      if (frames == 0) keep_display_awake(true);  // the cartridge asks in its first frame
      if (frames == 2) bus.resume();              // the bus answers two frames later
    }
    wait_for_display_awake_requests();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(display_awake_guard(), nullptr);
    EXPECT_EQ(std::get<ScreenSaverGrant>(display_awake_guard()->grant()).cookie, 3u);
    EXPECT_EQ(keep(false), "");
    set_aside_bus() = {};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  FakeDesktop desktop(bus.address(), Answer::Held, Answer::Error, 4);
  ::testing::internal::CaptureStderr();
  keep_display_awake(true);
  ASSERT_TRUE(desktop.wait_for_calls(1));
  int frames_while_asked = 0;
  for (; frames_while_asked < 3; ++frames_while_asked) {
    keep_display_awake(true);  // the cartridge asks again each frame: nothing more is sent
  }
  desktop.let_answers_go();
  wait_for_display_awake_requests();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(frames_while_asked, 3);
  ASSERT_NE(display_awake_guard(), nullptr);
  EXPECT_EQ(std::get<ScreenSaverGrant>(display_awake_guard()->grant()).cookie, 4u);
  EXPECT_EQ(keep(false), "");
  desktop.stop();
  ASSERT_EQ(desktop.calls().size(), 2u);
  EXPECT_EQ(desktop.calls()[1].member, "UnInhibit");
}

// The end lets go of a held request without waiting for an answer: the withdrawal is sent, and the
// connection closed, so the request is gone from the bus even when the withdrawal is never answered, or
// reaches a daemon that was stopped at the end only once it runs again.
TEST_F(DisplayAwake, TheEndLetsGoOfAHeldRequest) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped bus" : "running bus");
    FakeDesktop desktop(bus.address(), Answer::Grant, Answer::Grant, 5, Answer::Silent);
    EXPECT_EQ(keep(true), "");
    ASSERT_NE(display_awake_guard(), nullptr);
    if (stopped) bus.stop();
    release_display_awake();
    EXPECT_EQ(display_awake_guard(), nullptr);
    if (stopped) bus.resume();
    ASSERT_TRUE(desktop.wait_for_calls(2));
    EXPECT_TRUE(desktop.wait_until_nothing_inhibited());
    desktop.stop();
    const std::vector<Call> calls = desktop.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].member, "UnInhibit");
    EXPECT_EQ(calls[1].args, "5");
  }
}

// The end does not wait for a request in flight. The screen saver holds its answer until after the end has
// returned (with the daemon stopped meanwhile, or not): a request the end waited for could only have failed
// by its deadline before its answer came, and said so. Here the request, still under way, gets its grant
// and lets go of it at once, silently, and nothing stays inhibited. Requests after the end start afresh.
TEST_F(DisplayAwake, TheEndLeavesARequestInFlightToLetGoOfItsGrant) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped bus" : "running bus");
    FakeDesktop desktop(bus.address(), Answer::Held, Answer::Error, 6);
    ::testing::internal::CaptureStderr();
    keep_display_awake(true);
    ASSERT_TRUE(desktop.wait_for_calls(1));
    if (stopped) bus.stop();
    release_display_awake();
    EXPECT_EQ(display_awake_guard(), nullptr);
    desktop.let_answers_go();
    if (stopped) bus.resume();
    ASSERT_TRUE(desktop.wait_for_calls(2));
    EXPECT_EQ(desktop.grants(), 1u);
    EXPECT_TRUE(desktop.wait_until_nothing_inhibited());
    EXPECT_EQ(desktop.calls()[1].member, "UnInhibit");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(keep(true), "");
    EXPECT_NE(display_awake_guard(), nullptr);
    EXPECT_EQ(keep(false), "");
    desktop.stop();
  }
}

}  // namespace
}  // namespace quarn::platform

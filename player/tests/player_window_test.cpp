// The real player binary in a real X server: it opens its window, announces its stages in order, runs frames,
// and leaves through the window's close button with exit status 0.
#include <gtest/gtest.h>
// The game's own records, for the files a game leaves and the state a held player is in.
#include "entry_internal.h"
#include "game_state.h"
#include "hiscores.h"
#include "house_settings.h"
#include "phases.h"
#include "prefs.h"
#include "qvn.h"
// Xlib's macros (None, Status, ...) collide with gtest's names and the game's: it comes after.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "music_test_support.h"
#include "platform_test_support.h"
#include "platform/supervisor.h"
#include "private_bus.h"
#include "supervised_run.h"
#include "game_walk_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace walk = quarn::testing::walk;
using walk::find_window_of;
using walk::HeldGame;
using walk::put_two_player_files;
using walk::ServerKeyboard;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test here runs the player on an X server: without one, each says so and is skipped.
class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs an X display (DISPLAY is not set; ./test runs it under Xvfb)";
    }
  }
};

// One run of the player with its standard output and error in files of a scratch folder. At its end it ends the
// player (and a supervised one's game) when it is still there, and fails the test when any other process of the
// run is left, naming it.
class PlayerRun {
 public:
  // `prepare` runs on the new home folder before the player starts.
  // `binary` replaces the player that the build made.
  // With `supervised`, the executable starts as a user starts it and becomes the supervisor of the game;
  // else it runs the game itself. A fake "zenity" first on the PATH notes each dialog in "dialogs".
  explicit PlayerRun(std::vector<std::string> env_extra, std::vector<std::string> args = {},
                     const std::function<void(const fs::path& home)>& prepare = {}, std::string binary = {},
                     bool supervised = false) {
    std::string pattern = (fs::temp_directory_path() / "quarn_window_test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    if (prepare) prepare(dir_);
    fs::create_directory(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\necho \"$*\" >> " << (dir_ / "dialogs").string() << "\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    // A DISPLAY or PATH of the run's own replaces the test's.
    const auto named = [&](const char* name) {
      return std::any_of(env_extra.begin(), env_extra.end(),
                         [&](const std::string& e) { return e.rfind(std::string(name) + "=", 0) == 0; });
    };
    std::vector<std::string> env = {"HOME=" + dir_.string()};
    if (const char* display = std::getenv("DISPLAY"); display && !named("DISPLAY")) {
      env.push_back(std::string("DISPLAY=") + display);
    }
    if (!supervised) env.push_back("QUARN_SUPERVISED=1");
    if (!named("PATH")) {
      env.push_back("PATH=" + (dir_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/bin"));
    }
    for (const char* name : {"XAUTHORITY", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // No sound device unless the run names an ALSA configuration of its own.
    bool own_alsa = false;
    for (const std::string& e : env_extra) own_alsa = own_alsa || e.rfind("ALSA_CONFIG_PATH=", 0) == 0;
    if (!own_alsa) {
      env.push_back("ALSA_CONFIG_PATH=" + (dir_ / "no-alsa.conf").string());
      std::ofstream(dir_ / "no-alsa.conf") << "";
    }
    // The whole player under Mesa and SDL: their thread-local allocations outlive the process's last free;
    // leaks of our own code are caught by the unit tests.
    bool own_asan = false;
    for (const std::string& e : env_extra) own_asan = own_asan || e.rfind("ASAN_OPTIONS=", 0) == 0;
    if (!own_asan) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    env.push_back(mark_);
    std::vector<std::string> argv = {binary.empty() ? std::getenv("QUARN_BINARY") : binary};
    argv.insert(argv.end(), args.begin(), args.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
  }
  ~PlayerRun() {
    if (pid_ > 0 && !poll_exit()) quarn::testing::run_processes::end_with_its_children(pid_);
    if (pid_ > 0) quarn::testing::run_processes::expect_none_left(mark_, "The run of the player in " + dir_.string());
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  pid_t pid() const { return pid_; }
  // The game a supervised run started, 0 when there is none.
  pid_t child() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t game = 0;
    children >> game;
    return game;
  }
  const fs::path& home() const { return dir_; }
  std::string err() const { return read_file(dir_ / "stderr"); }
  std::string out() const { return read_file(dir_ / "stdout"); }
  std::string dialogs() const { return read_file(dir_ / "dialogs"); }
  fs::path logs() const { return dir_ / ".config" / "Quarn" / "appdata" / "szorbix" / "logs"; }

  // Waits until standard error holds `text` or the player ended; true when the text came.
  bool wait_for_stderr(const std::string& text) {
    const auto came = [&] { return err().find(text) != std::string::npos; };
    quarn::testing::eventually([&] { return came() || poll_exit(); });
    return came();
  }

  // Waits until the session log being written holds `text`.
  bool wait_for_log(const std::string& text) {
    const auto came = [&] { return read_file(logs() / "host-latest.log.tmp").find(text) != std::string::npos; };
    return quarn::testing::eventually([&] { return came() || poll_exit(); }) && came();
  }

  // The exit status, or -1 when the player did not end (or died of a signal).
  int wait_exit() {
    quarn::testing::eventually([this] { return poll_exit(); });
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  bool poll_exit() {
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }

  fs::path dir_;
  std::string mark_ = quarn::testing::run_processes::new_mark();
  pid_t pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

// Runs that stop themselves (QUARN_TEST_HOLD) where a test acts: at the second frame's presenting, after a
// frame was shown; and where the title takes keys, at the game's 240th update (two seconds of the game's
// time; the title takes keys from about the 70th), then 60 updates later, the keys acted on.
constexpr const char* kAfterTwoFrames = "QUARN_TEST_HOLD=present,present";
constexpr const char* kHoldForKeys = "QUARN_TEST_HOLD=poll@240,poll@300";

// Waits until the process `pid` has stopped itself at its next hold; false when it ended first.
bool wait_until_held(pid_t pid) {
  const auto ended = [pid] {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z") != std::string::npos;
  };
  return quarn::testing::eventually([&] { return ended() || quarn::testing::process_stopped(pid); }) &&
         quarn::testing::process_stopped(pid);
}

// Lets a held process go on.
void go_on(pid_t pid) { ::kill(pid, SIGCONT); }

// Waits up to a minute for the player's window to show.
bool wait_for_window(pid_t pid) {
  for (int i = 0; i < 600; ++i) {
    if (Display* display = XOpenDisplay(nullptr)) {
      const bool found = find_window_of(display, pid) != None;
      XCloseDisplay(display);
      if (found) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The X server's time now, read off the property change it reports on a window of our own.
Time server_time(Display* display) {
  const Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, own, PropertyChangeMask);
  const Atom atom = XInternAtom(display, "QUARN_TEST_TIME", False);
  const unsigned char nothing[1] = {0};
  XChangeProperty(display, own, atom, XA_STRING, 8, PropModeAppend, nothing, 0);
  XEvent event{};
  XWindowEvent(display, own, PropertyChangeMask, &event);
  XDestroyWindow(display, own);
  return event.xproperty.time;
}

// Key presses and releases sent to the player's window in order, as the X server delivers typed keys; with
// `pause`, each is given a tenth of a second before the next. On the display named, else the test's.
// Each carries the server's time as typed keys do: a release and a press of one key that came within the
// same moment are taken for the keyboard's own repeat, so a key typed twice, read late, would count once.
bool send_key_events(pid_t pid, const std::vector<std::pair<int, KeySym>>& events, bool pause,
                     const char* display_name = nullptr) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return false;
  const Window window = find_window_of(display, pid);
  bool sent = window != None;
  for (const auto& [type, sym] : events) {
    if (!sent) break;
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = server_time(display);
    event.xkey.keycode = XKeysymToKeycode(display, sym);
    event.xkey.same_screen = True;
    sent = XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event) != 0;
    if (pause) {
      XFlush(display);
      std::this_thread::sleep_for(100ms);
    }
  }
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

// One key pressed and released in the player's window, as the X server delivers a typed key.
bool send_key(pid_t pid, KeySym sym) { return send_key_events(pid, {{KeyPress, sym}, {KeyRelease, sym}}, true); }

// Keys pressed in order and released in reverse, all sent at once: a chord the player takes within one frame.
bool send_chord(pid_t pid, const std::vector<KeySym>& syms, const char* display_name = nullptr) {
  std::vector<std::pair<int, KeySym>> events;
  for (KeySym sym : syms) events.emplace_back(KeyPress, sym);
  for (auto it = syms.rbegin(); it != syms.rend(); ++it) events.emplace_back(KeyRelease, *it);
  return send_key_events(pid, events, false, display_name);
}

// Presses the window's close button the way a window manager does: WM_DELETE_WINDOW. On the display named,
// else the test's.
bool send_close_request(pid_t pid, const char* display_name = nullptr) {
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) return false;
  Window window = find_window_of(display, pid);
  bool sent = false;
  if (window != None) {
    sent = quarn::testing::supervised::send_close_request(display, window);
    XFlush(display);
  }
  XCloseDisplay(display);
  return sent;
}

TEST_F(PlayerWindow, StartsInOrderRunsFramesAndClosesCleanly) {
  PlayerRun run({kAfterTwoFrames});
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  ASSERT_TRUE(send_close_request(run.pid()));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();

  std::string err = run.err();
  const char* stages[] = {"player_start", "window_initializing", "window_ready", "assets_loaded",
                          "audio_initializing", "runtime_paths_bound", "cart_init", "running", "shutdown"};
  size_t at = 0;
  for (const char* stage : stages) {
    size_t next = err.find(std::string("[quarn:stage] ") + stage + "\n", at);
    ASSERT_NE(next, std::string::npos) << stage << " missing or out of order in:\n" << err;
    at = next;
  }
}

TEST_F(PlayerWindow, CommandLineWarningsGoToStandardError) {
  PlayerRun run({}, {"--fullscreen=yes", "--scale=3", "--scale=256"});
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  ASSERT_TRUE(send_close_request(run.pid()));
  EXPECT_EQ(run.wait_exit(), 0);
  std::string err = run.err();
  EXPECT_NE(err.find("[QVN] --fullscreen=yes was not understood: --fullscreen takes no value; the game opens "
                     "without it.\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[QVN] --scale=256 was not understood: --scale= takes a whole multiple from 1 to 255, or "
                     "pixel-perfect, aspect-fit or stretch; the game opens without it.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("--scale=3 was not"), std::string::npos);
}

TEST_F(PlayerWindow, APlayFileReplacesTheBuiltInCartridgeOrIsReportedAndSkipped) {
  {
    PlayerRun run({}, {"--play", QUARN_TEST_BUNDLE, "--difficulty=3"});
    ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
    ASSERT_TRUE(send_close_request(run.pid()));
    EXPECT_EQ(run.wait_exit(), 0);
    EXPECT_EQ(run.err().find("cannot load the cartridge"), std::string::npos) << run.err();
  }
  {
    // The cartridge loads while the window opens; its message still comes after the command line's
    // warnings and before the assets stage.
    PlayerRun run({}, {"--play", "/nonexistent/cart.qvn", "--scale=0"});
    ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
    ASSERT_TRUE(send_close_request(run.pid()));
    EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus);
    const std::string err = run.err();
    const size_t ready = err.find("[quarn:stage] window_ready\n");
    const size_t warning = err.find("[QVN] --scale=0 was not understood");
    const size_t message = err.find("Quarn: cannot load the cartridge /nonexistent/cart.qvn: ");
    const size_t loaded = err.find("[quarn:stage] assets_loaded\n");
    ASSERT_NE(message, std::string::npos) << err;
    EXPECT_LT(ready, warning) << err;
    EXPECT_LT(warning, message) << err;
    EXPECT_LT(message, loaded) << err;
  }
}

// A cartridge that cannot be loaded, launched as a user launches it: the one line that says why reaches the
// terminal (and the session log), the game still opens and closes as usual, and the run ends with the failed
// status, without a crash report or its dialog.
TEST_F(PlayerWindow, ACartridgeThatCannotBeLoadedSaysSoOnTheTerminalAndFailsTheRun) {
  std::string pattern = (fs::temp_directory_path() / "quarn_bad_cart-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string bundle = read_file(QUARN_TEST_BUNDLE);
  ASSERT_GT(bundle.size(), 1000u);
  std::ofstream(dir / "cut.qvn", std::ios::binary) << bundle.substr(0, bundle.size() / 2);
  fs::create_directory(dir / "folder.qvn");
  const struct {
    std::string path, reason;
  } cases[] = {
      {(dir / "missing.qvn").string(), "No such file or directory (os error 2)\n"},
      {(dir / "cut.qvn").string(), "Failed to read Cartridge entry"},
      {(dir / "folder.qvn").string(), "Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PlayerRun run({}, {"--play", c.path}, {}, {}, true);
    ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n"));
    const pid_t game = run.child();
    ASSERT_GT(game, 0);
    ASSERT_TRUE(wait_for_window(game));
    ASSERT_TRUE(send_close_request(game));
    EXPECT_EQ(run.wait_exit(), quarn::platform::kFailedRunStatus);
    const std::string line = "Quarn: cannot load the cartridge " + c.path + ": " + c.reason;
    const std::string err = run.err();
    EXPECT_TRUE(err.starts_with(line)) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const std::string log = read_file(run.logs() / "host-latest.log");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(run.logs() / "crashes"));
    EXPECT_EQ(run.dialogs(), "");
  }
  fs::remove_all(dir);
}

// Where EGL does not serve (here it finds no driver), the window system starts again and the context is
// made through GLX: the first picture still reaches the window.
TEST_F(PlayerWindow, WithoutEglTheContextIsMadeThroughGlx) {
  PlayerRun run({"QUARN_EXIT_AFTER_FIRST_FRAME=1", "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/egl_vendor.json"});
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_NE(run.err().find("[quarn:first-frame] "), std::string::npos) << run.err();
}

TEST_F(PlayerWindow, EndsAfterItsFirstPresentedFrameWhenAsked) {
  PlayerRun run({"QUARN_EXIT_AFTER_FIRST_FRAME=1"});
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string err = run.err();
  const size_t running = err.find("[quarn:stage] running\n");
  EXPECT_NE(running, std::string::npos) << err;
  EXPECT_EQ(err.find("[quarn:stage] shutdown\n"), std::string::npos) << err;
  EXPECT_NE(run.out().find("Quarn video backend: "), std::string::npos) << run.out();
  // The moment the picture reached the window, on the monotonic clock, for start-up benchmarks.
  const size_t first = err.find("[quarn:first-frame] ");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_LT(running, first) << err;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long at = std::stoll(err.substr(first + std::string("[quarn:first-frame] ").size()));
  EXPECT_GT(at, 0);
  EXPECT_LE(at, static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
}

// Stands in for a sound card: ALSA's default output writes into a pipe, from which this takes the sound at
// the rate a card plays it (48,000 stereo float frames a second, counted from the first bytes), so that the
// engine renders as it does for a real device. ALSA's null device would take the sound as fast as the
// engine makes it, however fast that is.
class PacedSoundCard {
 public:
  static constexpr double kBytesPerSecond = 48000.0 * 2 * sizeof(float);

  explicit PacedSoundCard(const fs::path& dir) : config_(dir / "alsa.conf") {
    const fs::path pipe = dir / "sound.pipe";
    ::mkfifo(pipe.c_str(), 0600);
    // Open for reading first, so that the player's open for writing does not wait for a reader.
    fd_ = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    std::ofstream(config_) << "pcm.!default { type file; slave.pcm \"nullout\"; file \"" << pipe.string()
                           << "\"; format \"raw\" }\npcm.nullout { type null }\n";
    taker_ = std::thread([this] { take(); });
  }
  ~PacedSoundCard() {
    stop_ = true;
    taker_.join();
    ::close(fd_);
  }

  bool ready() const { return fd_ >= 0; }
  const fs::path& alsa_config() const { return config_; }

  // Waits until `seconds` of sound have been played, for at most a few minutes of real time.
  bool wait_for_seconds(double seconds) const {
    for (int i = 0; i < 3000 && played_seconds() < seconds; ++i) std::this_thread::sleep_for(100ms);
    return played_seconds() >= seconds;
  }

  // The samples played so far, left and right in turn.
  std::vector<float> samples() const {
    std::lock_guard lock(mutex_);
    std::vector<float> out(bytes_.size() / sizeof(float));
    std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
    return out;
  }

 private:
  double played_seconds() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(bytes_.size()) / kBytesPerSecond;
  }

  void take() {
    std::optional<std::chrono::steady_clock::time_point> first;
    char chunk[1 << 14];
    while (!stop_) {
      std::this_thread::sleep_for(5ms);
      const double due = first ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *first).count() *
                                     kBytesPerSecond
                               : static_cast<double>(sizeof chunk);
      for (;;) {
        size_t room = 0;
        {
          std::lock_guard lock(mutex_);
          room = due > static_cast<double>(bytes_.size()) ? static_cast<size_t>(due) - bytes_.size() : 0;
        }
        const ssize_t n = room == 0 ? 0 : ::read(fd_, chunk, std::min(room, sizeof chunk));
        if (n <= 0) break;
        if (!first) first = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), chunk, chunk + n);
      }
    }
  }

  fs::path config_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<char> bytes_;
  std::thread taker_;
};

// The whole sound road: the built-in cartridge asks for its song through the music mailbox, the host loads
// it from the bundle, the tracker renders it and the engine writes it to ALSA's default output, here a
// paced pipe. The music begins within the first seconds of sound and then sounds.
TEST_F(PlayerWindow, TheSoundtrackReachesTheAudioOutput) {
  constexpr double kStartWithin = 20;  // seconds of sound before the music has begun
  constexpr double kListen = 5;        // seconds of music looked at
  constexpr size_t kSamplesPerSecond = 48000 * 2;
  std::string pattern = (fs::temp_directory_path() / "quarn_sound_test-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  std::vector<float> samples;
  {
    PacedSoundCard card(dir);
    ASSERT_TRUE(card.ready());
    PlayerRun run({"ALSA_CONFIG_PATH=" + card.alsa_config().string()});
    ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
    bool begun = false;
    for (double seconds = 1; seconds <= kStartWithin + kListen && card.wait_for_seconds(seconds); ++seconds) {
      samples = card.samples();
      const auto first = std::find_if(samples.begin(), samples.end(), [](float v) { return v != 0.0f; });
      begun = first != samples.end() && static_cast<size_t>(first - samples.begin()) < kStartWithin * kSamplesPerSecond;
      if (begun && static_cast<size_t>(samples.end() - first) >= kListen * kSamplesPerSecond) {
        samples.erase(samples.begin(), first);
        samples.resize(static_cast<size_t>(kListen * kSamplesPerSecond));
        break;
      }
    }
    ASSERT_TRUE(send_close_request(run.pid()));
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    ASSERT_TRUE(begun) << "no music in the first " << kStartWithin << " s of sound";
  }
  ASSERT_EQ(samples.size(), static_cast<size_t>(kListen * kSamplesPerSecond));
  std::size_t sounding = 0;
  bool in_range = true;
  for (float v : samples) {
    sounding += v != 0.0f;
    in_range = in_range && std::isfinite(v) && v >= -1.0f && v <= 1.0f;
  }
  EXPECT_TRUE(in_range);
  EXPECT_GT(sounding, samples.size() / 4) << "the music stayed (nearly) silent";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// The player is an X11 program: an environment that names another video driver changes nothing.
TEST_F(PlayerWindow, OpensOnX11WhateverTheEnvironmentAsks) {
  PlayerRun run({"SDL_VIDEODRIVER=wayland", "QUARN_EXIT_AFTER_FIRST_FRAME=1"});
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_NE(run.err().find("[quarn:first-frame] "), std::string::npos) << run.err();
}

// A session bus that takes connections and never answers holds the start up for a moment, not for ever:
// the window still opens and the player says why it goes on without the bus, on the terminal it was started
// from as well as in the session log.
TEST_F(PlayerWindow, AStuckSessionBusDoesNotHoldTheStartUp) {
  std::string pattern = (fs::temp_directory_path() / "quarn_stuck_bus-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path socket_path = dir / "bus";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);  // connections wait in the queue; nobody speaks to them
  {
    PlayerRun run({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket_path.string(), "QUARN_EXIT_AFTER_FIRST_FRAME=1",
                   "XMODIFIERS=@im=ibus"},
                  {}, {}, {}, true);
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    const std::string line = "[QVN] The session bus does not answer; the game starts without it.\n";
    const std::string log = read_file(run.logs() / "host-latest.log");
    EXPECT_EQ(run.err(), line);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("[quarn:first-frame] "), std::string::npos) << log;
  }
  ::close(listener);
  fs::remove_all(dir);
}

// Overlays and performance tools wrap SDL and GL functions from a preloaded library that finds the real
// ones with RTLD_NEXT: the player's SDL must be in reach of it, and the player's calls must go through it.
TEST_F(PlayerWindow, APreloadedWrapperOfSdlSeesTheSwaps) {
  PlayerRun run({"LD_PRELOAD=" QUARN_SWAP_COUNTER, "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                 kAfterTwoFrames});
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  ASSERT_TRUE(send_close_request(run.pid()));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string err = run.err();
  const size_t at = err.find("[swap-counter] ");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_GT(std::stoll(err.substr(at + 15)), 0) << err;
}

TEST_F(PlayerWindow, TestPanicEndsTheProcessWithTheFatalStatus) {
  PlayerRun run({"QUARN_TEST_PANIC=window"});
  EXPECT_EQ(run.wait_exit(), 101);
  std::string err = run.err();
  EXPECT_NE(err.find("[quarn:stage] window_initializing\nthread 'main' "), std::string::npos) << err;
  EXPECT_NE(err.find("WGL_ARB_pixel_format is required\n"), std::string::npos) << err;
  EXPECT_NE(err.find("stack backtrace:\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("window_ready"), std::string::npos) << err;
}

// The executable runs the player from the module beside it, of its own build. When the module is missing,
// foreign, broken or dies while it loads, the executable says so on the terminal in one line and ends with a
// status that is not 0; a supervised run also shows the dialog.
TEST_F(PlayerWindow, AModuleThatCannotRunThePlayerIsReportedInOneLine) {
  const fs::path built = fs::path(std::getenv("QUARN_BINARY")).parent_path() / "quarn_player.so";
  const struct {
    const char* name;
    std::function<void(const fs::path& module)> make;
    const char* reason;
  } cases[] = {
      {"missing", [](const fs::path&) {}, "No such file or directory"},
      {"corrupt", [](const fs::path& m) { std::ofstream(m) << "not a module"; }, "it is not a player module"},
      {"foreign", [](const fs::path& m) { fs::copy_file("/bin/true", m); },
       "it belongs to another build of the player"},
      {"truncated",
       [&](const fs::path& m) {
         fs::copy_file(built, m);
         fs::resize_file(m, 1 << 20);  // into its loaded code: it dies of SIGBUS as it loads
       },
       "it died while loading ("},  // signal 7, which the sanitizers report as their own exit
  };
  for (const auto& c : cases) {
    for (const bool supervised : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (supervised ? ", supervised" : ", alone"));
      if (!supervised && std::string(c.name) == "truncated") continue;  // nobody is left to report it
      std::string pattern = (fs::temp_directory_path() / "quarn_lone_binary-XXXXXX").string();
      const fs::path lone = ::mkdtemp(pattern.data());
      fs::copy_file(std::getenv("QUARN_BINARY"), lone / "quarn");
      c.make(lone / "quarn_player.so");
      {
        PlayerRun run({}, {}, {}, (lone / "quarn").string(), supervised);
        EXPECT_EQ(run.wait_exit(), 1);
        const std::string expected = "Quarn: the player cannot be loaded from " + (lone / "quarn_player.so").string() + ": ";
        const std::string err = run.err();
        const size_t at = err.find(expected);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.substr(at + expected.size(), std::string(c.reason).size()), c.reason) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        if (supervised) {
          EXPECT_NE(run.dialogs().find("stopped unexpectedly"), std::string::npos) << run.dialogs();
        }
      }
      fs::remove_all(lone);
    }
  }
}

// What a desktop, a shell or a closed terminal sends the player reaches the game, which saves and ends as
// when its window is closed; the supervisor ends with it, without a crash report.
TEST_F(PlayerWindow, EndingSignalsToTheSupervisorEndTheGameCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    PlayerRun run({}, {}, {}, {}, true);
    ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n"));
    const pid_t child = run.child();
    ASSERT_GT(child, 0);
    ASSERT_EQ(::kill(run.pid(), signal), 0);
    EXPECT_EQ(run.wait_exit(), 0);
    const std::string log = read_file(run.logs() / "host-latest.log");
    EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(run.logs() / "crashes"));
    EXPECT_EQ(::kill(child, 0), -1) << "the game outlived its supervisor";
  }
}

// Under a file-size limit of 0 the player neither dies of it nor leaves an empty log: it says what it could
// not write and runs.
TEST_F(PlayerWindow, StartsUnderAFileSizeLimitAndSaysWhatItCouldNotWrite) {
  // The limit is the player's only: its output goes through a pipe to a writer without it.
  PlayerRun run({"QUARN_EXIT_AFTER_FIRST_FRAME=1"},
                {"-c", "set -o pipefail; (ulimit -f 0; exec \"$0\") 2>&1 | cat >&2", std::getenv("QUARN_BINARY")}, {},
                "/bin/bash", true);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string err = run.err();
  EXPECT_NE(err.find("Quarn: the game runs without its session log: cannot write " +
                     (run.logs() / "host-latest.log.tmp").string() + ": File too large\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[quarn:first-frame] "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(run.logs() / "host-latest.log.tmp"));
}

// The game's and the host's files in the user's folder, as an earlier run left them: good preferences,
// house settings of an older version (so the game rewrites them on the way out), a licence notice and the
// player memory.
struct UserFiles {
  std::string prefs, house, notice, memory;
};

fs::path user_folder(const fs::path& home) { return home / ".config" / "Quarn" / "appdata" / "szorbix"; }

// A preferences file: the game starts on the title, not on the options screen of a first start.
void put_preferences(const fs::path& dir) {
  std::string prefs(36, '\0');
  prefs[1] = 0x7A;
  prefs[9] = 1;
  prefs[17] = 0x20;
  std::ofstream(dir / "ZORBIX.PREFERENCES", std::ios::binary) << prefs;
}

void put_user_files(const fs::path& home) {
  const fs::path dir = user_folder(home);
  fs::create_directories(dir);
  put_preferences(dir);
  std::string house = {'S', 'Z', 'H', 'P', 8, 2, 0, 2, 2, 0, 0, 32};
  unsigned sum = 0;
  for (char c : house) sum += static_cast<unsigned char>(c);
  house += static_cast<char>((sum & 0xFF) ^ 0xA5);
  std::ofstream(dir / "SZORBIX.HOUSE", std::ios::binary) << house;
  std::ofstream(dir / "THIRD_PARTY_LICENSES.txt", std::ios::binary) << "an older notice";
  std::ofstream(dir / "quarn_player.ron", std::ios::binary) << "(scale_mode: None)";
}

UserFiles user_files(const fs::path& home) {
  const fs::path dir = user_folder(home);
  return {read_file(dir / "ZORBIX.PREFERENCES"), read_file(dir / "SZORBIX.HOUSE"),
          read_file(dir / "THIRD_PARTY_LICENSES.txt"), read_file(dir / "quarn_player.ron")};
}

// A run on the title, started with kHoldForKeys: TAB switches PAL / NTSC and '-' turns the music down once
// the title takes keys, then the game is left held, its keys acted on, for the test to close or lose its
// window and let it go on.
void change_two_settings(pid_t game) {
  ASSERT_TRUE(wait_until_held(game));
  ASSERT_TRUE(send_key(game, XK_Tab));
  ASSERT_TRUE(send_key(game, XK_minus));
  go_on(game);
  ASSERT_TRUE(wait_until_held(game));
}

void change_two_settings_and_close(PlayerRun& run) {
  change_two_settings(run.pid());
  ASSERT_TRUE(send_close_request(run.pid()));
  go_on(run.pid());
}

// The house settings of RESTORATION choosing song `choice`, music volume 32, in the user folder `dir`.
void put_house(const fs::path& dir, int choice) {
  fs::create_directories(dir);
  std::string house = {'S', 'Z', 'H', 'P', 9, 0, 0, 0, static_cast<char>(choice), 0, 0, 32};
  unsigned sum = 0;
  for (char c : house) sum += static_cast<unsigned char>(c);
  house += static_cast<char>((sum & 0xFF) ^ 0xA5);
  std::ofstream(dir / "SZORBIX.HOUSE", std::ios::binary) << house;
}

// A user's song "mine.mod" in the music folder of the user folder `dir`, with the house settings of
// RESTORATION choosing song `choice` (10: user song 0).
void put_user_song(const fs::path& dir, int choice) {
  fs::create_directories(dir / "music");
  const std::vector<uint8_t> song = quarn::tiny_mod("mine");
  std::ofstream(dir / "music" / "mine.mod", std::ios::binary)
      .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
  put_house(dir, choice);
}

// The user's song, chosen: also named by "SZORBIX.SONG".
void put_chosen_user_song(const fs::path& home) {
  put_user_files(home);
  put_user_song(user_folder(home), 10);
  std::ofstream(user_folder(home) / "SZORBIX.SONG", std::ios::binary) << "mine.mod";
}

// The song choice the house settings hold, -1 without a current house file.
int house_song_choice(const fs::path& home) {
  const std::string house = read_file(user_folder(home) / "SZORBIX.HOUSE");
  return house.size() == 13 && house[4] == 9 ? static_cast<unsigned char>(house[8]) : -1;
}

// Without an audio device, E twice (effects only, then music and effects) asks for the chosen song again:
// the game says there is no audio device and keeps the choice; the next run, with a sound card, plays it
// without a word about it.
TEST_F(PlayerWindow, NoAudioDeviceKeepsTheChosenSongForTheNextRun) {
  std::string pattern = (fs::temp_directory_path() / "quarn_song_choice_test-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  {
    PlayerRun run({kHoldForKeys}, {}, put_chosen_user_song);
    ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
    ASSERT_TRUE(send_key(run.pid(), XK_e));
    ASSERT_TRUE(send_key(run.pid(), XK_e));
    go_on(run.pid());
    ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
    ASSERT_TRUE(send_close_request(run.pid()));
    go_on(run.pid());
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    const std::string said = run.out();
    EXPECT_NE(said.find("[szorbix] There is no audio device; the game plays without music.\n"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("would not play"), std::string::npos) << said;
    EXPECT_NE(read_file(user_folder(run.home()) / "SZORBIX.HOUSE")[6], 0) << "E did not reach the game";
    EXPECT_EQ(house_song_choice(run.home()), 10);
    fs::copy(user_folder(run.home()), dir / "kept", fs::copy_options::recursive);
  }
  {
    PacedSoundCard card(dir);
    ASSERT_TRUE(card.ready());
    PlayerRun run({"ALSA_CONFIG_PATH=" + card.alsa_config().string()}, {}, [&dir](const fs::path& home) {
      fs::create_directories(user_folder(home));
      fs::copy(dir / "kept", user_folder(home), fs::copy_options::recursive);
    });
    ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
    EXPECT_TRUE(card.wait_for_seconds(2));
    ASSERT_TRUE(send_close_request(run.pid()));
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    const std::string said = run.out();
    for (const char* line : {"no audio device", "would not play", "not in your music folder"}) {
      EXPECT_EQ(said.find(line), std::string::npos) << said;
    }
    EXPECT_EQ(house_song_choice(run.home()), 10);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A whole player that cannot write a byte (a file size limit of 0, as on a full disk) leaves every file of
// the user's folder as it was; the same run with room writes them.
TEST_F(PlayerWindow, ARunThatCannotWriteLeavesTheUserFilesWhole) {
  {
    PlayerRun run({kHoldForKeys}, {}, put_user_files);
    const UserFiles before = user_files(run.home());
    change_two_settings_and_close(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    const UserFiles after = user_files(run.home());
    ASSERT_EQ(after.prefs.size(), 36u);
    EXPECT_NE(after.prefs[17], before.prefs[17]) << "TAB did not reach the game";
    ASSERT_EQ(after.house.size(), 13u);
    EXPECT_EQ(after.house[4], 9);
    EXPECT_NE(after.house[11], before.house[11]) << "'-' did not reach the game";
    EXPECT_NE(after.notice, before.notice);
  }
  UserFiles before, after;
  fs::path folder;
  int status = -1;
  {
    // Limits and ignored signals pass to the child; the test's own process has them only while it starts it.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &none);
    PlayerRun run({kHoldForKeys}, {}, put_user_files);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, handler);
    before = user_files(run.home());
    change_two_settings_and_close(run);
    status = run.wait_exit();
    after = user_files(run.home());
    folder = user_folder(run.home());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"SZORBIX.HOUSE", "THIRD_PARTY_LICENSES.txt", "ZORBIX.PREFERENCES",
                                            "music", "quarn_player.ron"}));
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(after.prefs, before.prefs);
  EXPECT_EQ(after.house, before.house);
  EXPECT_EQ(after.notice, before.notice);
  EXPECT_EQ(after.memory, before.memory);
}

// Does `act` to the window of the process `pid` from another client's connection; false when it has none.
bool act_on_window_of(pid_t pid, int (*act)(Display*, XID)) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window window = find_window_of(display, pid);
  if (window != None) {
    act(display, window);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return window != None;
}

// Destroys the window, as "xdotool windowclose" does.
bool destroy_window_of(pid_t pid) { return act_on_window_of(pid, XDestroyWindow); }

// Kills the X connection of the client that made the window, as "xkill" does.
bool kill_client_of(pid_t pid) { return act_on_window_of(pid, XKillClient); }

// Losing the window (another client destroys it) or the display (its connection is killed) is taken as the
// close button: the game saves and ends cleanly, and the supervisor writes no crash report and shows no
// dialog. So with the context made through EGL, and through GLX, the fallback.
void expect_a_clean_close_when(const std::function<bool(pid_t)>& lose) {
  for (const char* gl_path : {"SDL_VIDEO_X11_FORCE_EGL=1", "SDL_VIDEO_X11_FORCE_EGL=0"}) {
    SCOPED_TRACE(gl_path);
    PlayerRun run({gl_path, kHoldForKeys}, {}, put_user_files, {}, true);
    const UserFiles before = user_files(run.home());
    ASSERT_TRUE(run.wait_for_log("[quarn:stage] running\n"));
    const pid_t game = run.child();
    ASSERT_GT(game, 0);
    change_two_settings(game);
    ASSERT_TRUE(lose(game));
    go_on(game);
    EXPECT_EQ(run.wait_exit(), 0);

    const std::string log = read_file(run.logs() / "host-latest.log");
    EXPECT_NE(log.find("[quarn:stage] shutdown\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("X Error"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(run.logs() / "crashes"));
    EXPECT_EQ(run.dialogs(), "");
    const UserFiles after = user_files(run.home());
    ASSERT_EQ(after.prefs.size(), 36u);
    EXPECT_NE(after.prefs[17], before.prefs[17]) << "TAB was not saved";
    ASSERT_EQ(after.house.size(), 13u);
    EXPECT_NE(after.house[11], before.house[11]) << "'-' was not saved";
  }
}

TEST_F(PlayerWindow, AWindowDestroyedByAnotherClientClosesTheGameCleanly) {
  expect_a_clean_close_when(destroy_window_of);
}

TEST_F(PlayerWindow, AKilledConnectionToTheDisplayClosesTheGameCleanly) {
  expect_a_clean_close_when(kill_client_of);
}

// A user song whose read never returns (its disk stalled) holds nothing: F10 onto it, then E (effects only)
// silences the song that played before it, and F10 again plays the next song, the cartridge's own, while the
// read still stalls; the quit (the close button), SIGTERM or a lost display ends the process with the read
// still stalled, and the next launch on the same user folder is not refused.
TEST_F(PlayerWindow, AStalledSongHoldsNeitherTheSoundNorTheEnd) {
  std::string pattern = (fs::temp_directory_path() / "quarn_stalled_song-XXXXXX").string();
  const fs::path appdata = ::mkdtemp(pattern.data());
  const fs::path folder = appdata / "Quarn" / "appdata" / "szorbix";
  const std::string shared = "APPDATA=" + appdata.string();
  const std::string stall = "LD_PRELOAD=" QUARN_STALL_READS;
  const std::string asan = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
  constexpr size_t kSecond = 96000;  // samples, left and right
  auto quiet = [](float v) { return std::fabs(v) < 1e-4f; };
  auto sounds_since = [&quiet](const std::vector<float>& samples, size_t from) {
    return from < samples.size() && !std::all_of(samples.begin() + static_cast<long>(from), samples.end(), quiet);
  };
  // Whether a whole second after sample `from` is silent.
  auto silent_since = [&quiet](const std::vector<float>& samples, size_t from) {
    for (size_t end = samples.size(); end >= from + kSecond; end -= kSecond / 4) {
      if (std::all_of(samples.begin() + static_cast<long>(end - kSecond), samples.begin() + static_cast<long>(end),
                      quiet)) {
        return true;
      }
    }
    return false;
  };
  const std::vector<std::pair<const char*, std::function<bool(PlayerRun&)>>> endings = {
      {"the close button", [](PlayerRun& run) { return send_close_request(run.pid()); }},
      {"SIGTERM", [](PlayerRun& run) { return ::kill(run.pid(), SIGTERM) == 0; }},
      {"a lost display", [](PlayerRun& run) { return kill_client_of(run.pid()); }},
  };
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    fs::remove_all(folder);
    put_user_song(folder, 7);
    ASSERT_EQ(::mkfifo((folder / "music" / "mine.mod.stall").c_str(), 0600), 0);
    {
      PacedSoundCard card(appdata);
      ASSERT_TRUE(card.ready());
      PlayerRun run({shared, stall, asan, "ALSA_CONFIG_PATH=" + card.alsa_config().string(),
                     "QUARN_TEST_HOLD=poll@240,poll@300,poll@360,poll@420"});
      ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
      ASSERT_TRUE(wait_for_window(run.pid()));
      // The choice steps from cartridge song 7 through ALL IN TURN and SHUFFLE to the user song, one F10 at a
      // hold, each acted on before the next (the holds are 60 updates apart). SHUFFLE may already pick the
      // user song; once the song itself is chosen its read stalls.
      const auto stalled = [&run] { return run.err().find("[stall-reads] waiting") != std::string::npos; };
      int choice = 7;
      for (int hold = 0; hold < 3; ++hold) {
        if (!stalled()) {
          ASSERT_TRUE(send_key(run.pid(), XK_F10));
          ++choice;
        }
        go_on(run.pid());
        ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
      }
      go_on(run.pid());
      ASSERT_TRUE(quarn::testing::eventually(stalled)) << run.err();
      const std::vector<float> before = card.samples();
      EXPECT_FALSE(std::all_of(before.begin(), before.end(), quiet)) << "no music before the stalled song";
      ASSERT_TRUE(send_key(run.pid(), XK_e));
      const double at_e = static_cast<double>(before.size()) / kSecond;
      bool silent = false;
      for (double seconds = 2; !silent && seconds <= 60 && card.wait_for_seconds(at_e + seconds); ++seconds) {
        silent = silent_since(card.samples(), before.size());
      }
      EXPECT_TRUE(silent) << "the music played on after E";
      // F10 on to the first cartridge song (past the user song again when the read stalled under SHUFFLE),
      // each press seen in the house settings before the next; the song then sounds while the read stalls.
      const auto saved_choice = [&folder] {
        const std::string house = read_file(folder / "SZORBIX.HOUSE");
        return house.size() == 13 && house[4] == 9 ? static_cast<int>(static_cast<unsigned char>(house[8])) : -1;
      };
      size_t at_f10 = 0;
      while (choice != 0) {
        choice = choice == 10 ? 0 : choice + 1;
        at_f10 = card.samples().size();
        ASSERT_TRUE(send_key(run.pid(), XK_F10));
        ASSERT_TRUE(quarn::testing::eventually([&] { return saved_choice() == choice; }))
            << "the game saved song choice " << saved_choice() << ", not " << choice;
      }
      bool sounds = false;
      for (double seconds = 1; !sounds && seconds <= 60 && card.wait_for_seconds(at_f10 / double(kSecond) + seconds);
           ++seconds) {
        sounds = sounds_since(card.samples(), at_f10);
      }
      EXPECT_TRUE(sounds) << "the cartridge's song waited for the stalled read";
      ASSERT_TRUE(end(run));
      EXPECT_EQ(run.wait_exit(), 0) << run.err();
      EXPECT_NE(run.err().find("[quarn:stage] shutdown\n"), std::string::npos) << run.err();
      const std::string house = read_file(folder / "SZORBIX.HOUSE");
      ASSERT_EQ(house.size(), 13u);
      EXPECT_EQ(house[8], 0) << "the last F10 did not reach the game";
    }
    // The read still stalls; the folder is free.
    PlayerRun next({shared, stall, asan, "QUARN_EXIT_AFTER_FIRST_FRAME=1"});
    EXPECT_EQ(next.wait_exit(), 0) << next.err();
    EXPECT_EQ(next.err().find("already running"), std::string::npos) << next.err();
  }
  fs::remove_all(appdata);
}

// Four presses of '-' on the title while every sync and rename in the user folder waits (the stand-in holds
// them on the named pipe "saves.stall"): the game goes on to its 600th update with the disk still held, the
// file keeps its old value meanwhile, and once the disk comes back the close leaves the last volume asked.
TEST_F(PlayerWindow, MusicKeysOnAStalledDiskHoldNoFrame) {
  PlayerRun run({"QUARN_TEST_HOLD=poll@240,poll@600", "LD_PRELOAD=" QUARN_STALL_SAVES,
                 "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"},
                {}, [](const fs::path& home) { put_house(user_folder(home), 2); });
  const fs::path folder = user_folder(run.home());
  const fs::path pipe = folder / "saves.stall";
  bool held = false;
  const auto release = [&] {
    if (!held) return;
    held = false;
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    fs::remove(pipe);
    if (fd >= 0) ::close(fd);
  };
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  held = true;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(send_key(run.pid(), XK_minus));
  go_on(run.pid());
  const bool stalled = run.wait_for_stderr("[stall-saves] waiting on");
  const bool went_on = stalled && wait_until_held(run.pid());
  const std::string house_meanwhile = read_file(folder / "SZORBIX.HOUSE");
  release();
  ASSERT_TRUE(stalled) << run.err();
  ASSERT_TRUE(went_on) << "the game stopped at a save while the disk was held\n" << run.err();
  ASSERT_EQ(house_meanwhile.size(), 13u);
  EXPECT_EQ(house_meanwhile[11], 32);
  ASSERT_TRUE(send_close_request(run.pid()));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string house = read_file(folder / "SZORBIX.HOUSE");
  ASSERT_EQ(house.size(), 13u);
  EXPECT_EQ(house[11], 24) << "not the last volume asked";
}

// A music folder whose listing never returns (a hung network mount) holds no frame: once the chosen user song
// would not play, F10 has the folder listed again (the failed song's other chance) beside the frame loop, and
// the game goes on for 60 more updates; the close button, SIGTERM or the title's quit (Escape, then y; or both
// in one frame) ends the run with the listing still stalled, and the next launch on the same user folder starts.
// The folder holds preferences: a first start shows the options screen, which takes no Escape.
TEST_F(PlayerWindow, AStalledMusicFolderHoldsNeitherTheFramesNorTheEnd) {
  std::string pattern = (fs::temp_directory_path() / "quarn_stalled_folder-XXXXXX").string();
  const fs::path appdata = ::mkdtemp(pattern.data());
  const fs::path folder = appdata / "Quarn" / "appdata" / "szorbix";
  const fs::path pipe = folder / "music.stall";
  const std::string shared = "APPDATA=" + appdata.string();
  const std::string stall = "LD_PRELOAD=" QUARN_STALL_READS;
  const std::string asan = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
  const auto release = [&pipe] {
    const int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
    fs::remove(pipe);
    if (fd >= 0) ::close(fd);
  };
  struct Ending {
    const char* name;
    const char* holds;  // where the title takes keys, then 60 updates after F10 (and 60 more)
    std::function<void(pid_t)> end;
  };
  const Ending endings[] = {
      {"the close button", kHoldForKeys,
       [](pid_t pid) {
         ASSERT_TRUE(send_close_request(pid));
         go_on(pid);
       }},
      // Sent once the game runs again: a signal sent to a stopped process goes to whichever of its threads
      // runs first, here perhaps the one held in the listing; the ThreadSanitizer build runs a handler only
      // when its thread next calls into the runtime, which that thread never does.
      {"SIGTERM", kHoldForKeys,
       [](pid_t pid) {
         go_on(pid);
         ASSERT_EQ(::kill(pid, SIGTERM), 0);
       }},
      // The user presses Escape, sees the prompt, then presses y.
      {"Escape, then y", "QUARN_TEST_HOLD=poll@240,poll@300,poll@360",
       [](pid_t pid) {
         ASSERT_TRUE(send_key(pid, XK_Escape));
         go_on(pid);
         ASSERT_TRUE(wait_until_held(pid));
         ASSERT_TRUE(send_key(pid, XK_y));
         go_on(pid);
       }},
      // Both keys read in one frame.
      {"Escape y in one burst", kHoldForKeys,
       [](pid_t pid) {
         ASSERT_TRUE(send_key_events(pid, {{KeyPress, XK_Escape}, {KeyRelease, XK_Escape}, {KeyPress, XK_y},
                                           {KeyRelease, XK_y}}, true));
         go_on(pid);
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    fs::remove_all(folder);
    put_user_song(folder, 10);
    put_preferences(folder);
    std::ofstream(folder / "music" / "mine.mod", std::ios::binary) << "not a song";
    std::ofstream(folder / "SZORBIX.SONG", std::ios::binary) << "mine.mod";
    {
      PacedSoundCard card(appdata);
      ASSERT_TRUE(card.ready());
      PlayerRun run({shared, stall, asan, "ALSA_CONFIG_PATH=" + card.alsa_config().string(), ending.holds});
      ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
      ASSERT_NE(run.out().find("[szorbix] The chosen song would not play; playing ZORBIX.MUSIC.\n"), std::string::npos)
          << run.out();
      ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      ASSERT_TRUE(send_key(run.pid(), XK_F10));
      go_on(run.pid());
      const bool went_on = wait_until_held(run.pid());
      if (!went_on) release();
      ASSERT_TRUE(went_on) << "the frames stopped at F10\n" << run.err();
      ending.end(run.pid());
      EXPECT_EQ(run.wait_exit(), 0) << run.err();
      EXPECT_NE(run.err().find("[stall-reads] waiting on " + pipe.string()), std::string::npos) << run.err();
      EXPECT_NE(run.err().find("[quarn:stage] shutdown\n"), std::string::npos) << run.err();
    }
    // The listing still stalls; the folder is free.
    PlayerRun next({shared, stall, asan, "QUARN_EXIT_AFTER_FIRST_FRAME=1"});
    EXPECT_EQ(next.wait_exit(), 0) << next.err();
    EXPECT_EQ(next.err().find("already running"), std::string::npos) << next.err();
    release();
  }
  fs::remove_all(appdata);
}

// Every file under a folder (and every folder), with its bytes and its modification time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> folder_snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    files[e.path().string()] = {e.is_regular_file() ? read_file(e.path()) : "", e.last_write_time()};
  }
  return files;
}

// The game of a supervised run, once its session log says it is running; 0 when it does not come to that.
pid_t running_game(pid_t supervisor, const fs::path& log) {
  for (int i = 0; i < 600 && read_file(log).find("[quarn:stage] running\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  std::ifstream children("/proc/" + std::to_string(supervisor) + "/task/" + std::to_string(supervisor) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// A second player on a user folder in use says so in one line on its terminal and in a dialog, touches no file
// of the folder and ends with a failing status, supervised or not. The first plays on.
TEST_F(PlayerWindow, ASecondPlayerOnAFolderInUseIsRefused) {
  std::string pattern = (fs::temp_directory_path() / "quarn_shared_folder-XXXXXX").string();
  const fs::path appdata = ::mkdtemp(pattern.data());
  const fs::path folder = appdata / "Quarn" / "appdata" / "szorbix";
  const std::string shared = "APPDATA=" + appdata.string();
  {
    PlayerRun first({shared}, {}, {}, {}, true);
    const pid_t game = running_game(first.pid(), folder / "logs" / "host-latest.log.tmp");
    ASSERT_GT(game, 0);
    ASSERT_TRUE(wait_for_window(game));
    // Held still, so that nothing but the second player could change the folder meanwhile.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    ASSERT_EQ(::kill(game, SIGSTOP), 0);
    const auto before = folder_snapshot(folder);
    ASSERT_TRUE(before.count((folder / "logs" / "host-latest.log.tmp").string()));
    for (const bool supervised : {true, false}) {
      SCOPED_TRACE(supervised ? "supervised" : "alone");
      PlayerRun second({shared}, {"--scale=2"}, {}, {}, supervised);
      EXPECT_EQ(second.wait_exit(), 1);
      EXPECT_EQ(second.err(), "Quarn: the game is already running on the user folder " + folder.string() +
                                  "; this copy does not start.\n");
      EXPECT_NE(second.dialogs().find("already running on the user folder"), std::string::npos) << second.dialogs();
      EXPECT_EQ(folder_snapshot(folder), before);
    }
    ::kill(game, SIGCONT);
    ::kill(first.pid(), SIGCONT);
    ASSERT_TRUE(send_close_request(game));
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(first.dialogs(), "");
  }
  fs::remove_all(appdata);
}

// The lock goes with the processes that held it: a player killed outright leaves the folder free, whether its
// supervisor reported the crash or nothing supervised it.
TEST_F(PlayerWindow, AFolderIsFreeAgainOnceItsPlayerWasKilled) {
  std::string pattern = (fs::temp_directory_path() / "quarn_killed_folder-XXXXXX").string();
  const fs::path appdata = ::mkdtemp(pattern.data());
  const std::string shared = "APPDATA=" + appdata.string();
  for (const bool supervised : {true, false}) {
    SCOPED_TRACE(supervised ? "supervised" : "alone");
    {
      PlayerRun first({shared}, {}, {}, {}, supervised);
      if (supervised) {
        const pid_t game = running_game(first.pid(), appdata / "Quarn" / "appdata" / "szorbix" / "logs" / "host-latest.log.tmp");
        ASSERT_GT(game, 0);
        ASSERT_EQ(::kill(game, SIGKILL), 0);
        EXPECT_EQ(first.wait_exit(), 0);  // after its crash report and dialog
        EXPECT_NE(first.dialogs().find("process terminated by signal"), std::string::npos) << first.dialogs();
      } else {
        ASSERT_TRUE(first.wait_for_stderr("[quarn:stage] running\n")) << first.err();
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        EXPECT_EQ(first.wait_exit(), -1);
      }
    }
    PlayerRun next({shared, "QUARN_EXIT_AFTER_FIRST_FRAME=1"}, {}, {}, {}, supervised);
    EXPECT_EQ(next.wait_exit(), 0) << next.err();
    EXPECT_EQ(next.err().find("already running"), std::string::npos) << next.err();
  }
  fs::remove_all(appdata);
}

// Control+Shift+S typed whole between two looks at the keyboard (press and release in one frame) still
// cycles the picture scale.
TEST_F(PlayerWindow, AChordTypedWithinOneFrameCounts) {
  PlayerRun run({});
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  ASSERT_TRUE(wait_for_window(run.pid()));
  // Each chord is sent whole, within one flush; one sent before the window takes keys is sent again.
  for (int i = 0; i < 600 && run.out().find("Picture scale: ") == std::string::npos; ++i) {
    if (i % 20 == 0) {
      ASSERT_TRUE(send_chord(run.pid(), {XK_Control_L, XK_Shift_L, XK_s}));
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(send_close_request(run.pid()));
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_NE(run.out().find("Picture scale: "), std::string::npos) << run.out();
}

// With no window manager, fullscreen asked for changes nothing on screen: the game stays windowed, and a
// window moved afterwards is remembered at quit.
TEST_F(PlayerWindow, FullscreenAskedWithoutAWindowManagerLeavesTheWindowRemembered) {
  PlayerRun run({}, {"--fullscreen"}, put_user_files);
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  ASSERT_TRUE(wait_for_window(run.pid()));
  // Nobody carries fullscreen out, so the window is fitted as a window: it is, once the launch size is
  // remembered.
  const fs::path memory_file = user_folder(run.home()) / "quarn_player.ron";
  for (int i = 0; i < 1200 && read_file(memory_file).find("launch_window") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(read_file(memory_file).find("launch_window"), std::string::npos) << read_file(memory_file);
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = find_window_of(display, run.pid());
    ASSERT_NE(window, None);
    // The move reaches the player before the close request sent after it: the server keeps their order.
    XMoveWindow(display, window, 100, 80);
    XSync(display, False);
    Window root, child;
    unsigned border = 0, depth = 0;
    XGetGeometry(display, window, &root, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XCloseDisplay(display);
  }
  EXPECT_LT(w, 1920u);  // not made fullscreen by anybody
  ASSERT_TRUE(send_close_request(run.pid()));
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string memory = read_file(user_folder(run.home()) / "quarn_player.ron");
  const std::string centre = "window_centre: (" + std::to_string(x + static_cast<int>(w + 1) / 2) + ", " +
                             std::to_string(y + static_cast<int>(h + 1) / 2) + "),";
  EXPECT_NE(memory.find(centre), std::string::npos) << centre << " not in\n" << memory;
}

// A display of the test's own, an Xvfb server with openbox managing it (or, asked so, nobody), so that no
// other test meets the window manager or the keys typed on its keyboard. Empty `name` when either cannot
// start (openbox is not installed).
class ManagedDisplay {
 public:
  // Without `managed`, the display is the test's own but nobody manages it: only Xvfb is needed.
  explicit ManagedDisplay(bool managed = true) {
    const char* needs = managed ? "command -v openbox >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1"
                                : "command -v Xvfb >/dev/null 2>&1";
    if (std::system(needs) != 0) return;
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    server_ = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                    {}, ready[0]);
    ::close(ready[1]);
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (server_ <= 0 || number.empty()) return;
    display_ = ":" + number;
    if (!managed || start_manager()) name = display_;
  }
  ~ManagedDisplay() {
    for (pid_t pid : {manager_, server_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGCONT);
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t manager() const { return manager_; }
  // Starts the window manager and waits until it manages the display.
  bool start_manager() {
    const std::string& display = display_;
    manager_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + display}, -1);
    // Managing once it says so on the root window (EWMH).
    for (int i = 0; i < 1200 && manager_ > 0; ++i) {
      if (Display* d = XOpenDisplay(display.c_str())) {
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool managed = check != None &&
                             XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                                &format, &items, &after, &data) == Success &&
                             items == 1;
        if (data != nullptr) XFree(data);
        XCloseDisplay(d);
        if (managed) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Ends the window manager (as its own exit command does) and waits until it is gone.
  void end_manager() {
    if (manager_ <= 0) return;
    ::kill(manager_, SIGTERM);
    ::waitpid(manager_, nullptr, 0);
    manager_ = -1;
  }

  std::string name;

 private:
  std::string display_;
  // Starts `argv` with `extra` in its environment and its output nowhere; `close` is closed in it.
  static pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& extra, int close) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (close >= 0) posix_spawn_file_actions_addclose(&actions, close);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  pid_t server_ = -1, manager_ = -1;
};

// What happens to the fullscreen state of the player's window on a managed display: the switches the player
// asks the window manager for (its _NET_WM_STATE requests, which every client listening on the root window
// hears), and whether the window is fullscreen.
class FullscreenWatch {
 public:
  FullscreenWatch(const std::string& display_name, pid_t player) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    for (int i = 0; i < 1200 && window_ == None; ++i) {
      window_ = find_window_of(display_, player);
      if (window_ == None) std::this_thread::sleep_for(100ms);
    }
    state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    fullscreen_ = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~FullscreenWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && window_ != None; }

  bool fullscreen() {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display_, window_, state_, 0, 64, False, XA_ATOM, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      found = std::find(atoms, atoms + items, fullscreen_) != atoms + items;
    }
    if (data != nullptr) XFree(data);
    return found;
  }

  // The player's requests heard so far: true to make the window fullscreen, false to leave it.
  const std::vector<bool>& requests() {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      // The player's own (an application's); not one made for the window manager's own switch.
      if (e.type == ClientMessage && e.xclient.window == window_ && e.xclient.message_type == state_ &&
          static_cast<Atom>(e.xclient.data.l[1]) == fullscreen_ && e.xclient.data.l[3] == 1) {
        requests_.push_back(e.xclient.data.l[0] == 1);
      }
    }
    return requests_;
  }

  // Waits, a few minutes at most, until `count` requests were heard and the window is `fullscreen`.
  bool wait_for(size_t count, bool fullscreen) {
    for (int i = 0; i < 1800; ++i) {
      if (requests().size() >= count && this->fullscreen() == fullscreen) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The window manager's own switch, as its key or a pager asks for it.
  void manager_switch(bool on) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = state_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(fullscreen_);
    e.xclient.data.l[3] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
  Window window_ = None;
  Atom state_ = None, fullscreen_ = None;
  std::vector<bool> requests_;
};

// With a real window manager, F pressed twice at any spacing (the game's key, and the host's chord) leaves
// the window as it was, asking for exactly the two switches; a window manager that carries a switch out
// late has it carried out, undone by nobody; and a switch the window manager makes on its own is what the
// next F undoes.
TEST_F(PlayerWindow, FullscreenWithAWindowManagerEndsAsTheUserAsked) {
  ManagedDisplay managed;
  if (managed.name.empty()) GTEST_SKIP() << "needs openbox and Xvfb";
  const char* display = managed.name.c_str();
  PlayerRun run({"DISPLAY=" + managed.name});
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  FullscreenWatch watch(managed.name, run.pid());
  ASSERT_TRUE(watch.ready());
  size_t asked = 0;

  // F twice: the second in the frame after the first was acted on, then 0.4 s (about two dozen frames) and
  // 1 s after it. Two presses within one frame are one press to the game, so the first is waited for.
  for (const auto spacing : {0ms, 400ms, 1000ms}) {
    SCOPED_TRACE(spacing.count());
    ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display));
    for (int i = 0; i < 1200 && watch.requests().size() < asked + 1; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(spacing);
    ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display));
    ASSERT_TRUE(watch.wait_for(asked + 2, false)) << ::testing::PrintToString(watch.requests());
    asked += 2;
  }
  // The host's chord, the second as soon as the first was acted on.
  ASSERT_TRUE(send_chord(run.pid(), {XK_Control_L, XK_Shift_L, XK_f}, display));
  for (int i = 0; i < 1200 && watch.requests().size() < asked + 1; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(send_chord(run.pid(), {XK_Control_L, XK_Shift_L, XK_f}, display));
  ASSERT_TRUE(watch.wait_for(asked + 2, false)) << ::testing::PrintToString(watch.requests());
  asked += 2;

  // The window manager held for a second while F asks for fullscreen: it carries the switch out late, and
  // nobody asks for it to be undone.
  ASSERT_EQ(::kill(managed.manager(), SIGSTOP), 0);
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display));
  for (int i = 0; i < 1200 && watch.requests().size() < asked + 1; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);  // the manager's lateness: the player runs on meanwhile
  ASSERT_EQ(::kill(managed.manager(), SIGCONT), 0);
  ASSERT_TRUE(watch.wait_for(asked + 1, true)) << ::testing::PrintToString(watch.requests());
  asked += 1;

  // The window manager's own switch out of fullscreen: the next F makes it fullscreen again, the one after
  // leaves it.
  watch.manager_switch(false);
  for (int i = 0; i < 1200 && watch.fullscreen(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(watch.fullscreen());
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display));
  ASSERT_TRUE(watch.wait_for(asked + 1, true)) << ::testing::PrintToString(watch.requests());
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display));
  ASSERT_TRUE(watch.wait_for(asked + 2, false)) << ::testing::PrintToString(watch.requests());

  ASSERT_TRUE(send_close_request(run.pid(), display));
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  // Nothing more was asked than the user's presses.
  EXPECT_EQ(watch.requests(), (std::vector<bool>{true, false, true, false, true, false, true, false, true, true,
                                                 false}));
}

// Fullscreen asks the desktop to keep the display awake. The screen saver takes the request and holds its
// answer, and the session bus then stops; a quit right after F ends the game without waiting for the bus: a
// request the end waited for could only have failed first (the reply limit), and said so.
TEST_F(PlayerWindow, AQuitRightAfterFullscreenDoesNotWaitForAStoppedSessionBus) {
  ManagedDisplay managed;
  if (managed.name.empty()) GTEST_SKIP() << "needs openbox and Xvfb";
  quarn::testing::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  quarn::testing::FakeDesktop desktop(bus.address(), quarn::testing::Answer::Held, quarn::testing::Answer::Silent);
  const char* display = managed.name.c_str();
  // The user folder holds preferences: a first start shows the options screen, which takes no Escape.
  PlayerRun run({"DISPLAY=" + managed.name, "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "QUARN_TEST_HOLD=poll@240"},
                {}, put_user_files);
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  FullscreenWatch watch(managed.name, run.pid());
  ASSERT_TRUE(watch.ready());
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, false, display));
  go_on(run.pid());
  ASSERT_TRUE(watch.wait_for(1, true)) << ::testing::PrintToString(watch.requests());
  ASSERT_TRUE(desktop.wait_for_calls(1));
  EXPECT_EQ(desktop.calls()[0].member, "Inhibit");
  bus.stop();
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_Escape}, {KeyRelease, XK_Escape}, {KeyPress, XK_y},
                                          {KeyRelease, XK_y}},
                              true, display));
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string err = run.err();
  EXPECT_NE(err.find("[quarn:stage] shutdown\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("Could not inhibit display idle sleep"), std::string::npos) << err;
  EXPECT_EQ(err.find("made no progress"), std::string::npos) << err;
  bus.resume();
}

// Whether the X server draws the game's hidden pointer (an image without a visible pixel) over its window.
// Once the window manager that set the root's pointer has ended, the server may know no image of the pointer
// it draws in its stead: that is not the hidden one either.
bool pointer_hidden(Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return false;
  bool drawn = false;
  for (size_t i = 0; i < size_t{image->width} * image->height; ++i) drawn = drawn || (image->pixels[i] >> 24) != 0;
  XFree(image);
  return !drawn;
}

// The window manager that made the window fullscreen ends: the window is windowed again, and the game knows
// it (the pointer it hid after five still seconds in fullscreen is drawn again, and stays drawn). A new one
// comes and takes the window up fullscreen (as the state left on the window asks): the game knows that too
// (the still pointer is hidden again).
TEST_F(PlayerWindow, TheGameFollowsTheWindowWhenItsWindowManagerEndsOrComes) {
  ManagedDisplay managed;
  if (managed.name.empty()) GTEST_SKIP() << "needs openbox and Xvfb";
  const char* display_name = managed.name.c_str();
  // F at the 240th update; at the 960th the pointer has been still for five seconds (600 updates) in
  // fullscreen; 720 updates after a change of window manager it would have been hidden (or drawn) again.
  PlayerRun run({"DISPLAY=" + managed.name, "QUARN_TEST_HOLD=poll@240,poll@960,poll@1680,poll@2400"});
  FullscreenWatch watch(managed.name, run.pid());
  ASSERT_TRUE(watch.ready());
  Display* display = XOpenDisplay(display_name);
  ASSERT_NE(display, nullptr);
  int event_base = 0, error_base = 0;
  ASSERT_TRUE(XFixesQueryExtension(display, &event_base, &error_base));
  const Window root = DefaultRootWindow(display);
  // Puts the pointer over the middle of the window; the window's width.
  const auto pointer_to_window = [&] {
    const Window window = find_window_of(display, run.pid());
    Window child = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    Window r = 0;
    XGetGeometry(display, window, &r, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x + static_cast<int>(w) / 2, y + static_cast<int>(h) / 2);
    XSync(display, False);
    return w;
  };

  ASSERT_TRUE(wait_until_held(run.pid()));
  pointer_to_window();
  ASSERT_TRUE(send_key_events(run.pid(), {{KeyPress, XK_f}, {KeyRelease, XK_f}}, true, display_name));
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid()));
  ASSERT_TRUE(watch.wait_for(1, true)) << ::testing::PrintToString(watch.requests());
  EXPECT_TRUE(pointer_hidden(display));

  // The window manager ends while the game stands still; the pointer is put back over the window.
  managed.end_manager();
  EXPECT_LT(pointer_to_window(), 1280u);  // windowed again (the ended manager leaves its state on the window)
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid()));
  EXPECT_FALSE(pointer_hidden(display)) << "the game still takes the window for fullscreen";

  // Another window manager comes and takes the window up fullscreen. It says it manages the display before it
  // has taken up the windows already there: the game goes on once its window is fullscreen, so that the
  // updates counted to the next look are all updates in fullscreen, however slow the manager.
  ASSERT_TRUE(managed.start_manager());
  ASSERT_TRUE(quarn::testing::eventually([&] {
    Window r = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(display, find_window_of(display, run.pid()), &r, &x, &y, &w, &h, &border, &depth);
    return w == 1280u;
  })) << "the new window manager did not take the window up fullscreen";
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid()));
  EXPECT_EQ(pointer_to_window(), 1280u);
  EXPECT_TRUE(pointer_hidden(display)) << "the game takes the window for windowed";

  XCloseDisplay(display);
  ASSERT_TRUE(send_close_request(run.pid(), display_name));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
}

// Keys pressed and released twice while the player stands still (held at a count of its updates, a stall of
// a second or more), then read in one long frame.
std::vector<std::pair<int, KeySym>> twice(KeySym key, const std::vector<KeySym>& modifiers = {}) {
  std::vector<std::pair<int, KeySym>> events;
  for (KeySym m : modifiers) events.emplace_back(KeyPress, m);
  for (int i = 0; i < 2; ++i) {
    events.emplace_back(KeyPress, key);
    events.emplace_back(KeyRelease, key);
  }
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) events.emplace_back(KeyRelease, *m);
  return events;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every host toggle key pressed twice in one long frame acts twice, each press on what the one before made:
// F and Control+Shift+F leave the window as it was (two switches asked), V and Control+Shift+S step the
// picture scale twice, Control+Shift+N switches the presentation path there and back.
TEST_F(PlayerWindow, TwoPressesOfEachToggleKeyInOneLongFrameBothAct) {
  ManagedDisplay managed;
  if (managed.name.empty()) GTEST_SKIP() << "needs openbox and Xvfb";
  const char* display = managed.name.c_str();
  PlayerRun run({"DISPLAY=" + managed.name,
                 "QUARN_TEST_HOLD=poll@240,poll@300,poll@360,poll@420,poll@480,poll@540,poll@600,poll@660,poll@720,poll@780,poll@840"});
  FullscreenWatch watch(managed.name, run.pid());
  ASSERT_TRUE(watch.ready());
  const KeySym ctrl = XK_Control_L, shift = XK_Shift_L;
  const struct {
    const char* what;
    std::vector<std::pair<int, KeySym>> keys;
    const char* line;  // what each press prints, or nothing for the fullscreen switch
  } steps[] = {
      {"F", twice(XK_f), nullptr},
      {"Control+Shift+F", twice(XK_f, {ctrl, shift}), nullptr},
      {"V", twice(XK_v), "Picture scale: "},
      {"Control+Shift+S", twice(XK_s, {ctrl, shift}), "Picture scale: "},
      {"Control+Shift+N", twice(XK_n, {ctrl, shift}), "Toggled video backend to: "},
  };
  size_t asked = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(wait_until_held(run.pid()));
    ASSERT_FALSE(watch.fullscreen());
    const size_t lines_before = step.line != nullptr ? count_of(run.out(), step.line) : 0;
    ASSERT_TRUE(send_key_events(run.pid(), step.keys, true, display));
    go_on(run.pid());
    // Held again 60 updates later: every press was read and acted on by then.
    ASSERT_TRUE(wait_until_held(run.pid()));
    if (step.line != nullptr) {
      EXPECT_EQ(count_of(run.out(), step.line), lines_before + 2) << run.out();
    } else {
      ASSERT_TRUE(watch.wait_for(asked + 2, false)) << ::testing::PrintToString(watch.requests());
      asked += 2;
      std::vector<bool> want;
      for (size_t i = 0; i < asked; ++i) want.push_back(i % 2 == 0);
      EXPECT_EQ(watch.requests(), want);
    }
    go_on(run.pid());
  }
  ASSERT_TRUE(wait_until_held(run.pid()));
  ASSERT_TRUE(send_close_request(run.pid(), display));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_FALSE(watch.fullscreen());
}

// The pid of the process started from `executable` among the descendants of `root`; 0 when none is.
pid_t descendant_running(pid_t root, const fs::path& executable) {
  std::vector<pid_t> queue = {root};
  while (!queue.empty()) {
    const pid_t pid = queue.back();
    queue.pop_back();
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == executable) return pid;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) queue.push_back(child);
  }
  return 0;
}

// On a user folder that takes no byte (a full disk), the quit says which setting could not be remembered,
// and the game's last saves say that their change is lost, not that a next save will try again.
TEST_F(PlayerWindow, TheQuitOnAFolderThatCannotBeWrittenSaysWhatIsLost) {
  // The limit is the player's only: its output goes through a pipe to a writer without it.
  const fs::path binary = fs::canonical(std::getenv("QUARN_BINARY"));
  PlayerRun run({kHoldForKeys}, {"-c", "(ulimit -f 0; exec \"$0\") 2>&1 | cat >&2", binary.string()},
                put_user_files, "/bin/bash");
  ASSERT_TRUE(run.wait_for_stderr("[quarn:stage] running\n")) << run.err();
  const pid_t game = descendant_running(run.pid(), binary);
  ASSERT_GT(game, 0);
  change_two_settings(game);
  ASSERT_TRUE(send_close_request(game));
  go_on(game);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string err = run.err();
  const std::string memory = (user_folder(run.home()) / "quarn_player.ron").string();
  EXPECT_NE(err.find("[QVN] The window position could not be remembered in " + memory + ": "), std::string::npos)
      << err;
  EXPECT_EQ(err.find("[QVN] The picture scale could not be remembered"), std::string::npos) << err;
  const size_t ending = err.find("SZORBIX - shutting down.");
  ASSERT_NE(ending, std::string::npos) << err;
  const size_t lost = err.find("[szorbix] ZORBIX.PREFERENCES was not saved; the game is ending and the change is lost.\n");
  EXPECT_LT(lost, ending) << err;
  const size_t kept = err.rfind("tried again at the next save");
  EXPECT_TRUE(kept == std::string::npos || kept < err.find("is lost")) << err;
}

// A supervised launch shows the command line's warnings, the host's and the game's about its own options, on
// the terminal it was started from, each once, as well as in its session log.
TEST_F(PlayerWindow, CommandLineWarningsReachTheTerminalOfASupervisedLaunch) {
  PlayerRun run({"QUARN_EXIT_AFTER_FIRST_FRAME=1"},
                {"--scale=0", "--fullscreen=1", "--fulscreen", "--scale=", "--difficulty=hard"}, {}, {}, true);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  const std::string host =
      "[QVN] --scale=0 was not understood: --scale= takes a whole multiple from 1 to 255, or pixel-perfect, "
      "aspect-fit or stretch; the game opens without it.\n"
      "[QVN] --fullscreen=1 was not understood: --fullscreen takes no value; the game opens without it.\n"
      "[QVN] --scale= was not understood: --scale= takes a whole multiple from 1 to 255, or pixel-perfect, "
      "aspect-fit or stretch; the game opens without it.\n";
  const std::string game = "SZORBIX: fulscreen ignored: the game's own options are sound, edition and difficulty.\n";
  EXPECT_EQ(run.err(), host + game);
  const std::string log = read_file(run.logs() / "host-latest.log");
  EXPECT_NE(log.find(host), std::string::npos) << log;
  EXPECT_NE(log.find(game), std::string::npos) << log;
  EXPECT_NE(log.find("SZORBIX: difficulty=hard, for this launch only.\n"), std::string::npos) << log;
}

// With no folder of its own anywhere (HOME's unusable and every fallback folder taken), a supervised launch
// that can keep no session log runs the game in its own process: each start-up line reaches the terminal
// once.
TEST_F(PlayerWindow, EachStartUpLineReachesTheTerminalOnce) {
  const auto no_folder = [](const fs::path& home) {
    std::ofstream(home / "appdata-file") << "not a folder";
    fs::create_directories(home / "tmp");
    const std::string name = "quarn_szorbix-" + std::to_string(::getuid());
    for (int n = 0; n < 16; ++n) std::ofstream(home / "tmp" / (n == 0 ? name : name + "-" + std::to_string(n)));
  };
  std::string pattern = (fs::temp_directory_path() / "quarn_no_folder-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  no_folder(dir);
  PlayerRun run({"QUARN_EXIT_AFTER_FIRST_FRAME=1", "APPDATA=" + (dir / "appdata-file").string(),
                 "TMPDIR=" + (dir / "tmp").string()},
                {"--fulscreen"}, {}, {}, true);
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
  // The terminal: the game's own process writes both streams there.
  const std::string terminal = run.out() + run.err();
  std::map<std::string, int> said;
  std::istringstream lines(terminal);
  for (std::string line; std::getline(lines, line);) {
    for (const char* start : {"Quarn", "[QVN]", "SZORBIX: "}) {
      if (line.starts_with(start)) ++said[line];
    }
  }
  for (const auto& [line, count] : said) EXPECT_EQ(count, 1) << line;
  for (const char* line : {"Quarn: the game keeps nothing this run: ", "Quarn: the game runs without its session log: ",
                           "SZORBIX: fulscreen ignored: "}) {
    EXPECT_NE(terminal.find(line), std::string::npos) << line << " missing in\n" << terminal;
  }
  fs::remove_all(dir);
}

// A launch while an earlier run on the same folder still shows its crash report finds the folder held, and
// says why and what to do; once the report is closed the folder is free.
TEST_F(PlayerWindow, ALaunchWhileACrashReportShowsSaysSoAndWaitsForIt) {
  std::string pattern = (fs::temp_directory_path() / "quarn_crash_showing-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path folder = dir / "Quarn" / "appdata" / "szorbix";
  const std::string shared = "APPDATA=" + dir.string();
  // A dialog that stays until the test closes it.
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "bin" / "zenity") << "#!/bin/sh\necho \"$*\" >> " << (dir / "crash-dialogs").string()
                                        << "\nwhile [ ! -e " << (dir / "closed").string() << " ]; do sleep 0.1; done\n";
  fs::permissions(dir / "bin" / "zenity", fs::perms::owner_all);
  const std::string path = "PATH=" + (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/bin");
  {
    PlayerRun crashed({shared, path, "QUARN_TEST_PANIC=window"}, {}, {}, {}, true);
    for (int i = 0; i < 1200 && read_file(dir / "crash-dialogs").find("stopped unexpectedly") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(read_file(dir / "crash-dialogs").find("stopped unexpectedly"), std::string::npos);
    for (const bool supervised : {true, false}) {
      SCOPED_TRACE(supervised ? "supervised" : "alone");
      PlayerRun next({shared}, {}, {}, {}, supervised);
      EXPECT_EQ(next.wait_exit(), 1);
      EXPECT_EQ(next.err(), "Quarn: an earlier run on the user folder " + folder.string() +
                                " is showing its crash report; close it, then start again.\n");
      EXPECT_NE(next.dialogs().find("is showing its crash report"), std::string::npos) << next.dialogs();
      EXPECT_NE(next.dialogs().find("Close it, then start again."), std::string::npos) << next.dialogs();
    }
    std::ofstream(dir / "closed") << "";
    EXPECT_EQ(crashed.wait_exit(), 0);
  }
  PlayerRun after({shared, "QUARN_EXIT_AFTER_FIRST_FRAME=1"}, {}, {}, {}, true);
  EXPECT_EQ(after.wait_exit(), 0) << after.err();
  fs::remove_all(dir);
}

// ---- Two name entries in a row ----------------------------------------------------------------------

// Holds every `step` updates of the game's time, from the title taking keys on (the 240th update), `count`
// times.
std::string hold_every(int step, int count) {
  std::string plan = "QUARN_TEST_HOLD=poll@240";
  for (int n = 1; n <= count; ++n) plan += ",poll@" + std::to_string(240 + step * n);
  return plan;
}

// Holds every half second of the game's time (60 updates) for as long as any two-player game lasts.
std::string hold_every_half_second() { return hold_every(60, 4000); }

// Two players taking turns, both on the hiscore table: player one types his name and ends it by holding
// Return as a user does, the X server repeating it, for a second and a half; player two's entry opens and
// stays open through every repeat until his own Return; the table saved holds each name with its own score.
void held_return_ends_only_its_entry(bool managed) {
  ManagedDisplay own(managed);
  if (own.name.empty()) GTEST_SKIP() << (managed ? "needs openbox and Xvfb" : "needs Xvfb");
  fs::path hiscores;
  PlayerRun run({"DISPLAY=" + own.name, hold_every_half_second(), "QUARN_ENTROPY_SEED=7"}, {},
                [&](const fs::path& home) { hiscores = put_two_player_files(home); });
  const std::string written = read_file(hiscores);
  ASSERT_EQ(written.size(), szorbix::kHiscoreFileSize);
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  HeldGame game(run.pid());
  ASSERT_TRUE(game.found()) << "the game's state is not in the player's memory";
  ServerKeyboard keys(own.name, run.pid());
  ASSERT_TRUE(keys.ready()) << "no XTest on " << own.name;
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto entry_of = [&] { return walk::entry_of(game); };
  const auto state = [&] { return walk::game_state_text(game); };
  // Goes on to the next hold; false when the player ended instead.
  const auto next_hold = [&] {
    go_on(run.pid());
    return wait_until_held(run.pid());
  };
  ASSERT_TRUE(walk::play_to_a_name_entry(game, keys, next_hold)) << run.err();
  ASSERT_EQ(entry_of(), 1) << "player one's entry comes first";
  const int32_t scores[2] = {game.read(g.players[0].score), game.read(g.players[1].score)};
  ASSERT_GT(scores[0], 0);
  ASSERT_GT(scores[1], 0) << "player two made no points: his entry would not open";
  const int table = game.read(g.difficulty);

  // Player one's name, then Return held: down now, held while the game runs 180 updates (a second and a
  // half), the server repeating it, and then while the player stands still (a long frame) until three more
  // repeats came, so that the last repeats are read in the frame that lets the key go.
  while (game.read(g.hiscores.entry_delay) > 0) ASSERT_TRUE(next_hold());
  const KeySym enter = XK_Return;
  keys.type("mix");
  keys.down(enter);
  const int first = keys.presses(enter);
  for (int holds = 0; holds < 3; ++holds) ASSERT_TRUE(next_hold()) << run.err();
  const int before_release = keys.presses(enter);
  ASSERT_TRUE(quarn::testing::eventually([&] { return keys.presses(enter) >= before_release + 3; }))
      << "the X server does not repeat a held key";
  keys.up(enter);
  const int repeats = keys.presses(enter) - first;
  // Every repeat the server sent is read and acted on within a second of the game's time.
  for (int holds = 0; holds < 2; ++holds) ASSERT_TRUE(next_hold()) << run.err();
  EXPECT_EQ(entry_of(), 2) << "player one's Return, held with " << repeats << " repeats, ended player two's entry: "
                           << state();
  EXPECT_TRUE(read_file(hiscores) == written) << "the table was saved before player two's name";

  // Player two's name and a tap of Return end his entry; the table is saved.
  keys.type("bunt\r");
  for (int holds = 0; holds < 10000 && read_file(hiscores) == written; ++holds) ASSERT_TRUE(next_hold()) << run.err();
  EXPECT_EQ(entry_of(), 0);
  ASSERT_TRUE(send_close_request(run.pid(), own.name.c_str()));
  go_on(run.pid());
  EXPECT_EQ(run.wait_exit(), 0) << run.err();

  const std::string saved = read_file(hiscores);
  szorbix::HiscoreTables read_back{};
  ASSERT_TRUE(szorbix::hiscore_image_read(read_back, reinterpret_cast<const uint8_t*>(saved.data()), saved.size()));
  std::map<std::string, uint32_t> named;
  for (const szorbix::HiscoreEntry& e : read_back.tables[table]) {
    named[std::string(e.name, szorbix::kHiscoreNameLength)] = e.score;
  }
  const std::map<std::string, uint32_t> expected_rows = {{"MIX         ", uint32_t(scores[0])},
                                                        {"BUNT        ", uint32_t(scores[1])}};
  for (const auto& [name, score] : expected_rows) {
    ASSERT_TRUE(named.count(name)) << "\"" << name << "\" is not in the table saved";
    EXPECT_EQ(named[name], score) << name;
  }
  EXPECT_FALSE(named.count(std::string(szorbix::kHiscoreNameLength, ' '))) << "a row was saved without a name";
}

TEST_F(PlayerWindow, AHeldReturnEndsOnlyTheNameEntryItWasPressedIn) { held_return_ends_only_its_entry(false); }

TEST_F(PlayerWindow, AHeldReturnEndsOnlyTheNameEntryItWasPressedInWithAWindowManager) {
  held_return_ends_only_its_entry(true);
}

// ---- The extra-life choice in the shop -----------------------------------------------------------------

// A game on an X server of the test's own, with nobody managing it, that stops itself every few updates (so
// that a key pressed at one hold is let go before the server repeats it), the server's keyboard typing: the
// test reads and writes the held game's state between holds. Its files put `players` on the title.
class SteppedGame {
 public:
  explicit SteppedGame(szorbix::PlayersMode players) : own_(false), players_(players) {}
  bool has_display() const { return !own_.name.empty(); }
  const std::string& display() const { return own_.name; }
  // Starts the player and waits for its first hold.
  ::testing::AssertionResult start() {
    run_.emplace(std::vector<std::string>{"DISPLAY=" + own_.name, hold_every(kStep, 2000), "QUARN_ENTROPY_SEED=7"},
                 std::vector<std::string>{},
                 [players = players_](const fs::path& home) { put_two_player_files(home, players); });
    if (!wait_until_held(run_->pid())) return ::testing::AssertionFailure() << run_->err();
    game_.emplace(run_->pid());
    if (!game_->found()) return ::testing::AssertionFailure() << "the game's state is not in the player's memory";
    keys_.emplace(own_.name, run_->pid());
    if (!keys_->ready()) return ::testing::AssertionFailure() << "no XTest on " << own_.name;
    return ::testing::AssertionSuccess();
  }
  PlayerRun& run() { return *run_; }
  HeldGame& game() { return *game_; }
  ServerKeyboard& keys() { return *keys_; }
  // Lets the game run `holds` holds further (kStep updates each); false when the player ended instead.
  bool run_on(int holds = 1) {
    for (int i = 0; i < holds; ++i) {
      go_on(run_->pid());
      if (!wait_until_held(run_->pid())) return false;
    }
    return true;
  }
  // Runs on until `done` holds, within `holds` holds.
  bool until(const std::function<bool()>& done, int holds) {
    for (int i = 0; i < holds && !done(); ++i) {
      if (!run_on()) return false;
    }
    return done();
  }
  // The close is taken at the next update; the holds that still come are let go. The player's exit status.
  int close() {
    if (!send_close_request(run_->pid(), own_.name.c_str())) return -1;
    for (int holds = 0; holds < 100 && run_on();) ++holds;
    return run_->wait_exit();
  }
  // Return on the title starts the game; runs on until player one's ship is on the board.
  bool play_from_title() {
    const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
    keys_->type("\r");
    return until([&] {
      return game_->read(g.top_mode) == szorbix::MODE_GAME && game_->read(g.phase) == szorbix::PHASE_PLAYING &&
             game_->read(g.players[0].ship.alive) && game_->read(g.players[0].in_play);
    }, 600);
  }

 private:
  static constexpr int kStep = 6;
  ManagedDisplay own_;
  szorbix::PlayersMode players_;
  std::optional<PlayerRun> run_;
  std::optional<HeldGame> game_;
  std::optional<ServerKeyboard> keys_;
};

// Two players at once, player one in the shop (the workstation's bench opens it) with the cursor on the extra
// life: he buys it with FIRE held for more than a second, the X server repeating it. The choice of who gets
// the life opens and stays open, nobody's lives change; his RIGHT and a new FIRE give the life to player two.
TEST_F(PlayerWindow, AFireHeldToBuyALifeLeavesItsChoiceOpenForThePartner) {
  SteppedGame stepped(szorbix::kTwoAtOnce);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto state = [&] {
    const szorbix::ExtraLifeChoice life = game.read(g.extra_life);
    return walk::game_state_text(game) + ", shop cursor " + std::to_string(game.read(g.shop.cursor)) +
           ", choice active " + std::to_string(life.active) + " for player " + std::to_string(life.choice + 1) +
           ", lives " + std::to_string(game.read(g.players[0].purse.lives)) + " and " +
           std::to_string(game.read(g.players[1].purse.lives));
  };
  // A key pressed at one hold and let go at the next.
  const auto tap = [&](KeySym key) {
    keys.down(key);
    const bool on = stepped.run_on();
    keys.up(key);
    return on && stepped.run_on();
  };

  keys.type("\r");
  ASSERT_TRUE(stepped.until([&] {
    return game.read(g.top_mode) == szorbix::MODE_GAME && game.read(g.phase) == szorbix::PHASE_PLAYING;
  }, 200)) << state() << "\n" << run.err();
  ASSERT_EQ(game.read(g.players_mode), szorbix::kTwoAtOnce);
  ASSERT_TRUE(game.read(g.players[0].in_play) && game.read(g.players[1].in_play)) << state();

  // Credits for anything, then Control+3 on the workstation: each player in turn visits the shop, player one
  // first.
  for (int p = 0; p < 2; ++p) ASSERT_TRUE(game.write(g.players[p].purse.credits, uint32_t{50000}));
  ASSERT_TRUE(walk::set_workstation(run.pid(), 1));
  keys.down(XK_Control_L);
  ASSERT_TRUE(tap(XK_3));
  keys.up(XK_Control_L);
  ASSERT_TRUE(stepped.until([&] { return game.read(g.phase) == szorbix::PHASE_SHOP && szorbix::shop_ready(game.read(g.shop)); },
                    200))
      << state() << "\n" << run.err();
  ASSERT_EQ(game.read(g.current_player), 0) << "player one visits first";
  const int32_t lives[2] = {game.read(g.players[0].purse.lives), game.read(g.players[1].purse.lives)};
  ASSERT_LT(lives[1], 5) << "a sixth life would be armour";

  // The cursor on the extra life, found in the shop's own list; FIRE held for 11 holds (66 updates).
  const szorbix::ShopState shop = game.read(g.shop);
  int32_t life_entry = -1;
  for (int32_t i = 0; i < szorbix::shop_exit_index(shop) && life_entry < 0; ++i) {
    if (szorbix::shop_item(shop, i)->action == szorbix::kShopExtraLife) life_entry = i;
  }
  ASSERT_GE(life_entry, 0);
  ASSERT_TRUE(game.write(g.shop.cursor, life_entry));
  keys.down(XK_space);
  bool opened = false;
  for (int held = 0; held < 11; ++held) {
    ASSERT_TRUE(stepped.run_on()) << run.err();
    opened = opened || game.read(g.extra_life.active) != 0;
  }
  const int before_release = keys.presses(XK_space);
  ASSERT_TRUE(quarn::testing::eventually([&] { return keys.presses(XK_space) >= before_release + 3; }))
      << "the X server does not repeat a held key";
  ASSERT_TRUE(stepped.run_on());
  keys.up(XK_space);
  ASSERT_TRUE(stepped.run_on(2));
  EXPECT_TRUE(opened) << "the FIRE bought nothing: " << state();
  EXPECT_TRUE(game.read(g.extra_life.active)) << "the buying FIRE, held, made the choice: " << state();
  EXPECT_EQ(game.read(g.extra_life.chooser), 0) << "the buyer chooses";
  EXPECT_EQ(game.read(g.players[0].purse.lives), lives[0]) << state();
  EXPECT_EQ(game.read(g.players[1].purse.lives), lives[1]) << state();
  ASSERT_TRUE(game.read(g.extra_life.active));

  // The buyer's RIGHT offers the life to player two, a new FIRE gives it.
  for (int taps = 0; taps < 20 && game.read(g.extra_life.choice) != 1; ++taps) ASSERT_TRUE(tap(XK_Right));
  ASSERT_EQ(game.read(g.extra_life.choice), 1) << state();
  for (int taps = 0; taps < 20 && game.read(g.extra_life.active) != 0; ++taps) ASSERT_TRUE(tap(XK_space));
  ASSERT_EQ(game.read(g.extra_life.active), 0) << state();
  EXPECT_EQ(game.read(g.players[0].purse.lives), lives[0]) << state();
  EXPECT_EQ(game.read(g.players[1].purse.lives), lives[1] + 1) << "player two was not given the life: " << state();

  EXPECT_EQ(stepped.close(), 0) << run.err();
}

// "=" held on the title while the window manager ends: the window loses the keyboard focus (the window system
// lets go of the key) and gets it back while the key is still down and repeating. That is one press: the
// music volume (32 in the house settings) goes one step up, to 34, not two.
TEST_F(PlayerWindow, AKeyHeldWhileTheWindowManagerEndsIsOnePress) {
  ManagedDisplay managed;
  if (managed.name.empty()) GTEST_SKIP() << "needs openbox and Xvfb";
  PlayerRun run({"DISPLAY=" + managed.name, "QUARN_TEST_HOLD=poll@240,poll@300,poll@360,poll@420,poll@480"}, {},
                [](const fs::path& home) { put_house(user_folder(home), 0); });
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  ServerKeyboard keys(managed.name, run.pid());
  ASSERT_TRUE(keys.ready()) << "no XTest on " << managed.name;
  const auto volume = [&] {
    const std::string house = read_file(user_folder(run.home()) / "SZORBIX.HOUSE");
    return house.size() == 13 ? static_cast<unsigned char>(house[11]) : -1;
  };
  ASSERT_EQ(volume(), 32);
  keys.down(XK_equal);
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  // The window manager ends while the key is held; the focus goes with it.
  managed.end_manager();
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  // The focus comes back while the key is still down, and the server repeats it into the window.
  keys.focus();
  const int before = keys.presses(XK_equal);
  ASSERT_TRUE(quarn::testing::eventually([&] { return keys.presses(XK_equal) >= before + 3; }))
      << "the X server does not repeat a held key";
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  keys.up(XK_equal);
  go_on(run.pid());
  ASSERT_TRUE(wait_until_held(run.pid())) << run.err();
  ASSERT_TRUE(send_close_request(run.pid(), managed.name.c_str()));
  go_on(run.pid());
  ASSERT_EQ(run.wait_exit(), 0) << run.err();
  EXPECT_EQ(volume(), 34) << "the held key moved the volume by a press when the focus went or came back";
}

// ---- Keys held through a pause and let go away from the window ----------------------------------------------

// One player on the board, the X server's keyboard typing. Right held through a pause moves the ship as soon as
// the game goes on. Held while another window takes the keyboard focus and let go there, it stops the ship while
// the focus is still away. Pressed again in the same poll that brings the focus back, it is a new press: its
// press counter counts it, and the ship moves.
TEST_F(PlayerWindow, AKeyHeldThroughAPauseOrLetGoAwayFromTheWindowActsAsTheUserHeldIt) {
  SteppedGame stepped(szorbix::kOnePlayer);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto x = [&] { return game.read(g.players[0].ship.x); };
  const auto state = [&] {
    return walk::game_state_text(game) + ", paused " + std::to_string(game.read(g.paused)) + ", ship at " +
           std::to_string(x());
  };
  // The ship mid-board and shielded, while the player stands still.
  const auto place_ship = [&] {
    return game.write(g.players[0].ship.x, 280.0f) && game.write(g.players[0].ship.shield_ticks, int32_t{100000});
  };
  const auto right_presses = [&] {
    return walk::console_byte(run.pid(), QUARN_KEY_REGISTERS_OFFSET + QVN_KEY_RIGHT) >> 1;
  };

  ASSERT_TRUE(stepped.play_from_title()) << state() << "\n" << run.err();
  ASSERT_TRUE(place_ship());

  // Paused, Right goes down; P ends the pause.
  keys.type("p");
  ASSERT_TRUE(stepped.until([&] { return game.read(g.paused) != 0; }, 20)) << state();
  keys.down(XK_Right);
  ASSERT_TRUE(stepped.run_on(3));
  const float paused_at = x();
  keys.type("p");
  ASSERT_TRUE(stepped.run_on());
  EXPECT_EQ(game.read(g.paused), 0) << state();
  EXPECT_GT(x(), paused_at) << "Right held through the pause did not move the ship as the game went on: " << state();

  // Another window takes the keyboard focus: Right held still moves the ship; let go there, it stops it.
  ASSERT_TRUE(place_ship());
  ASSERT_TRUE(keys.focus_elsewhere());
  ASSERT_TRUE(stepped.run_on(2));
  EXPECT_GT(x(), 280.0f) << "Right, held as the focus went, let go of the ship: " << state();
  keys.up(XK_Right);
  ASSERT_TRUE(stepped.run_on(2));
  const float stopped = x();
  ASSERT_TRUE(stepped.run_on(6));
  EXPECT_EQ(x(), stopped) << "Right, let go in another window, still moved the ship: " << state();

  // The focus comes back with a new press of Right, read in the same poll.
  const int presses = right_presses();
  keys.focus();
  keys.down(XK_Right);
  ASSERT_TRUE(stepped.run_on(2));
  EXPECT_EQ(right_presses(), (presses + 1) & 0x7F) << "the press that came with the focus was lost";
  EXPECT_GT(x(), stopped) << state();
  keys.up(XK_Right);

  EXPECT_EQ(stepped.close(), 0) << run.err();
}

// ---- Presses made while a screen waits ------------------------------------------------------------------------

// One player on the title, the X server's keyboard typing. Right turns a page and the title waits; Right, Right,
// Escape and y typed in that wait act in the order typed: two more pages, the QUIT GAME prompt, and y quits.
TEST_F(PlayerWindow, RightRightEscapeYTypedAfterAPageTurnQuits) {
  SteppedGame stepped(szorbix::kOnePlayer);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto state = [&] {
    return walk::game_state_text(game) + ", title page " + std::to_string(game.read(g.title.page)) + ", its wait " +
           std::to_string(game.read(g.title.input_delay));
  };
  ASSERT_TRUE(stepped.until([&] {
    return game.read(g.top_mode) == szorbix::MODE_TITLE && game.read(g.title.page) == 0 &&
           game.read(g.title.input_delay) == 0;
  }, 600)) << state() << "\n" << run.err();
  keys.down(XK_Right);
  keys.up(XK_Right);
  ASSERT_TRUE(stepped.until([&] { return game.read(g.title.page) == 4; }, 20)) << state();
  ASSERT_GT(game.read(g.title.input_delay), 0) << "the page turn's wait is over before the keys: " << state();
  for (KeySym sym : {XK_Right, XK_Right, XK_Escape, XK_y}) {
    keys.down(sym);
    keys.up(sym);
  }
  // Quitting takes about 30 holds.
  int holds = 0;
  while (holds < 400 && stepped.run_on()) ++holds;
  EXPECT_LT(holds, 400) << "the game did not quit: " << state();
  if (holds == 400) {
    ASSERT_TRUE(send_close_request(run.pid(), stepped.display().c_str()));
    while (stepped.run_on()) {
    }
  }
  EXPECT_EQ(run.wait_exit(), 0) << run.err();
}

// One player out of ships on the continue screen. FIRE tapped in its start wait leaves it open with the shared
// continues unspent once the wait is over; FIRE then held answers it, and the game goes on with one continue
// less.
TEST_F(PlayerWindow, FireTappedInTheContinueScreensStartWaitLeavesItOpen) {
  SteppedGame stepped(szorbix::kOnePlayer);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();
  const auto state = [&] {
    return walk::game_state_text(game) + ", start wait " + std::to_string(game.read(g.flow.continue_wait)) +
           ", continues " + std::to_string(game.read(g.flow.shared_continues));
  };
  ASSERT_TRUE(stepped.play_from_title()) << state() << "\n" << run.err();
  // Out of ships: the continue screen opens.
  ASSERT_TRUE(game.write(g.players[0].purse.lives, int32_t{0}) && game.write(g.flow.deaths_pending, uint16_t{1}));
  ASSERT_TRUE(stepped.until([&] { return game.read(g.phase) == szorbix::PHASE_CONTINUE; }, 20)) << state();
  ASSERT_GT(game.read(g.flow.continue_wait), 20) << state();
  const int32_t continues = game.read(g.flow.shared_continues);
  keys.type(" ");
  ASSERT_TRUE(stepped.until([&] { return game.read(g.flow.continue_wait) == 0; }, 60)) << state();
  ASSERT_TRUE(stepped.run_on(10));
  EXPECT_EQ(game.read(g.phase), szorbix::PHASE_CONTINUE) << "the tap in the start wait answered: " << state();
  EXPECT_EQ(game.read(g.flow.shared_continues), continues) << state();
  keys.down(XK_space);
  ASSERT_TRUE(stepped.until([&] { return game.read(g.phase) != szorbix::PHASE_CONTINUE; }, 20)) << state();
  keys.up(XK_space);
  EXPECT_EQ(game.read(g.flow.shared_continues), continues - 1) << state();
  EXPECT_EQ(stepped.close(), 0) << run.err();
}

// One player on the title: G opens the options. Space tapped within half a second of their opening, in their
// start delay, leaves them open once the delay is over; Space tapped then closes them. Three times, the tap at
// a different moment of the delay.
TEST_F(PlayerWindow, SpaceTappedInTheOptionsStartDelayLeavesThemOpen) {
  SteppedGame stepped(szorbix::kOnePlayer);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto state = [&] {
    return walk::game_state_text(game) + ", options start delay " + std::to_string(game.read(g.options.start_delay)) +
           ", cursor " + std::to_string(game.read(g.options.cursor));
  };
  const auto on_title = [&] {
    return game.read(g.top_mode) == szorbix::MODE_TITLE && game.read(g.title.input_delay) == 0;
  };
  const auto in_options = [&] { return game.read(g.top_mode) == szorbix::MODE_OPTIONS; };
  // A hold is 6 updates of 1/120 s: the taps come 1, 4 and 8 holds (0.05 to 0.4 s) after the options open.
  for (int after : {1, 4, 8}) {
    SCOPED_TRACE(testing::Message() << "Space " << after << " holds into the options");
    ASSERT_TRUE(stepped.until(on_title, 600)) << state() << "\n" << run.err();
    keys.type("g");
    ASSERT_TRUE(stepped.until(in_options, 20)) << state();
    ASSERT_TRUE(stepped.run_on(after));
    ASSERT_GT(game.read(g.options.start_delay), 0) << "the delay is over before the tap: " << state();
    keys.type(" ");
    ASSERT_TRUE(stepped.until([&] { return game.read(g.options.start_delay) == 0; }, 40)) << state();
    ASSERT_TRUE(stepped.run_on(10));
    EXPECT_TRUE(in_options()) << "Space tapped in the start delay closed the options: " << state();
    EXPECT_EQ(game.read(g.options.cursor), szorbix::kOptionSaveRow) << state();
    keys.type(" ");
    ASSERT_TRUE(stepped.until([&] { return !in_options(); }, 20)) << "Space after the delay left them open: " << state();
  }
  EXPECT_EQ(stepped.close(), 0) << run.err();
}

// One player in the shop (the workstation's bench opens it), the cursor on PLASMA: Down and Space typed at
// once move the cursor to FIRE BALLS and then buy FIRE BALLS, wherever in the shop's pace they fall.
TEST_F(PlayerWindow, DownSpaceTypedQuicklyInTheShopBuysTheItemBelow) {
  SteppedGame stepped(szorbix::kOnePlayer);
  if (!stepped.has_display()) GTEST_SKIP() << "needs Xvfb";
  ASSERT_TRUE(stepped.start());
  PlayerRun& run = stepped.run();
  HeldGame& game = stepped.game();
  ServerKeyboard& keys = stepped.keys();
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  const auto state = [&] {
    return walk::game_state_text(game) + ", shop cursor " + std::to_string(game.read(g.shop.cursor)) + ", credits " +
           std::to_string(game.read(g.players[0].purse.credits));
  };
  const auto ready = [&] {
    return game.read(g.phase) == szorbix::PHASE_SHOP && szorbix::shop_ready(game.read(g.shop));
  };
  ASSERT_TRUE(stepped.play_from_title()) << state() << "\n" << run.err();
  ASSERT_TRUE(game.write(g.players[0].purse.credits, uint32_t{50000}));
  ASSERT_TRUE(walk::set_workstation(run.pid(), 1));
  keys.down(XK_Control_L);
  keys.down(XK_3);
  ASSERT_TRUE(stepped.run_on());
  keys.up(XK_3);
  keys.up(XK_Control_L);
  ASSERT_TRUE(stepped.until(ready, 200)) << state() << "\n" << run.err();
  constexpr int32_t kPlasma = 4, kFireBalls = 5;
  const uint32_t price = szorbix::shop_item(game.read(g.shop), kFireBalls)->price;
  // The keys go down 0, 1 and 2 holds after the shop is ready for input: at different ticks of its pace.
  for (int after : {0, 1, 2}) {
    SCOPED_TRACE(testing::Message() << "Down, Space " << after << " holds after the shop was ready");
    ASSERT_TRUE(stepped.until(ready, 100)) << state();
    ASSERT_TRUE(game.write(g.shop.cursor, kPlasma));
    ASSERT_TRUE(stepped.run_on(after));
    const uint32_t credits = game.read(g.players[0].purse.credits);
    keys.down(XK_Down);
    keys.up(XK_Down);
    keys.type(" ");
    ASSERT_TRUE(stepped.until([&] { return game.read(g.players[0].purse.credits) != credits; }, 40)) << state();
    ASSERT_TRUE(stepped.run_on(10));
    EXPECT_EQ(game.read(g.shop.cursor), kFireBalls) << "the Down was lost: " << state();
    EXPECT_EQ(credits - game.read(g.players[0].purse.credits), price) << "not FIRE BALLS bought: " << state();
  }
  EXPECT_EQ(stepped.close(), 0) << run.err();
}

}  // namespace

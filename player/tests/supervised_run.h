// A supervised run of the real player as a user starts it, on a display of the test's choosing, with its
// terminal, session log, dialogs and user folder in a scratch folder; and the few X requests the tests make
// of the game's window. Shared by the tests of the display's loss and of the run's end.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform_test_support.h"
#include "run_processes.h"

namespace quarn::testing::supervised {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks every tenth of a second until `done` holds, for at most `bound`; only a hang reaches the bound of five
// minutes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration bound = std::chrono::minutes(5)) {
  for (const auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

inline pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// An X server of the test's own, as a desktop runs one: it resets once its last client has left, and it can
// be ended. `options` go to it too (an authority file, say).
class OwnServer {
 public:
  explicit OwnServer(const std::vector<std::string>& options = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawn(args, {"PATH=/usr/bin:/bin"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number_ += c;
    ::close(fds[0]);
  }
  ~OwnServer() { end(); }
  bool ready() const { return pid_ > 0 && !number_.empty(); }
  std::string name() const { return ":" + number_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

inline fs::path user_folder(const fs::path& home) { return home / ".config" / "Quarn" / "appdata" / "szorbix"; }

// House settings of an older version: the game's end rewrites them, which shows that it ran.
inline std::string old_house_settings() {
  std::string house = {'S', 'Z', 'H', 'P', 8, 2, 0, 2, 2, 0, 0, 32};
  unsigned sum = 0;
  for (char c : house) sum += static_cast<unsigned char>(c);
  return house + static_cast<char>((sum & 0xFF) ^ 0xA5);
}

// Where a run's files are: its home, its terminal (the file its output goes to) and the folder of the fake
// programs first on its PATH; and where the test reads the home's files: the home itself, unless the home is
// seen through a file system of the test's own, when the test reads the folder behind it (which never waits).
struct RunPlace {
  fs::path home;
  fs::path terminal;
  fs::path bin;
  fs::path read_home;
  // Folders on PATH before `bin` (one of the home's, as Debian's ~/.profile puts ~/.local/bin there).
  std::vector<fs::path> path_first = {};
  // Folders on PATH after /usr/bin and /bin.
  std::vector<fs::path> path_last = {};
};

// One supervised run of the player on `display`, as a user starts it: its terminal is a file of the scratch
// folder, and a fake "zenity" first on the PATH notes each dialog. At its end it lets go of what its test
// held (let_go_at_end), ends the supervisor and the game when they are still there, and fails the test when
// any other process of the run is left (the supervisor's keeper, a dialog), naming it.
class SupervisedRun {
 public:
  // With `earlier`, the run is a second launch in the home of that run (which outlives it), with a terminal of
  // its own. With `terminal_fd`, that descriptor is the terminal instead of a file (terminal() then reads nothing).
  SupervisedRun(const std::string& display, std::vector<std::string> env_extra, const SupervisedRun* earlier = nullptr,
                int terminal_fd = -1)
      : owns_home_(earlier == nullptr) {
    fs::path home;
    if (earlier != nullptr) {
      home = earlier->home();
    } else {
      std::string pattern = (fs::temp_directory_path() / "quarn_display_loss-XXXXXX").string();
      home = ::mkdtemp(pattern.data());
      fs::create_directories(user_folder(home));
      std::ofstream(user_folder(home) / "SZORBIX.HOUSE", std::ios::binary) << old_house_settings();
      fs::create_directory(home / "bin");
    }
    start(display, std::move(env_extra),
          {home, home / (earlier != nullptr ? "terminal-2" : "terminal"), home / "bin", home}, terminal_fd);
  }
  // A run in a home that the test made and keeps, with the files it put there.
  SupervisedRun(const std::string& display, std::vector<std::string> env_extra, const RunPlace& place)
      : owns_home_(false) {
    start(display, std::move(env_extra), place);
  }
  ~SupervisedRun() {
    // A process held in the kernel is not ended, even by SIGKILL, before its hold is let go.
    for (auto let_go = let_go_.rbegin(); let_go != let_go_.rend(); ++let_go) (*let_go)();
    if (pid_ > 0 && !poll_exit()) {
      if (game_ > 0) ::kill(game_, SIGKILL);  // also when it is held
      run_processes::end_with_its_children(pid_);
    }
    if (pid_ > 0) run_processes::expect_none_left(mark_, "The supervised run of " + place_.home.string());
    std::error_code ignored;
    if (owns_home_) fs::remove_all(place_.home, ignored);
  }
  SupervisedRun(const SupervisedRun&) = delete;
  SupervisedRun& operator=(const SupervisedRun&) = delete;

  // `let_go` lets go of a call the test holds (a stalled disk, a pipe nobody reads), however the test ends:
  // the run's end does it first, before it ends what is still running and looks for what is left.
  void let_go_at_end(std::function<void()> let_go) { let_go_.push_back(std::move(let_go)); }

  bool started() const { return pid_ > 0; }
  // The entry in the environment of every process of the run.
  const std::string& mark() const { return mark_; }
  pid_t supervisor() const { return pid_; }
  const fs::path& home() const { return place_.home; }
  fs::path folder() const { return user_folder(place_.read_home); }
  pid_t game() {
    if (game_ == 0) {
      std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
      children >> game_;
    }
    return game_;
  }
  fs::path logs() const { return folder() / "logs"; }
  std::string log() const { return quarn::testing::read_file(logs() / (exited_ ? "host-latest.log" : "host-latest.log.tmp")); }
  std::string terminal() const {
    return quarn::testing::read_file(place_.read_home / place_.terminal.lexically_relative(place_.home));
  }
  std::string dialogs() const { return quarn::testing::read_file(place_.bin / "dialogs"); }
  std::string house() const { return quarn::testing::read_file(folder() / "SZORBIX.HOUSE"); }
  bool crash_reported() const { return fs::exists(logs() / "crashes"); }

  // Waits until the game has stopped itself at `point`; false when it ended first.
  bool wait_for_hold(const std::string& point) {
    const std::string line = "[quarn:hold] " + point + "\n";
    return wait_until([&] { return poll_exit() || (log().find(line) != std::string::npos && game_stopped()); }) &&
           !exited_;
  }
  void go_on() { ::kill(game(), SIGCONT); }
  bool wait_for_log(const std::string& text) {
    return wait_until([&] { return poll_exit() || log().find(text) != std::string::npos; }) && !exited_;
  }
  // The supervisor's exit status, or -1 when it did not end (within `bound`).
  int wait_exit(std::chrono::steady_clock::duration bound = std::chrono::minutes(5)) {
    wait_until([&] { return poll_exit(); }, bound);
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  void start(const std::string& display, std::vector<std::string> env_extra, const RunPlace& place,
             int terminal_fd = -1) {
    place_ = place;
    std::ofstream(place.bin / "zenity") << "#!/bin/sh\necho \"$*\" >> " << (place.bin / "dialogs").string() << "\n";
    fs::permissions(place.bin / "zenity", fs::perms::owner_all);
    std::ofstream(place.bin / "no-alsa.conf") << "";
    std::string path;
    for (const fs::path& folder : place.path_first) path += folder.string() + ":";
    std::vector<std::string> env = {"HOME=" + place.home.string(), "DISPLAY=" + display,
                                    "PATH=" + path + place.bin.string() + ":/usr/bin:/bin"};
    for (const fs::path& folder : place.path_last) env.back() += ":" + folder.string();
    // No sound device and no leak check, unless the run says otherwise.
    const auto named = [&](const std::string& name) {
      return std::any_of(env_extra.begin(), env_extra.end(), [&](const std::string& e) { return e.starts_with(name); });
    };
    if (!named("ALSA_CONFIG_PATH=")) env.push_back("ALSA_CONFIG_PATH=" + (place.bin / "no-alsa.conf").string());
    if (!named("ASAN_OPTIONS=")) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const char* name : {"XAUTHORITY", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (std::getenv(name) != nullptr && !named(std::string(name) + "=")) {
        env.push_back(std::string(name) + "=" + std::getenv(name));
      }
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    env.push_back(mark_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (terminal_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, terminal_fd, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, place.terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_ = spawn({std::getenv("QUARN_BINARY")}, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
  }

  bool poll_exit() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }
  bool game_stopped() { return quarn::testing::process_stopped(game()); }

  RunPlace place_;
  std::string mark_ = run_processes::new_mark();
  std::vector<std::function<void()>> let_go_;
  bool owns_home_ = true;
  pid_t pid_ = -1;
  pid_t game_ = 0;
  int status_ = 0;
  bool exited_ = false;
};

// The top-level window whose _NET_WM_PID is `pid`.
inline Window window_of(Display* display, pid_t pid) {
  // Windows of tests running beside this one come and go while the tree is walked.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = None;
  unsigned count = 0;
  if (pid_atom == None || !XQueryTree(display, root, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Runs `act` on a connection of the test's own to `display`; false when it cannot connect.
inline bool on_display(const std::string& display, const std::function<bool(Display*)>& act) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  const bool done = act(d);
  XSync(d, False);
  XCloseDisplay(d);
  return done;
}

// Presses the close button of `window` as a window manager does: WM_DELETE_WINDOW. False when the message
// could not be sent.
inline bool send_close_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  return XSendEvent(display, window, False, NoEventMask, &event) != 0;
}

// The server drops the connection of the client that made the game's window, as "xkill" has it do.
inline bool kill_client_of(const std::string& display, pid_t game) {
  return on_display(display, [game](Display* d) {
    const Window window = window_of(d, game);
    if (window != None) XKillClient(d, window);
    return window != None;
  });
}

}  // namespace quarn::testing::supervised

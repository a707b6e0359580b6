// The real player's window and game as a test walks it: the window found by its process, the game's state
// read from the player's memory, the X server's own keyboard, a user folder where a game reaches the hiscore
// table, and a game played from the title to its first name entry. Shared by the window tests and the
// stalled-folder walk.
#pragma once

#include <gtest/gtest.h>

#include "entry_internal.h"
#include "game_state.h"
#include "hiscores.h"
#include "house_settings.h"
#include "phases.h"
#include "prefs.h"
#include "quarn/console_memory.h"
// Xlib's macros (None, Status, ...) collide with gtest's names and the game's: it comes after.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform_test_support.h"

namespace quarn::testing::walk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarn::testing::read_file;

inline fs::path game_folder(const fs::path& home) { return home / ".config" / "Quarn" / "appdata" / "szorbix"; }

inline Window find_window_under(Display* display, Window top, Atom pid_atom, pid_t pid, int depth);

// The top-level window whose _NET_WM_PID is `pid`, found by walking the root's children (and, where a window
// manager framed it, theirs).
inline Window find_window_of(Display* display, pid_t pid) {
  // Windows of tests running beside this one come and go while the tree is walked: a window gone before it
  // is asked about is simply not ours, not a reason for Xlib to end the process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return None;
  return find_window_under(display, DefaultRootWindow(display), pid_atom, pid, 2);
}

inline Window find_window_under(Display* display, Window top, Atom pid_atom, pid_t pid, int depth) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = None;
  if (!XQueryTree(display, top, &root, &parent, &children, &count)) return None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
      XFree(data);
    }
  }
  for (unsigned i = 0; i < count && found == None && depth > 1; ++i) {
    found = find_window_under(display, children[i], pid_atom, pid, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

// The player module's symbol `name` in the running player `pid`: where the module is mapped (its first
// mapping, at offset 0) plus the symbol's value in the module file's own symbol table; 0 when not found.
inline uintptr_t module_symbol_address(pid_t pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  uintptr_t start = 0;
  std::string module;
  for (std::string line; std::getline(maps, line) && module.empty();) {
    // "start-end perms offset device inode path": the module file may be mapped again elsewhere (a
    // sanitizer's symbolizer reads it), at other offsets.
    std::istringstream fields(line);
    std::string range, perms, offset;
    fields >> range >> perms >> offset;
    if (!line.ends_with("/quarn_player.so") || std::stoull(offset, nullptr, 16) != 0) continue;
    start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    module = line.substr(line.find('/'));
  }
  const std::string image = module.empty() ? std::string() : read_file(module);
  // Reads a record of the image at `at`, or nothing past its end.
  const auto record = [&image]<class T>(T& out, uint64_t at) {
    if (at > image.size() || image.size() - at < sizeof out) return false;
    std::memcpy(&out, image.data() + at, sizeof out);
    return true;
  };
  Elf64_Ehdr header{};
  if (!record(header, 0)) return 0;
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table{}, strings{};
    if (!record(table, header.e_shoff + i * header.e_shentsize) || table.sh_type != SHT_SYMTAB ||
        !record(strings, header.e_shoff + uint64_t{table.sh_link} * header.e_shentsize)) {
      continue;
    }
    for (uint64_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      if (record(symbol, at) && strings.sh_offset + symbol.st_name < image.size() &&
          name == image.c_str() + strings.sh_offset + symbol.st_name) {
        return start + symbol.st_value;
      }
    }
  }
  return 0;
}

// A word of the player's memory, found by its symbol in the player module.
class PlayerWord {
 public:
  PlayerWord(pid_t pid, const std::string& symbol)
      : memory_(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC)),
        address_(module_symbol_address(pid, symbol)) {}
  ~PlayerWord() {
    if (memory_ >= 0) ::close(memory_);
  }
  PlayerWord(const PlayerWord&) = delete;
  PlayerWord& operator=(const PlayerWord&) = delete;
  bool found() const { return memory_ >= 0 && address_ != 0; }
  uintptr_t address() const { return address_; }
  template <class T>
  T read(uintptr_t offset = 0) const {
    return read_at<T>(address_ + offset);
  }
  // Reads at the address `at` of the player's memory (a pointer read from the word).
  template <class T>
  T read_at(uintptr_t at) const {
    T value{};
    if (::pread(memory_, &value, sizeof value, static_cast<off_t>(at)) != sizeof value) return T{};
    return value;
  }
  // Writes at the address `at` of the player's memory (not an offset: a pointer read from the word).
  template <class T>
  bool write(uintptr_t at, T value) const {
    return ::pwrite(memory_, &value, sizeof value, static_cast<off_t>(at)) == sizeof value;
  }

 private:
  int memory_;
  uintptr_t address_;
};

// The byte at `offset` of the console memory of the player `pid` (an input register, say); 0 when not found.
inline uint8_t console_byte(pid_t pid, uintptr_t offset) {
  const PlayerWord memory(pid, "qvn_memory");
  const auto base = memory.found() ? memory.read<uintptr_t>() : 0;
  return base != 0 ? memory.read_at<uint8_t>(base + offset) : 0;
}

// Says in the console's system block of the player `pid` that the host runs on a development workstation
// (`on` 1) or not (0): on one, the game's bench keys (Control and a digit) act.
inline bool set_workstation(pid_t pid, uint32_t on) {
  const PlayerWord memory(pid, "qvn_memory");
  const auto base = memory.found() ? memory.read<uintptr_t>() : 0;
  return base != 0 && memory.write(base + QUARN_SYSTEM_BLOCK_OFFSET + offsetof(QuarnSystemBlock, workstation), on);
}

// The game of a player held at one of its points, read from its memory: where a test must act (a name
// entry open, a player still without points) is the game's state, which no file or line shows before the
// entry ends. A field is named by the same field of this process's own game, which has the same layout. A
// test that sets the game up where no key reaches in time (credits, a cursor) writes a field the same way,
// best while the player is stopped.
class HeldGame {
 public:
  explicit HeldGame(pid_t pid) : game_(pid, "_ZN7szorbix12_GLOBAL__N_16g_gameE") {}
  bool found() const { return game_.found(); }

  template <class T>
  T read(const T& field) const {
    return game_.read<T>(offset_of(field));
  }
  template <class T>
  bool write(const T& field, T value) const {
    return game_.write(game_.address() + offset_of(field), value);
  }

 private:
  template <class T>
  static uintptr_t offset_of(const T& field) {
    const auto* own = reinterpret_cast<const char*>(&szorbix::game_state());
    return static_cast<uintptr_t>(reinterpret_cast<const char*>(&field) - own);
  }

  PlayerWord game_;
};

// The X server's own keyboard (the XTest extension): its keys go to the window with the input focus, and a
// key held down repeats as a real keyboard's does, at the server's rate. The player's window is given the
// focus, and the key events it gets are watched, so a test knows the server's repeats came.
class ServerKeyboard {
 public:
  ServerKeyboard(const std::string& display_name, pid_t player) : display_(XOpenDisplay(display_name.c_str())) {
    if (display_ == nullptr) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return;
    for (int i = 0; i < 1200 && window_ == None; ++i) {
      window_ = find_window_of(display_, player);
      if (window_ == None) std::this_thread::sleep_for(100ms);
    }
    // The server's repeat on (a test server may start with it off), soon and quick as a user would set it.
    XKeyboardControl control{};
    control.auto_repeat_mode = AutoRepeatModeOn;
    XChangeKeyboardControl(display_, KBAutoRepeatMode, &control);
    XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 250, 30);
    XSelectInput(display_, window_, KeyPressMask);
    XSync(display_, False);
  }
  ~ServerKeyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr && window_ != None; }

  void down(KeySym sym) { send(sym, true); }
  void up(KeySym sym) { send(sym, false); }
  // Each character's key pressed and released, in order ('\r': Return).
  void type(const std::string& keys) {
    for (char c : keys) {
      const KeySym sym = c == '\r' ? XK_Return : static_cast<KeySym>(c);
      down(sym);
      up(sym);
    }
  }
  // Gives the player's window the keyboard focus, as a click on it does with no window manager.
  void focus() {
    target_ = window_;
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  // Another window, the test's own, takes the keyboard focus; the keys go there until `focus()`. False when the
  // window does not show.
  bool focus_elsewhere() {
    if (other_ == None) {
      const Window root = DefaultRootWindow(display_);
      other_ = XCreateSimpleWindow(display_, root, 0, 0, 64, 64, 0, 0, 0);
      XMapWindow(display_, other_);
      XSync(display_, False);
      const bool shows = quarn::testing::eventually([&] {
        XWindowAttributes seen{};
        return XGetWindowAttributes(display_, other_, &seen) && seen.map_state == IsViewable;
      });
      if (!shows) return false;
    }
    target_ = other_;
    XSetInputFocus(display_, other_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    return true;
  }
  // The presses of `sym` the window was sent so far, repeats included.
  int presses(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == KeyPress) ++seen_[e.xkey.keycode];
    }
    return seen_[code];
  }

 private:
  void send(KeySym sym, bool press) {
    XSetInputFocus(display_, target_ == None ? window_ : target_, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), press ? True : False, CurrentTime);
    XSync(display_, False);
  }

  Display* display_;
  Window window_ = None;
  Window other_ = None;
  Window target_ = None;  // the window the keys go to: the player's unless another took the focus
  std::map<unsigned, int> seen_;
};

// A user folder where two players (taking turns, unless `players_mode` says at once) each make the hiscore
// table: preferences for two players with hiscores saved, the game's default edition and difficulty, and a
// table of low scores (20 down to 1) written by the game's own writer, in the file the game reads. Returns
// that file.
inline fs::path put_two_player_files(const fs::path& home,
                                     szorbix::PlayersMode players_mode = szorbix::kTwoTakingTurns) {
  const fs::path dir = game_folder(home);
  fs::create_directories(dir);
  szorbix::PrefsImage prefs = szorbix::prefs_defaults();
  szorbix::prefs_set_u16(prefs, 4, 1);  // hiscores saved
  szorbix::prefs_set_players_mode(prefs, players_mode);
  std::ofstream(dir / "ZORBIX.PREFERENCES", std::ios::binary)
      .write(reinterpret_cast<const char*>(prefs.bytes.data()), szorbix::kPrefsSize);
  const szorbix::HouseImage house =
      szorbix::encode_house_file({szorbix::kEnhanced, 0, 2, 2, 0, 0, 32});
  std::ofstream(dir / "SZORBIX.HOUSE", std::ios::binary)
      .write(reinterpret_cast<const char*>(house.data()), house.size());
  szorbix::HiscoreTables tables{};
  tables.variant = 1;
  szorbix::hiscore_defaults(tables);
  for (auto& table : tables.tables) {
    for (int place = 0; place < szorbix::kHiscorePlaces; ++place) table[place].score = uint32_t(20 - place);
  }
  uint8_t image[szorbix::kHiscoreFileSize];
  szorbix::hiscore_image_write(tables, prefs, image);
  char name[21];
  szorbix::hiscore_file_name(prefs, 1, name);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(image), sizeof image);
  return dir / name;
}


// The player whose name entry is open, 0 when none is.
inline int entry_of(const HeldGame& game) {
  const szorbix::GameState& g = szorbix::game_state();  // names the held game's fields
  return game.read(g.hiscores.entry_active) ? int{game.read(g.hiscores.entry_player)} : 0;
}

// What the game shows, for a failure's message.
inline std::string game_state_text(const HeldGame& game) {
  const szorbix::GameState& g = szorbix::game_state();
  std::ostringstream out;
  out << "mode " << game.read(g.top_mode) << ", phase " << game.read(g.phase) << ", scores "
      << game.read(g.players[0].score) << " and " << game.read(g.players[1].score) << ", entry of player "
      << entry_of(game) << ", statistics shown " << int{game.read(g.statistics.shown)};
  return out.str();
}

// Plays a game from the title to its first name entry: Return starts the game. On the board each player
// fires until he has points; on the continue screen DOWN is held until NO is chosen, then FIRE ends the
// player's game (FIRE on YES would continue it); the rank lists and GAME OVER take FIRE. `next` lets the game
// go on to its next look (false when the player ended first); `seen` is told each phase looked at.
inline ::testing::AssertionResult play_to_a_name_entry(const HeldGame& game, ServerKeyboard& keys,
                                                       const std::function<bool()>& next,
                                                       const std::function<void(int32_t)>& seen = {}) {
  const szorbix::GameState& g = szorbix::game_state();
  keys.type("\r");
  bool down_held = false;
  const auto hold_down = [&](bool held) {
    if (held != down_held) held ? keys.down(XK_Down) : keys.up(XK_Down);
    down_held = held;
  };
  for (bool started = false;;) {
    if (!next()) return ::testing::AssertionFailure() << "the player ended during the game";
    const bool in_game = game.read(g.top_mode) == szorbix::MODE_GAME;
    if (!in_game && entry_of(game) != 0) break;
    started = started || in_game;
    if (!in_game && started) {
      return ::testing::AssertionFailure() << "the game ended without a name entry: " << game_state_text(game);
    }
    const int32_t phase = in_game ? game.read(g.phase) : -1;
    if (seen) seen(phase);
    const bool scoreless = game.read(g.players[game.read(g.current_player) & 1].score) == 0;
    const bool choosing = phase == szorbix::PHASE_CONTINUE && game.read(g.flow.continue_wait) == 0;
    hold_down(choosing && game.read(g.flow.continue_yes) != 0);
    if ((phase == szorbix::PHASE_PLAYING && scoreless) || (choosing && !down_held) ||
        phase == szorbix::PHASE_RANK_LIST || phase == szorbix::PHASE_GAME_OVER) {
      keys.type(" k");
    }
  }
  hold_down(false);
  return ::testing::AssertionSuccess();
}

}  // namespace quarn::testing::walk

// gameshots: the built-in game run headless for a number of host ticks with a scripted key list; every
// K ticks the page shown last is written through the palette as a PNG picture.
//
//   gameshots --ticks 3000 --every 100 --out shots --keys "t=300:key=RETURN,t=400:down=LEFT,t=460:up=LEFT"
//
// Ticks are host ticks (120 a second); the game is drawn every second tick, as a 60 Hz host does.
// key=NAME presses and releases the key (held 4 ticks); down=/up= hold and let go. Names are the
// console's key names (qvn_key_name, any case), plus RETURN for Enter. --skip-first-options leaves out
// the options screen of a first start; --start-game begins a game at once; --workstation runs as a
// development workstation, where Ctrl+digit keys jump to the bench's board situations. --launch KEY=VALUE
// (repeatable) passes a launch argument, as the host's command line does: --launch edition=restoration.
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "qvn.h"
#include "quarn/console_memory.h"

namespace {

struct KeyEvent {
  long tick;
  uint8_t key;
  bool down;
};

struct Options {
  long ticks = 600;
  long every = 60;
  std::string out = "gameshots";
  std::string keys;
  std::string data = QUARN_GAMESHOTS_DATA;
  std::string seed = "1";
  bool skip_first_options = false;
  bool start_game = false;
  bool workstation = false;
  std::vector<std::pair<std::string, std::string>> launch;
};

void usage() {
  std::cerr << "usage: gameshots [--ticks N] [--every K] [--out DIR] [--keys \"t=300:key=RETURN,...\"]\n"
               "                 [--seed S] [--data DIR] [--skip-first-options] [--start-game] [--workstation]\n"
               "                 [--launch KEY=VALUE]...\n";
}

bool parse_long(const char* text, long& out) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || v < 0) return false;
  out = v;
  return true;
}

// The key code whose console name matches (any case); RETURN names Enter.
int key_code(const std::string& name) {
  if (strcasecmp(name.c_str(), "RETURN") == 0) return 10;
  for (int k = 1; k < 256; ++k) {
    const char* n = qvn_key_name(uint32_t(k));
    if (n != nullptr && *n != 0 && strcasecmp(n, name.c_str()) == 0) return k;
  }
  return -1;
}

// "t=300:key=RETURN" entries separated by commas or blanks.
bool parse_keys(const std::string& text, std::vector<KeyEvent>& events) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of(", ", i);
    const std::string item = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? text.size() : end + 1;
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    long tick = 0;
    if (item.rfind("t=", 0) != 0 || colon == std::string::npos || !parse_long(item.substr(2, colon - 2).c_str(), tick)) {
      std::cerr << "gameshots: bad key entry \"" << item << "\" (expected t=TICK:key=NAME)\n";
      return false;
    }
    const std::string action = item.substr(colon + 1);
    const size_t eq = action.find('=');
    const std::string verb = action.substr(0, eq);
    const int code = eq == std::string::npos ? -1 : key_code(action.substr(eq + 1));
    if (code < 0 || (verb != "key" && verb != "down" && verb != "up")) {
      std::cerr << "gameshots: bad key entry \"" << item << "\" (unknown key or action)\n";
      return false;
    }
    if (verb == "key") {
      events.push_back({tick, uint8_t(code), true});
      events.push_back({tick + 4, uint8_t(code), false});
    } else {
      events.push_back({tick, uint8_t(code), verb == "down"});
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const KeyEvent& a, const KeyEvent& b) { return a.tick < b.tick; });
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// The graphics banks, the font ROM and the palette from the cartridge's data folder, as start-up loads
// them; a missing file leaves its region as it is.
void load_cart_data(uint8_t* base, const std::string& dir) {
  constexpr size_t kBanks = 4;
  constexpr size_t kBankPixels = QUARN_VRAM_SHEET_SIZE / kBanks;
  constexpr size_t kBankMask = QUARN_VRAM_MASK_SIZE / kBanks;
  std::vector<uint8_t> bytes;
  for (size_t n = 0; n < kBanks; ++n) {
    if (!read_file(dir + "/gfx/" + std::to_string(n) + ".gfx", bytes) || bytes.size() != kBankPixels + kBankMask) {
      continue;
    }
    std::memcpy(base + QUARN_VRAM_SHEET_OFFSET + n * kBankPixels, bytes.data(), kBankPixels);
    std::memcpy(base + QUARN_VRAM_MASK_OFFSET + n * kBankMask, bytes.data() + kBankPixels, kBankMask);
  }
  if (read_file(dir + "/font.rom", bytes)) {
    std::memcpy(base + QUARN_FONT_SLOTS_OFFSET, bytes.data(), std::min<size_t>(bytes.size(), QUARN_FONT_SLOTS_SIZE));
  }
  if (read_file(dir + "/palettes/szorbix_aga.pal", bytes) && bytes.size() == QUARN_HARDWARE_PALETTE_SIZE) {
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 255;
    std::memcpy(base + QUARN_HARDWARE_PALETTE_OFFSET, bytes.data(), bytes.size());
  }
}

bool write_png(const std::string& path, const uint8_t* page, int32_t width, int32_t height, const uint8_t* palette) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<uint8_t> row(size_t(width) * 3);
  bool ok = png != nullptr && info != nullptr;
  if (ok && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* c = palette + 4 * page[size_t(y) * size_t(width) + size_t(x)];
        std::memcpy(&row[size_t(x) * 3], c, 3);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  } else {
    ok = false;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto need = [&](bool ok) {
      if (!ok) {
        std::cerr << "gameshots: bad or missing value for " << a << "\n";
        usage();
        std::exit(2);
      }
      ++i;
    };
    if (a == "--ticks") {
      need(parse_long(v, o.ticks));
    } else if (a == "--every") {
      need(parse_long(v, o.every) && o.every > 0);
    } else if (a == "--out") {
      need(v != nullptr);
      o.out = v;
    } else if (a == "--keys") {
      need(v != nullptr);
      o.keys = v;
    } else if (a == "--data") {
      need(v != nullptr);
      o.data = v;
    } else if (a == "--seed") {
      long s = 0;
      need(parse_long(v, s));
      o.seed = v;
    } else if (a == "--skip-first-options") {
      o.skip_first_options = true;
    } else if (a == "--workstation") {
      o.workstation = true;
    } else if (a == "--launch") {
      const std::string kv = v != nullptr ? v : "";
      const size_t eq = kv.find('=');
      need(eq != std::string::npos && eq > 0);
      o.launch.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--start-game") {
      o.skip_first_options = true;
      o.start_game = true;
    } else {
      usage();
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) {
    std::cerr << "gameshots: cannot create " << o.out << ": " << ec.message() << "\n";
    return 1;
  }
  setenv("QUARN_ENTROPY_SEED", o.seed.c_str(), 1);

  szorbix_test::set_launch_args(o.launch);
  szorbix_test::GameHarness harness;
  std::vector<KeyEvent> events;
  if (!parse_keys(o.keys, events)) return 2;
  load_cart_data(harness.base(), o.data);
  // A workstation takes the bench's Ctrl+digit jumps (down=LCTRL... key=4 ... up=LCTRL).
  if (o.workstation) harness.console().system().workstation = 1;
  // The runtime scanned the font slots when it was bound, before the ROM was copied in.
  qvn_text_scan_fonts();
  harness.init();
  if (o.skip_first_options) {
    szorbix::mutable_game_state().first_tick = 0;
    szorbix::mutable_game_state().no_prefs_file = 0;
  }
  // A game begins at once, as the title's start does, without waiting for the title.
  if (o.start_game) szorbix::game_start(szorbix::mutable_game_state());

  size_t next = 0;
  int written = 0;
  for (long t = 0; t < o.ticks; t += 2) {
    for (; next < events.size() && events[next].tick < t + 2; ++next) {
      if (events[next].down) {
        harness.press_key(events[next].key);
      } else {
        harness.release_key(events[next].key);
      }
    }
    harness.frame(2);
    if (t % o.every >= 2 && t != 0) continue;
    const uint32_t page = harness.console().system().buffer_ready;
    char name[32];
    std::snprintf(name, sizeof name, "/shot_%07ld.png", t + 2);
    if (!write_png(o.out + name, harness.console().page(page), qvn_screen_width, qvn_screen_height,
                   harness.console().palette())) {
      std::cerr << "gameshots: cannot write " << o.out << name << "\n";
      return 1;
    }
    ++written;
  }
  harness.shutdown();
  std::cout << "gameshots: " << written << " pictures in " << o.out << "\n";
  return 0;
}

/*
 * Drives the game headlessly for tests, playing the host's part around the game's entry points.
 * Launch arguments come from a process-wide key/value list, served through three callbacks bundled
 * as a `LaunchSource`. Input is written straight into console memory in the host's register and
 * ring layout, with the press counters kept in the harness. Each frame runs the entry points in
 * the host's order: latch input, update, end the input frame, flip the page, draw, then answer a
 * pending music-folder listing. Free helpers read results back and set up seeded games, setting
 * the seed in the environment and unsetting it at the end.
 */
#include "game_harness.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../fake_formation.h"
#include "entry_internal.h"
#include "formation.h"
#include "motion_script.h"
#include "prefs.h"
#include "save_files.h"
#include "sound_data.h"
#include "sprite_looks.h"
#include "video_mode.h"
#include "szorbix/entry.h"

namespace szorbix_test {
namespace {

// Ordered pairs, so a key may repeat; `fake_get` scans from the front, so the first of a key wins.
// The harness destructor empties it.
std::vector<std::pair<std::string, std::string>> g_launch_args;

// Returns the text's length once it and its terminator fit, else -2. For example, "abc" into size
// 4 copies 4 bytes and returns 3, while into size 3 it leaves `out` empty and returns -2. Size 0
// returns -2 without touching `out`.
int32_t copy_out(const std::string& text, char* out, uint32_t size) {
  if (size == 0) return -2;
  if (text.size() >= size) {
    out[0] = '\0';
    return -2;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

int32_t fake_count() { return static_cast<int32_t>(g_launch_args.size()); }

int32_t fake_get(const char* key, char* out, uint32_t size) {
  for (const auto& [k, v] : g_launch_args) {
    if (k == key) return copy_out(v, out, size);
  }
  // An absent key gives -1, kept apart from the -2 of a buffer that is too small.
  return -1;
}

int32_t fake_key(int32_t index, char* out, uint32_t size) {
  // An index outside 0..count-1 gives -1 before any copy.
  if (index < 0 || index >= fake_count()) return -1;
  return copy_out(g_launch_args[size_t(index)].first, out, size);
}

void put_u32(uint8_t* at, uint32_t v) {
  // Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void set_launch_args(std::vector<std::pair<std::string, std::string>> args) { g_launch_args = std::move(args); }

szorbix::LaunchSource fake_launch_source() { return {fake_count, fake_get, fake_key}; }

// Resetting on both construction and destruction keeps one test's game state from reaching the
// next.
GameHarness::GameHarness() { szorbix::reset_game_process_state(); }

GameHarness::~GameHarness() {
  szorbix::reset_game_process_state();
  g_launch_args.clear();
}

namespace {

// One byte into a ring laid out as the text ring, as the host writes it.
void put_ring_byte(uint8_t* ring, uint8_t byte) {
  // The head byte is the index of the next write; a head at or past capacity restarts at 0.
  uint32_t head = ring[QUARN_TEXT_RING_HEAD];
  if (head >= QUARN_TEXT_RING_CAPACITY) head = 0;
  ring[QUARN_TEXT_RING_BYTES + head] = byte;
  // The head wraps, so a write at capacity-1 sets it back to 0.
  ring[QUARN_TEXT_RING_HEAD] = uint8_t((head + 1) % QUARN_TEXT_RING_CAPACITY);
}

}  // namespace

void GameHarness::press_key(uint8_t key) {
  // The counter keeps 7 bits so that, shifted left by one, it fills bits 1 to 7. The third press
  // gives count 3 and register 0b111 = 7. After count 127 the next press wraps it to 0, and the
  // register reads 1.
  press_counts_[key] = uint8_t((press_counts_[key] + 1) & 0x7F);
  base()[QUARN_KEY_REGISTERS_OFFSET + key] = uint8_t(press_counts_[key] << 1 | 1);
  // Only presses go into the key press ring; a release changes the register alone.
  put_ring_byte(base() + QUARN_KEY_PRESS_RING_OFFSET, key);
}

void GameHarness::connect_pad(uint32_t slot) {
  uint8_t* reg = base() + QUARN_PAD_REGISTERS_OFFSET + slot * QUARN_PAD_SLOT_SIZE;
  reg[QUARN_PAD_CONNECTED] = 1;
  // The identity is 0x5A0B0000 plus the slot, so each slot's pad differs; it is stored
  // little-endian.
  quarn_store_u32le(reg + QUARN_PAD_IDENTITY, 0x5A0B0000u + slot);
}

void GameHarness::press_pad(uint32_t slot, uint32_t button) {
  uint8_t& count = pad_counts_[slot][button];
  count = uint8_t((count + 1) & 0x7F);
  base()[QUARN_PAD_REGISTERS_OFFSET + slot * QUARN_PAD_SLOT_SIZE + QUARN_PAD_BUTTONS + button] = uint8_t(count << 1 | 1);
}

void GameHarness::release_pad(uint32_t slot, uint32_t button) {
  // A release keeps the count bits and clears bit 0, so a reader sees the same press count with
  // the button no longer held.
  base()[QUARN_PAD_REGISTERS_OFFSET + slot * QUARN_PAD_SLOT_SIZE + QUARN_PAD_BUTTONS + button] =
      uint8_t(pad_counts_[slot][button] << 1);
}

void GameHarness::press_mouse(uint32_t button) {
  uint8_t& count = mouse_counts_[button];
  count = uint8_t((count + 1) & 0x7F);
  base()[QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_BUTTONS + button] = uint8_t(count << 1 | 1);
}

void GameHarness::release_mouse(uint32_t button) {
  base()[QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_BUTTONS + button] = uint8_t(mouse_counts_[button] << 1);
}

void GameHarness::put_text(uint8_t c) { put_ring_byte(base() + QUARN_TEXT_RING_OFFSET, c); }

void GameHarness::release_key(uint8_t key) {
  base()[QUARN_KEY_REGISTERS_OFFSET + key] = uint8_t(press_counts_[key] << 1);
}

void GameHarness::set_song_status(uint32_t playing_request, uint32_t end_count, uint32_t failed_request) {
  // The three words sit at offsets 0, 4 and 0x28, little-endian; the bytes between them are left
  // as they were.
  uint8_t* status = base() + QUARN_SONG_STATUS_OFFSET;
  put_u32(status + 0, playing_request);
  put_u32(status + 4, end_count);
  put_u32(status + 0x28, failed_request);
}

void GameHarness::init() { szorbix::start_game(fake_launch_source()); }

std::string GameHarness::init_quietly() {
  testing::internal::CaptureStdout();
  init();
  return testing::internal::GetCapturedStdout();
}

void GameHarness::update() {
  // The input is latched before `cart_update`, so registers written by the press/release calls
  // before this tick are what the tick sees.
  qvn_input_begin_frame();
  cart_update(kHostTick);
  // The hook runs after every tick, between the updates of a multi-tick frame as well.
  if (after_update) after_update();
}

void GameHarness::stalled_frame(float seconds) {
  qvn_input_begin_frame();
  cart_update(seconds);
  if (after_update) after_update();
  end_frame();
}

// With `ticks` 0 the frame still ends and draws.
void GameHarness::frame(int ticks) {
  for (int i = 0; i < ticks; ++i) update();
  end_frame();
}

void GameHarness::end_frame() {
  qvn_input_end_frame();
  // Pages alternate 0, 1, 0, …; `last_page_` starts at 0, so the first frame draws into page 1.
  // `buffer_ready` then names the page just drawn.
  last_page_ = (last_page_ + 1) % 2;
  qvn_host_select_framebuffer(last_page_);
  cart_draw();
  console_.system().buffer_ready = last_page_;
  serve_music_folder();
}

void GameHarness::serve_music_folder() {
  uint8_t* folder = base() + QUARN_MUSIC_FOLDER_OFFSET;
  const uint32_t asked = quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ASKED);
  // Ids are compared: 0 means never asked, and an id equal to the answered one is already served,
  // so this returns at once.
  if (asked == 0 || asked == quarn_load_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED)) return;
  const std::filesystem::path music = std::filesystem::path(console_.sandbox()) / "music";
  std::error_code ignored;
  // Creation errors are ignored, and the make flag is cleared whether or not the folder came to
  // be.
  if (folder[QUARN_MUSIC_FOLDER_MAKE] != 0) std::filesystem::create_directory(music, ignored);
  folder[QUARN_MUSIC_FOLDER_MAKE] = 0;
  uint32_t count = 0;
  // Stepped with the error's overloads: a folder that goes meanwhile ends the listing, never throws.
  for (std::filesystem::directory_iterator entry(music, ignored), end; !ignored && entry != end; entry.increment(ignored)) {
    if (count == QUARN_MUSIC_FOLDER_MAX_NAMES) break;
    // Names are cut to NAME_SIZE-1 bytes, and the slot is zeroed first, so each stored name keeps
    // a terminating zero.
    const std::string name = entry->path().filename().string().substr(0, QUARN_MUSIC_FOLDER_NAME_SIZE - 1);
    uint8_t* slot = folder + QUARN_MUSIC_FOLDER_NAMES + count * QUARN_MUSIC_FOLDER_NAME_SIZE;
    std::memset(slot, 0, QUARN_MUSIC_FOLDER_NAME_SIZE);
    std::memcpy(slot, name.data(), name.size());
    ++count;
  }
  // The answered id is written last, after the names and their count.
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_COUNT, count);
  quarn_store_u32le(folder + QUARN_MUSIC_FOLDER_ANSWERED, asked);
}

void GameHarness::shutdown() { cart_end(); }

std::vector<uint8_t> GameHarness::pages() const {
  // Pages are concatenated, so page p starts at p × width × height in the result.
  const size_t size = size_t(qvn_screen_width) * size_t(qvn_screen_height);
  std::vector<uint8_t> out;
  for (uint32_t p = 0; p < QUARN_FRAMEBUFFER_PAGE_COUNT; ++p) {
    const uint8_t* page = console_.page(p);
    out.insert(out.end(), page, page + size);
  }
  return out;
}

bool GameHarness::settle_saves() {
  // Polls every 2 ms up to 60000 times, about two minutes at most.
  for (int i = 0; i < 60000 && !szorbix::save_writer_state().settled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return szorbix::save_writer_state().settled;
}

std::map<std::string, std::vector<uint8_t>> GameHarness::saves() const {
  namespace fs = std::filesystem;
  // EXPECT rather than ASSERT, so the sandbox is still listed when the writer never settled.
  EXPECT_TRUE(settle_saves()) << "the save writer never settled";
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(console_.sandbox())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Keys are paths relative to the sandbox root, so nested files appear with their folder
    // prefix.
    files[fs::relative(entry.path(), console_.sandbox()).string()] =
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

namespace {

std::string built_data_dir() {
  const char* dir = std::getenv("QUARN_CART_DATA");
  // The QUARN_CART_DATA environment variable, when set, overrides the built-in folder.
  return dir != nullptr ? dir : SZORBIX_CART_DATA_DIR;
}

std::vector<uint8_t> built_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(built_data_dir()) / name, std::ios::binary);
  // A missing file leaves the stream failed, and the range yields an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

void serve_built_sound_pools(GameHarness& harness) {
  auto& files = harness.console().host().data_files;
  // Each pool and wave is served under "data/" plus its name, read from the built folder.
  for (const char* pool : szorbix::sound_data::kPoolFiles) files[std::string("data/") + pool] = built_file(pool);
  for (const char* wave : szorbix::sound_data::kWaveFiles) files[std::string("data/") + wave] = built_file(wave);
}

void place_firing_beast(szorbix::Formation& f, int slot, int16_t x, int16_t y) {
  // The slot is marked empty, and beast 0 is reset and tied to it through `owner`.
  f.slots[slot].state = szorbix::ALIEN_EMPTY;
  szorbix::FormationBeast& b = f.beasts[0];
  b = szorbix::FormationBeast{};
  b.live = 1;
  b.owner = uint8_t(slot);
  b.x = x;
  b.y = y;
  b.hit_points = 100;
  szorbix::motion_script_start(b.script, 26);
  // Both firing parameters are zeroed; the header ties this to the beast firing at every chance.
  f.fire_divisor = 0;
  f.fire_bias = 0;
}

bool load_built_data() {
  // Each bank is 1024×1024 one-byte pixels followed by a one-bit-per-pixel mask: 1,048,576 +
  // 131,072 = 1,179,648 bytes. Bank n goes to `qvn_vram` at n × kPixels and to the mask at n ×
  // kMask.
  constexpr size_t kSide = 1024, kPixels = kSide * kSide, kMask = kPixels / 8;
  const std::string dir = built_data_dir();
  // Fails before reading anything when the console's sheet or mask is not bound.
  if (qvn_vram == nullptr || qvn_vram_mask == nullptr) return false;
  for (size_t n = 0; n < 3; ++n) {
    std::ifstream in(std::filesystem::path(dir) / "gfx" / (std::to_string(n) + ".gfx"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kPixels + kMask) return false;
    std::memcpy(qvn_vram + n * kPixels, bytes.data(), kPixels);
    std::memcpy(qvn_vram_mask + n * kMask, bytes.data() + kPixels, kMask);
  }
  std::ifstream in(std::filesystem::path(dir) / "palettes" / "szorbix_aga.pal", std::ios::binary);
  std::vector<char> rgba((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The palette is 256 RGBA entries of 4 bytes each; the alpha byte is not used.
  if (rgba.size() != 1024) return false;
  for (uint32_t i = 0; i < 256; ++i)
    qvn_palette_set(i, uint8_t(rgba[4 * i]), uint8_t(rgba[4 * i + 1]), uint8_t(rgba[4 * i + 2]));
  return true;
}

bool pen_shows(uint8_t pen) {
  uint8_t r, g, b;
  qvn_palette_get(pen, &r, &g, &b);
  // The sum is taken in int. (20,20,20) sums to 60 and does not show, while (21,20,20) does.
  return pen != 0 && r + g + b > 60;
}

// A mask row of 1024 pixels is 128 bytes, and bit 7 is the leftmost pixel. For (10, 1) that is
// byte (1024 + 10) >> 3 = 129, bit 7 - 2 = 5.
bool sheet_opaque(int32_t sx, int32_t sy) { return (qvn_vram_mask[(sy * 1024 + sx) >> 3] >> (7 - (sx & 7))) & 1; }

AliensSeen aliens_seen(const szorbix::GameState& game) {
  using namespace szorbix;
  const int32_t left = wide_screen() ? kBoardLeft : 0;  // the board's first screen column
  AliensSeen seen;
  const Formation& f = game.formation;
  for (const FormationSlot& s : f.slots) {
    // Only slots in the states ENTERING through ROAMING drawn in mode 1 count.
    if (s.state < ALIEN_ENTERING || s.state > ALIEN_ROAMING || s.draw_mode != 1) continue;
    // The 16×16 box must lie wholly within columns 16..304 and rows 0..240 of the board.
    if (s.x < 16 || s.x + 16 > 304 || s.y < 0 || s.y + 16 > 240) continue;
    const uint8_t own = f.looks[std::min<uint8_t>(s.variant, 2)];
    // The variant is clamped to 2, and a look of 50 or more falls back to `looks[0]`.
    const uint8_t look = own < 50 ? own : f.looks[0];
    LookRect r;
    // A frame with no rect is skipped before it is counted as drawn.
    if (!alien_frame_rect(look, s.drawn_frame, 0, 0, r)) continue;
    ++seen.drawn;
    bool visible = false;
    for (int y = 0; y < r.height && !visible; ++y) {
      for (int x = 0; x < r.width && !visible; ++x) {
        if (!sheet_opaque(r.sheet_x + x, r.sheet_y + y)) continue;
        // Sheet pixels map to the board at the slot's position; in wide screen the board starts at
        // `kBoardLeft`. The scan stops at the first opaque pixel whose pen shows.
        visible = pen_shows(qvn_framebuffer[(s.y + y) * qvn_screen_width + left + s.x + x]);
      }
    }
    if (visible) {
      ++seen.visible;
      // s.x + 15 is the box's last column.
      seen.right = std::max<int>(seen.right, s.x + 15);
    }
  }
  return seen;
}

szorbix::GameState& game_on_title() {
  szorbix::GameState& game = szorbix::mutable_game_state();
  game.first_tick = 0;
  game.no_prefs_file = 0;
  game.top_mode = szorbix::MODE_TITLE;
  return game;
}

void expect_same_game_twice(const char* seed, int fake_aliens,
                            const std::function<void(szorbix::GameState&)>& play) {
  // Each run gets a fresh harness, sets the seed before start-up, and copies the GameState's raw
  // bytes before the fake formation is removed.
  auto run = [&] {
    setenv("QUARN_ENTROPY_SEED", seed, 1);
    GameHarness harness;
    harness.init_quietly();
    install_fake_formation(fake_aliens);
    szorbix::GameState& game = game_on_title();
    play(game);
    std::vector<uint8_t> bytes(sizeof(szorbix::GameState));
    std::memcpy(bytes.data(), &game, sizeof(szorbix::GameState));
    remove_fake_formation();
    unsetenv("QUARN_ENTROPY_SEED");
    return bytes;
  };
  const std::vector<uint8_t> first = run();
  const std::vector<uint8_t> second = run();
  EXPECT_TRUE(first == second);
}

void tick_and_draw(const szorbix::InputFrame& input, int& ticks, int draw_every) {
  szorbix::GameState& game = szorbix::mutable_game_state();
  szorbix::game_tick(game, input);
  // With `draw_every` 2, ticks 2, 4 and 6 draw into pages 1, 0 and 1.
  if (++ticks % draw_every == 0) {
    qvn_host_select_framebuffer(uint32_t(ticks / draw_every) % 2);
    szorbix::game_draw(game);
  }
}

void GameTest::SetUp() {
  // The seed is set before start-up and unset in TearDown.
  setenv("QUARN_ENTROPY_SEED", seed_, 1);
  harness_.init_quietly();
  if (fake_aliens_ > 0) install_fake_formation(fake_aliens_);
  game_on_title().players_mode = szorbix::kOnePlayer;
}

bool GameTest::start_game_from_title(int limit) {
  game().top_mode = szorbix::MODE_TITLE;
  for (int i = 0; i < 50; ++i) tick();
  szorbix::InputFrame start{};
  start.start_pressed = 1;
  tick(start);
  // Ticks stop as soon as the mode reaches MODE_GAME or `limit` runs out.
  for (int i = 0; i < limit && game().top_mode != szorbix::MODE_GAME; ++i) tick();
  return game().top_mode == szorbix::MODE_GAME;
}

void GameTest::TearDown() {
  if (fake_aliens_ > 0) remove_fake_formation();
  unsetenv("QUARN_ENTROPY_SEED");
}

szorbix::GameState& GameTest::game() { return szorbix::mutable_game_state(); }

}  // namespace szorbix_test

// Named actions and the bindings file: bindings by key, mouse and pad, stick edges per tick and per
// frame, pad profiles keyed by the pad identity, and "qvn_binds.dat" written and read in a real sandbox
// directory, driven the way the host drives the runtime (registers written, then the frame calls).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "actions_state.h"
#include "qvn_harness.h"
#include "runtime_state.h"

// Failure messages show bindings as {kind, code, value}.
std::ostream& operator<<(std::ostream& os, const InputBinding& b) {
  return os << "{" << b.kind << ", " << b.code << ", " << b.value << "}";
}

namespace {

using qvn_test::ConsoleHarness;

constexpr InputBinding kNone{0, 0, 0};
InputBinding key(uint32_t code) { return {1, code, 0}; }
InputBinding mouse(uint32_t button) { return {2, button, 0}; }
InputBinding button(uint32_t code) { return {3, code, 0}; }
InputBinding axis(uint32_t code, int32_t direction) { return {4, code, direction}; }

bool same(InputBinding a, InputBinding b) { return a.kind == b.kind && a.code == b.code && a.value == b.value; }
#define EXPECT_BINDING(actual, expected) EXPECT_PRED2(same, actual, expected)

// Writes the input registers as the host does.
struct HostRegisters {
  uint8_t* base;

  uint8_t* pad(uint32_t p) { return base + QUARN_PAD_REGISTERS_OFFSET + p * QUARN_PAD_SLOT_SIZE; }
  uint8_t& key_byte(uint32_t k) { return base[QUARN_KEY_REGISTERS_OFFSET + k]; }
  uint8_t& mouse_byte(uint32_t b) { return base[QUARN_MOUSE_REGISTERS_OFFSET + QUARN_MOUSE_BUTTONS + b]; }
  uint8_t& pad_byte(uint32_t p, uint32_t b) { return pad(p)[QUARN_PAD_BUTTONS + b]; }

  static void press(uint8_t& byte) { byte = static_cast<uint8_t>((((byte >> 1) + 1) & 0x7F) << 1 | 1); }
  static void release(uint8_t& byte) { byte &= 0xFE; }

  void connect(uint32_t p, uint32_t identity, const char* name) {
    pad(p)[QUARN_PAD_CONNECTED] = 1;
    memcpy(pad(p) + QUARN_PAD_IDENTITY, &identity, 4);
    memset(pad(p) + QUARN_PAD_NAME, 0, QUARN_PAD_NAME_SIZE);
    memcpy(pad(p) + QUARN_PAD_NAME, name, strnlen(name, QUARN_PAD_NAME_SIZE));
  }
  void unplug(uint32_t p) { memset(pad(p), 0, QUARN_PAD_SLOT_SIZE); }
  void stick(uint32_t p, uint32_t a, float v) { memcpy(pad(p) + QUARN_PAD_AXES + 4 * a, &v, 4); }
};

// An independent writer of the bindings file, so the reader is checked against the format itself.
struct BindsFile {
  std::vector<uint8_t> bytes;

  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void binding(InputBinding b) {
    u32(b.kind);
    u32(b.code);
    u32(static_cast<uint32_t>(b.value));
  }
  void text(const std::string& s, size_t size) {
    for (size_t i = 0; i < size; ++i) bytes.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  BindsFile& header(uint32_t actions, uint32_t profiles, std::vector<uint8_t> map = {0, 1, 2, 3},
                    const char* magic = "QBND", uint32_t version = 2, uint32_t players = 4) {
    text(magic, 4);
    u32(version);
    u32(players);
    u32(2);
    u32(4);
    u32(actions);
    u32(profiles);
    bytes.insert(bytes.end(), map.begin(), map.end());
    return *this;
  }
  // Player p's two slots are slots[2p], slots[2p + 1]; missing ones are empty.
  BindsFile& action(const std::string& name, std::vector<InputBinding> slots) {
    text(name, 32);
    slots.resize(8, kNone);
    for (InputBinding b : slots) binding(b);
    return *this;
  }
  BindsFile& profile(uint32_t identity, const std::string& name, std::vector<InputBinding> slots) {
    u32(identity);
    text(name, 17);
    for (InputBinding b : slots) binding(b);
    return *this;
  }
};

struct Actions : ::testing::Test {
  ConsoleHarness h;
  HostRegisters regs{h.base()};

  std::filesystem::path file() const { return std::filesystem::path(h.sandbox()) / "qvn_binds.dat"; }
  void tick() { qvn_input_begin_frame(); }
  void end_frame() { qvn_input_end_frame(); }

  void write_file(const std::vector<uint8_t>& bytes) const {
    std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<uint8_t> read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The actions area as a fresh process finds it: the next tick sets it up and reads the file again.
  static void restart_actions() { qvn::reset_actions_state(); }

  void press_and_tick(uint8_t& byte) {
    HostRegisters::press(byte);
    tick();
  }
};

TEST_F(Actions, FirstTickRegistersTheBuiltInActionsWithTheirDefaults) {
  tick();
  ASSERT_EQ(qvn_action_count(), 8);
  const char* names[] = {"UP", "DOWN", "LEFT", "RIGHT", "A", "B", "START", "SELECT"};
  for (int32_t a = 0; a < 8; ++a) EXPECT_STREQ(qvn_action_name(a), names[a]);
  EXPECT_EQ(qvn_action_find("START"), 6);
  EXPECT_EQ(qvn_action_find("start"), -1);
  EXPECT_STREQ(qvn_action_name(8), "");

  EXPECT_BINDING(qvn_action_key_binding(0, 0, 0), key(128));
  EXPECT_BINDING(qvn_action_key_binding(0, 0, 1), key('W'));
  EXPECT_BINDING(qvn_action_key_binding(0, 6, 1), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, 7, 0), key(133));
  EXPECT_BINDING(qvn_action_key_binding(1, 0, 0), kNone);
  EXPECT_BINDING(qvn_action_pad_binding(0, 0, 1), axis(1, -1));
  EXPECT_BINDING(qvn_action_pad_binding(3, 3, 1), axis(0, 1));
  EXPECT_BINDING(qvn_action_pad_binding(2, 6, 0), button(12));
  // Out of range: the empty binding.
  EXPECT_BINDING(qvn_action_key_binding(4, 0, 0), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, 0, 2), kNone);
  EXPECT_BINDING(qvn_action_pad_binding(4, 0, 0), kNone);
  EXPECT_BINDING(qvn_action_pad_binding(0, 8, 0), kNone);
  EXPECT_EQ(qvn_profile_count(), 1);
  EXPECT_STREQ(qvn_profile_name(0), "");
}

TEST_F(Actions, RegisterSortsKeyAndPadBindingsIntoTheirTables) {
  qvn_action_register("FIRE", key('Z'), button(4));
  const int32_t fire = qvn_action_find("FIRE");
  ASSERT_EQ(fire, 8);  // after the eight built-in ones, which the first call set up
  EXPECT_BINDING(qvn_action_key_binding(0, fire, 0), key('Z'));
  EXPECT_BINDING(qvn_action_key_binding(0, fire, 1), kNone);
  EXPECT_BINDING(qvn_action_pad_binding(0, fire, 0), button(4));
  EXPECT_BINDING(qvn_action_pad_binding(0, fire, 1), kNone);

  struct Case {
    const char* name;
    InputBinding first, second;
    InputBinding key0, key1, pad0, pad1;
  } cases[] = {
      {"AIM", axis(1, -7), kNone, kNone, kNone, axis(1, -1), kNone},
      {"AIM2", axis(2, 0), button(3), kNone, kNone, axis(2, 1), button(3)},
      {"PAD_THEN_KEY", button(9), mouse(1), mouse(1), kNone, button(9), kNone},
      {"TWO_KEYS", key('Q'), mouse(0), key('Q'), mouse(0), kNone, kNone},
      {"BAD_KINDS", {7, 1, 1}, {0, 5, 5}, kNone, kNone, kNone, kNone},
      {"BUTTON_VALUE", {3, 2, 9}, kNone, kNone, kNone, button(2), kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvn_action_register(c.name, c.first, c.second);
    const int32_t a = qvn_action_find(c.name);
    ASSERT_GE(a, 0);
    EXPECT_BINDING(qvn_action_key_binding(0, a, 0), c.key0);
    EXPECT_BINDING(qvn_action_key_binding(0, a, 1), c.key1);
    EXPECT_BINDING(qvn_action_pad_binding(0, a, 0), c.pad0);
    EXPECT_BINDING(qvn_action_pad_binding(0, a, 1), c.pad1);
  }

  // A second registration of a name changes nothing.
  qvn_action_register("FIRE", key('Q'), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, fire, 0), key('Z'));
  EXPECT_EQ(qvn_action_find("FIRE"), fire);
}

TEST_F(Actions, RegistrationStopsAtSixtyFourAndNamesAreCutToThirtyOne) {
  const std::string longer(40, 'L');
  qvn_action_register(longer.c_str(), kNone, kNone);
  EXPECT_EQ(qvn_action_find(longer.substr(0, 31).c_str()), 8);
  qvn_action_register(longer.substr(0, 35).c_str(), kNone, kNone);  // the same name once cut
  EXPECT_EQ(qvn_action_count(), 9);
  for (int i = 0; qvn_action_count() < 64; ++i) qvn_action_register(std::string("X").append(std::to_string(i)).c_str(), kNone, kNone);
  qvn_action_register("ONE_TOO_MANY", key('A'), kNone);
  EXPECT_EQ(qvn_action_count(), 64);
  EXPECT_EQ(qvn_action_find("ONE_TOO_MANY"), -1);
  qvn_action_register(nullptr, kNone, kNone);
  EXPECT_EQ(qvn_action_find(nullptr), -1);
}

TEST_F(Actions, BindPlayerAndBindPadReplaceDefaults) {
  qvn_action_register("FIRE", key('Z'), button(4));
  const int32_t fire = qvn_action_find("FIRE");

  qvn_action_bind_player(2, "FIRE", axis(0, 3), key('M'));
  EXPECT_BINDING(qvn_action_key_binding(2, fire, 0), key('M'));
  EXPECT_BINDING(qvn_action_key_binding(2, fire, 1), kNone);
  // The pad argument went to the built-in profile's first slot without emptying the second.
  EXPECT_BINDING(qvn_action_pad_binding(0, fire, 0), axis(0, 1));
  // Player 2 now has a binding, so "every player" covers players 0..2.
  press_and_tick(regs.key_byte('M'));
  EXPECT_TRUE(qvn_action_held_any(fire));
  EXPECT_TRUE(qvn_action_probe(2, fire, qvn_binding_held));
  EXPECT_FALSE(qvn_action_probe(0, fire, qvn_binding_held));

  qvn_action_bind_player(4, "FIRE", key('N'), kNone);   // no such player
  qvn_action_bind_player(0, "NOPE", key('N'), kNone);   // no such action
  EXPECT_BINDING(qvn_action_key_binding(0, fire, 0), key('Z'));

  qvn_action_bind_pad("FIRE", key('K'), button(7));
  EXPECT_BINDING(qvn_action_pad_binding(0, fire, 0), button(7));
  EXPECT_BINDING(qvn_action_pad_binding(0, fire, 1), kNone);
}

TEST_F(Actions, ActionsAreHeldThroughKeysMouseButtonsPadButtonsAndSticks) {
  qvn_action_register("SHOOT", mouse(0), button(6));
  const int32_t shoot = qvn_action_find("SHOOT");
  const int32_t up = qvn_action_find("UP");
  tick();
  EXPECT_FALSE(qvn_action_held_any(shoot));
  EXPECT_FALSE(qvn_action_held_any(up));

  press_and_tick(regs.key_byte('W'));  // keyboard slot 1
  EXPECT_TRUE(qvn_action_held_any(up));
  HostRegisters::release(regs.key_byte('W'));
  tick();
  EXPECT_FALSE(qvn_action_held_any(up));

  press_and_tick(regs.mouse_byte(0));
  EXPECT_TRUE(qvn_action_held_any(shoot));
  HostRegisters::release(regs.mouse_byte(0));

  regs.connect(1, 0xBEEF, "Pad One");
  press_and_tick(regs.pad_byte(1, 6));
  EXPECT_TRUE(qvn_action_held_any(shoot));
  EXPECT_TRUE(qvn_action_probe(1, shoot, qvn_binding_held));  // pad 1 drives player 1
  EXPECT_FALSE(qvn_action_probe(0, shoot, qvn_binding_held));
  qvn_pad_set_player(1, 0);
  EXPECT_TRUE(qvn_action_probe(0, shoot, qvn_binding_held));
  HostRegisters::release(regs.pad_byte(1, 6));

  regs.stick(1, 1, -0.5f);  // the threshold itself counts
  tick();
  EXPECT_TRUE(qvn_action_held_any(up));
  EXPECT_TRUE(qvn_binding_held(axis(1, -1), 1));
  EXPECT_FALSE(qvn_binding_held(axis(1, -1), 0));
  EXPECT_FALSE(qvn_binding_held(axis(1, -1), 4));
  EXPECT_FALSE(qvn_binding_held(axis(6, -1), 1));
  regs.stick(1, 1, -0.49f);
  tick();
  EXPECT_FALSE(qvn_action_held_any(up));
  // A resting stick never holds an axis binding, whatever value it was stored with.
  EXPECT_FALSE(qvn_binding_held(axis(1, 0), 1));

  EXPECT_FALSE(qvn_action_probe(-2, up, qvn_binding_held));
  EXPECT_FALSE(qvn_action_probe(4, up, qvn_binding_held));
  EXPECT_FALSE(qvn_action_probe(0, up, nullptr));
  EXPECT_FALSE(qvn_action_held_any(99));
}

TEST_F(Actions, StickEdgesPerTickInTheUpdateAndPerFrameInTheDraw) {
  regs.connect(0, 77, "Stick");
  regs.stick(0, 0, -0.6f);
  tick();
  EXPECT_TRUE(qvn_pad_axis_pressed(0, 0, -1));
  end_frame();

  regs.stick(0, 0, 0.7f);  // straight across in one tick
  tick();
  EXPECT_TRUE(qvn_pad_axis_pressed(0, 0, 1));
  EXPECT_FALSE(qvn_pad_axis_pressed(0, 0, -1));
  EXPECT_EQ(qvn::stick_state(0, 0).released, 1);  // the negative direction let go
  EXPECT_EQ(qvn::stick_state(0, 0).state, 1);
  tick();  // a second tick of the same frame: no new edge
  EXPECT_FALSE(qvn_pad_axis_pressed(0, 0, 1));
  end_frame();  // the draw sees the frame's edges
  EXPECT_TRUE(qvn_pad_axis_pressed(0, 0, 1));
  EXPECT_EQ(qvn::stick_state(0, 0).released, 1);
  tick();
  end_frame();
  EXPECT_FALSE(qvn_pad_axis_pressed(0, 0, 1));

  // Unplugged, the stick reads as resting whatever the axis says.
  regs.unplug(0);
  regs.stick(0, 0, 1.0f);
  tick();
  EXPECT_EQ(qvn::stick_state(0, 0).state, 0);
  EXPECT_EQ(qvn::stick_state(0, 0).released, 2);
  EXPECT_FALSE(qvn_pad_axis_pressed(4, 0, 1));
  EXPECT_FALSE(qvn_pad_axis_pressed(0, 6, 1));
}

TEST_F(Actions, ProfilesFollowTheControllerModelWhicheverSlotItUses) {
  regs.connect(0, 0x1111, "Model One");
  tick();
  ASSERT_EQ(qvn_profile_count(), 2);
  EXPECT_EQ(qvn_pad_profile(0), 1);
  EXPECT_STREQ(qvn_profile_name(1), "Model One");
  EXPECT_EQ(qvn_profile_pad(1), 0);
  EXPECT_EQ(qvn_profile_pad(0), -1);

  // The user rebinds this model's "A"; the built-in profile keeps its default.
  const int32_t a = qvn_action_find("A");
  qvn_binding_set(1, 0, a, 0, button(9));
  EXPECT_BINDING(*qvn_binding_slot(1, 0, a, 0), button(9));
  EXPECT_BINDING(*qvn_binding_slot(0, 0, a, 0), key('Z'));  // profile 0 names the player's key slot

  regs.unplug(0);
  regs.connect(2, 0x1111, "Model One");
  tick();
  EXPECT_EQ(qvn_pad_profile(0), 0);
  EXPECT_EQ(qvn_pad_profile(2), 1);
  EXPECT_BINDING(qvn_action_pad_binding(2, a, 0), button(9));
  EXPECT_BINDING(qvn_action_pad_binding(0, a, 0), button(4));

  // Eight models fill the live profiles; a ninth plays with the built-in one.
  for (uint32_t id = 2; id <= 8; ++id) {
    regs.connect(3, 0x1110 + id, ("Model " + std::to_string(id)).c_str());
    tick();
    EXPECT_EQ(qvn_pad_profile(3), static_cast<int32_t>(id));
  }
  EXPECT_EQ(qvn_profile_count(), 9);
  regs.connect(3, 0x9999, "Model Ten");
  tick();
  EXPECT_EQ(qvn_pad_profile(3), 0);
  EXPECT_EQ(qvn_profile_count(), 9);

  // Profiles get the actions registered later too.
  qvn_action_register("DASH", button(11), kNone);
  EXPECT_BINDING(qvn_action_pad_binding(2, qvn_action_find("DASH"), 0), button(11));
}

TEST_F(Actions, BindingSlotsAndNames) {
  tick();
  // Numbers that name no slot reach a spare slot, never the tables.
  InputBinding* spare = qvn_binding_slot(0, 4, 0, 0);
  ASSERT_NE(spare, nullptr);
  qvn_binding_set(0, 7, 0, 0, key('Q'));
  qvn_binding_set(0, 0, 99, 0, key('Q'));
  EXPECT_BINDING(*qvn_binding_slot(0, 0, 0, 5), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, 0, 0), key(128));

  // A player slot set for player 3 widens "every player".
  qvn_binding_set(0, 3, 0, 1, key('P'));
  press_and_tick(regs.key_byte('P'));
  EXPECT_TRUE(qvn_action_held_any(0));

  struct Case {
    InputBinding b;
    const char* name;
  } cases[] = {{key('a'), "a"},       {key(10), "Enter"},          {mouse(9), "Wheel Dn"},
               {button(12), "Pad Start"}, {axis(1, -1), "Stick Up"}, {axis(3, 1), "R-Stick Down"},
               {kNone, "---"},        {{9, 1, 0}, "---"}};
  for (const Case& c : cases) EXPECT_STREQ(qvn_binding_name(c.b), c.name) << c.b;

  EXPECT_EQ(qvn_pad_player(3), 3u);
  EXPECT_EQ(qvn_pad_player(9), 0u);
  qvn_pad_set_player(0, 4);
  qvn_pad_set_player(4, 1);
  EXPECT_EQ(qvn_pad_player(0), 0u);
}

TEST_F(Actions, SavedBindingsComeBackInAFreshProcess) {
  regs.connect(0, 0xAAAA, "Model A");
  regs.connect(1, 0xBBBB, "Model B");
  tick();
  qvn_action_register("FIRE", key('Z'), button(4));
  const int32_t fire = qvn_action_find("FIRE");
  qvn_binding_set(0, 1, fire, 1, mouse(2));
  qvn_binding_set(2, 0, fire, 1, axis(3, 1));  // Model B's profile
  qvn_pad_set_player(0, 1);
  EXPECT_TRUE(qvn_binds_save());

  const std::vector<uint8_t> saved = read_file();
  const size_t actions = 9, profiles = 2;
  ASSERT_EQ(saved.size(), 32 + 128 * actions + profiles * (21 + 24 * actions));
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "QBND");
  EXPECT_EQ(saved[20], actions);
  EXPECT_EQ(saved[24], profiles);
  EXPECT_EQ(saved[28], 1);  // pad 0 drives player 1
  // Nothing but the file itself is left behind in the sandbox.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.sandbox()), {}), 1);

  // Next start: only Model B is plugged in, into another slot; the cartridge registers FIRE again with
  // other defaults, which the saved bindings override by name.
  restart_actions();
  regs.unplug(0);
  regs.unplug(1);
  regs.connect(3, 0xBBBB, "Model B");
  qvn_action_register("FIRE", key('F'), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, fire, 0), key('Z'));
  EXPECT_BINDING(qvn_action_key_binding(1, fire, 1), mouse(2));
  qvn_action_bind_player(1, "FIRE", key('G'), kNone);  // the file holds FIRE: ignored
  EXPECT_BINDING(qvn_action_key_binding(1, fire, 1), mouse(2));
  EXPECT_EQ(qvn_pad_player(0), 1u);
  tick();
  EXPECT_EQ(qvn_profile_count(), 3);  // Model A's profile is kept although its pad is away
  EXPECT_BINDING(qvn_action_pad_binding(3, fire, 1), axis(3, 1));
  EXPECT_STREQ(qvn_profile_name(qvn_pad_profile(3)), "Model B");

  qvn_binds_save();
  EXPECT_EQ(read_file(), saved);
}

TEST_F(Actions, FileBindingsFollowNamesNotPositions) {
  BindsFile f;
  f.header(2, 1, {3, 7, 0, 1})
      .action("JUMP", {key('J'), {4, 2, -9}, kNone, kNone, key('U')})
      .action("UP", {key('I'), {12, 1, 1}})
      .profile(0x4242, "Saved Pad Name+", {button(8), kNone, axis(5, 1), button(0)});
  write_file(f.bytes);

  regs.connect(1, 0x4242, "Other Name");
  tick();
  const int32_t up = qvn_action_find("UP");
  EXPECT_BINDING(qvn_action_key_binding(0, up, 0), key('I'));
  EXPECT_BINDING(qvn_action_key_binding(0, up, 1), kNone);  // an unknown kind becomes empty
  EXPECT_BINDING(qvn_action_pad_binding(1, up, 0), axis(5, 1));
  EXPECT_BINDING(qvn_action_pad_binding(1, up, 1), button(0));
  EXPECT_BINDING(qvn_action_pad_binding(0, up, 0), button(0));  // the built-in profile keeps its default
  EXPECT_STREQ(qvn_profile_name(1), "Saved Pad Name+");  // merged before the pad was looked up

  qvn_action_register("JUMP", kNone, kNone);
  const int32_t jump = qvn_action_find("JUMP");
  EXPECT_BINDING(qvn_action_key_binding(0, jump, 1), axis(2, -1));  // normalised on reading
  EXPECT_BINDING(qvn_action_key_binding(2, jump, 0), key('U'));
  EXPECT_BINDING(qvn_action_pad_binding(1, jump, 0), button(8));

  // Map bytes: 3 moves pad 0 to player 3 (and player 3 into play); 7 leaves pad 1 on its default.
  EXPECT_EQ(qvn_pad_player(0), 3u);
  EXPECT_EQ(qvn_pad_player(1), 1u);
  EXPECT_EQ(qvn_pad_player(2), 0u);
  press_and_tick(regs.key_byte('U'));
  EXPECT_TRUE(qvn_action_held_any(jump));
}

TEST_F(Actions, ForeignOrCutOffFilesAreIgnoredAndKeptOnDisk) {
  BindsFile whole;
  whole.header(1, 1, {1, 1, 1, 1}).action("UP", {key('I')}).profile(5, "P", {button(9), kNone});
  const std::vector<uint8_t>& valid = whole.bytes;
  const auto first = [&](size_t n) { return std::vector<uint8_t>(valid.begin(), valid.begin() + n); };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"bad magic", BindsFile{}.header(1, 0, {1, 1, 1, 1}, "QBNX").action("UP", {key('I')}).bytes},
      {"version 3", BindsFile{}.header(1, 0, {1, 1, 1, 1}, "QBND", 3).action("UP", {key('I')}).bytes},
      {"two players", BindsFile{}.header(1, 0, {1, 1, 1, 1}, "QBND", 2, 2).action("UP", {key('I')}).bytes},
      {"65 actions", BindsFile{}.header(65, 0, {1, 1, 1, 1}).bytes},
      {"9 profiles", BindsFile{}.header(0, 9, {1, 1, 1, 1}).bytes},
      {"short header", first(20)},
      {"cut in the map", first(30)},
      {"cut in an action", first(100)},
      {"cut after the profile name", first(valid.size() - 24)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart_actions();
    write_file(c.bytes);
    regs.connect(0, 5, "Pad");
    tick();
    EXPECT_BINDING(qvn_action_key_binding(0, 0, 0), key(128));
    EXPECT_BINDING(qvn_action_pad_binding(0, 4, 0), button(4));
    EXPECT_EQ(qvn_pad_player(0), 0u);  // the map is not applied
    EXPECT_EQ(qvn_profile_count(), 2);  // only the plugged-in pad's own profile
    EXPECT_STREQ(qvn_profile_name(1), "Pad");
    EXPECT_EQ(read_file(), c.bytes);
  }

  // The whole valid file is taken, to show the cases above fail only for their fault.
  restart_actions();
  write_file(valid);
  tick();
  EXPECT_BINDING(qvn_action_key_binding(0, 0, 0), key('I'));
  EXPECT_EQ(qvn_pad_player(0), 1u);
}

TEST_F(Actions, ReadingAgainForgetsTheFileWhenCutOffButNotWhenForeign) {
  BindsFile good;
  good.header(1, 0, {0, 1, 2, 3}).action("JUMP", {key('J')});
  write_file(good.bytes);
  tick();

  BindsFile foreign;
  foreign.header(1, 0, {0, 1, 2, 3}, "QBND", 3).action("JUMP", {key('X')});
  write_file(foreign.bytes);
  qvn_binds_load();  // nothing of it is taken: the earlier file still counts
  qvn_action_register("JUMP", key('F'), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, qvn_action_find("JUMP"), 0), key('J'));

  good.bytes.resize(good.bytes.size() - 1);
  write_file(good.bytes);
  qvn_binds_load();  // a cut-off file: no file actions at all from now on
  qvn_action_bind_player(0, "JUMP", key('G'), kNone);
  EXPECT_BINDING(qvn_action_key_binding(0, qvn_action_find("JUMP"), 0), key('G'));
}

TEST_F(Actions, ASaveThatCannotBeWrittenLeavesTheOldFile) {
  tick();
  qvn_binds_save();
  const std::vector<uint8_t> before = read_file();
  ASSERT_FALSE(before.empty());
  qvn_action_register("FIRE", key('Z'), kNone);
  // The disk takes no byte, then no more than the old file: the new one, longer, cannot be written. The
  // old file stays whole and nothing is left over.
  for (const uint64_t room : {uint64_t{0}, uint64_t{before.size()}}) {
    bool saved = true;
    {
      qvn_test::FileSizeLimit full(room);
      saved = qvn_binds_save();
    }
    EXPECT_FALSE(saved) << room;
    EXPECT_EQ(read_file(), before) << room;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.sandbox()), {}), 1) << room;
  }
  EXPECT_TRUE(qvn_binds_save());
  EXPECT_NE(read_file(), before);
  // A file that cannot be opened for writing (a folder in its place) is not saved, and says so.
  std::filesystem::remove(std::filesystem::path(h.sandbox()) / "qvn_binds.dat");
  std::filesystem::create_directory(std::filesystem::path(h.sandbox()) / "qvn_binds.dat");
  EXPECT_FALSE(qvn_binds_save());
}

}  // namespace

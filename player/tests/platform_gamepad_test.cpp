// Gamepads: the slot logic over a scripted library, the whole path over SDL virtual joysticks (hot-plug,
// buttons, axes, mappings from SDL_GAMECONTROLLERCONFIG), and the input-node probe's pieces.
#include <SDL.h>
#include <gtest/gtest.h>

#include <linux/input.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <cstring>
#include <tuple>

#include "platform/gamepad.h"
#include "platform/axis_buttons.h"
#include "platform/evdev_probe.h"
#include "platform/gamepad_sdl.h"
#include "platform/pad_mappings.h"
#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

// kA and kB are the indexes into a slot's held and counter arrays where SDL's A and B buttons
// land; the tests read these indexes after SDL_CONTROLLER_BUTTON_A and SDL_CONTROLLER_BUTTON_B
// events.
constexpr uint8_t kA = 4, kB = 5;

// Reads the slot's fixed-size name array as a C string, so it depends on the zero byte that
// HashAndSlotName checks at the end of pad_slot_name's output.
std::string name_of(const PadSlot& slot) { return reinterpret_cast<const char*>(slot.name.data()); }

TEST(PadIdentity, HashAndSlotName) {
  // A pinned value for one vendor, product and name, so any change to how the identity is computed
  // shows up here.
  EXPECT_EQ(pad_identity(0x045E, 0x028E, "Xbox 360 Controller"), 0x3FFBD7B3u);
  const std::pair<std::string, std::string> names[] = {
      {"Xbox 360 Controller", "Xbox 360 Contro"},
      {"Pad \xC3\xA9", "Pad ??"},
      {"Tab\there~\x7F", "Tab?here~?"},
      {"", ""},
  };
  for (const auto& [name, stored] : names) {
    const auto slot_name = pad_slot_name(name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot_name.data())), stored) << name;
    // The last byte is zero for every row, including the 19-byte name cut to 15, so name_of never
    // reads past the array.
    EXPECT_EQ(slot_name.back(), 0);
  }
  // The identity covers the full UTF-8 bytes, not the stored name.
  EXPECT_NE(pad_identity(1, 2, "Pad \xC3\xA9"), pad_identity(1, 2, "Pad ??"));
}

// A library driven by the test.
struct ScriptedPads {
  // Queued by event(); next_event hands them out oldest first and returns nullopt once the queue
  // is empty, so one poll takes every queued event, as the 129 presses below show.
  std::deque<PadEvent> events;
  // Buttons the library reports as down, per pad id; operator[] adds an empty set for an unknown
  // pad, so such a pad reads nothing pressed.
  std::map<uint64_t, std::set<int>> pressed;
  // A pad with no entry makes probe_held return nullopt, as when no node for the pad is found.
  std::map<uint64_t, HeldFlags> held_now;  // what a probe of the pad's node would read

  // The callbacks capture this, so the ScriptedPads must outlive any service the returned library
  // is attached to.
  PadLibrary library() {
    PadLibrary lib;
    lib.next_event = [this]() -> std::optional<PadEvent> {
      if (events.empty()) return std::nullopt;
      PadEvent e = events.front();
      events.pop_front();
      return e;
    };
    lib.pressed = [this](uint64_t pad, int button) { return pressed[pad].count(button) != 0; };
    lib.axis = [](uint64_t, int) { return 0.0f; };
    // Pad N is named "Pad N", with vendor 0x10 and product N, so the tests compute expected
    // identities as pad_identity(0x10, N, "Pad N").
    lib.info = [](uint64_t pad) { return PadInfo{"Pad " + std::to_string(pad), 0x10, static_cast<uint16_t>(pad)}; };
    lib.probe_held = [this](uint64_t pad) -> std::optional<HeldFlags> {
      auto it = held_now.find(pad);
      if (it == held_now.end()) return std::nullopt;
      return it->second;
    };
    return lib;
  }
  // Connected and Disconnected events carry no button, so they take the default of -1.
  void event(PadEvent::Kind kind, uint64_t pad, int button = -1) { events.push_back({kind, pad, button}); }
};

// Pad 7 has A held when it is probed at connect: its slot shows A held without counting a press,
// and A stays held across polls with no events until the library reports A released.
TEST(PadSlots, ButtonHeldAtConnectCountsUntilTheLibraryReportsIt) {
  ScriptedPads script;
  GamepadService service;
  GamepadState pads;
  HeldFlags a_held{};
  a_held[kA] = 1;
  script.held_now[7] = a_held;
  script.held_now[8] = HeldFlags{};  // nothing held: no entry
  // The last argument lists pads already present at attach; it is empty here, so both pads arrive
  // through the queued Connected events and take slots 0 and 1 in order.
  attach_pad_library(service, pads, script.library(), {});
  script.event(PadEvent::Kind::Connected, 7);
  script.event(PadEvent::Kind::Connected, 8);
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[0].held[kA], 1);
  // A button down at connect counts as held, not as a press.
  EXPECT_EQ(pads.pads[0].counter[kA], 0);
  EXPECT_EQ(service.held_at_connect.count(8), 0u);
  EXPECT_EQ(pads.pads[0].identity, pad_identity(0x10, 7, "Pad 7"));
  EXPECT_EQ(name_of(pads.pads[0]), "Pad 7");
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[0].held[kA], 1);  // still held

  // The library's release ends it; a press of another button leaves it alone.
  script.event(PadEvent::Kind::ButtonDown, 7, SDL_CONTROLLER_BUTTON_B);
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[0].held[kA], 1);
  script.event(PadEvent::Kind::ButtonUp, 7, SDL_CONTROLLER_BUTTON_A);
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[0].held[kA], 0);

  // Disconnect keeps counters and the stale id, clears the rest and the entry.
  script.held_now[7] = a_held;
  script.event(PadEvent::Kind::Connected, 7);
  script.event(PadEvent::Kind::Disconnected, 7);
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[0].connected, 0);
  EXPECT_EQ(pads.pads[0].identity, 0u);
  EXPECT_EQ(name_of(pads.pads[0]), "");
  EXPECT_EQ(pads.pads[0].held[kA], 0);
  // This is the B press queued above, kept through the disconnect, because counters belong to the
  // slot.
  EXPECT_EQ(pads.pads[0].counter[kB], 1);
  EXPECT_EQ(service.held_at_connect.count(7), 0u);
}

// Pads 10 to 13 fill all four slots at attach, so pad 14 connects with no slot: its press counts
// in no slot and it is not probed. Once pad 12 leaves, pad 14's next press claims the freed slot 2
// and counts there.
TEST(PadSlots, FifthPadWaitsForAFreeSlotAndTakesItWithAPress) {
  ScriptedPads script;
  GamepadService service;
  GamepadState pads;
  attach_pad_library(service, pads, script.library(), {10, 11, 12, 13});
  // A probe result that is not empty, so a held_at_connect entry would appear if pad 14 were
  // probed.
  script.held_now[14] = HeldFlags{1};
  script.event(PadEvent::Kind::Connected, 14);
  script.event(PadEvent::Kind::ButtonDown, 14, SDL_CONTROLLER_BUTTON_A);
  poll_gamepads(service, pads);
  EXPECT_EQ(service.held_at_connect.count(14), 0u);  // no slot: not probed
  for (const PadSlot& slot : pads.pads) EXPECT_EQ(slot.counter[kA], 0);

  script.event(PadEvent::Kind::Disconnected, 12);
  // This press is queued after pad 12's Disconnected in the same poll; slot 2 ends with a count of
  // 1, so the press that claims the slot is itself counted.
  script.event(PadEvent::Kind::ButtonDown, 14, SDL_CONTROLLER_BUTTON_A);
  poll_gamepads(service, pads);
  EXPECT_EQ(pads.pads[2].connected, 1);
  EXPECT_EQ(pads.pads[2].counter[kA], 1);
  EXPECT_EQ(pads.pads[2].identity, pad_identity(0x10, 14, "Pad 14"));
}

TEST(PadSlots, CountersWrapAndUnlistedButtonsCountNothing) {
  ScriptedPads script;
  GamepadService service;
  GamepadState pads;
  attach_pad_library(service, pads, script.library(), {3});
  // 129 presses of START push its counter, at index 12, past its top; the existing note below
  // traces the wrap.
  for (int i = 0; i < 129; ++i) script.event(PadEvent::Kind::ButtonDown, 3, SDL_CONTROLLER_BUTTON_START);
  // MISC1, PADDLE1 and TOUCHPAD have no index in the slot's table, so their presses must change no
  // counter.
  for (int button : {int(SDL_CONTROLLER_BUTTON_MISC1), int(SDL_CONTROLLER_BUTTON_PADDLE1),
                     int(SDL_CONTROLLER_BUTTON_TOUCHPAD)}) {
    script.event(PadEvent::Kind::ButtonDown, 3, button);
  }
  poll_gamepads(service, pads);
  // A default PadSlot has every counter at zero, so the comparison also proves every other counter
  // stayed zero.
  PadSlot expected;
  expected.counter[12] = 1;  // 129 presses: 127, then 0, then 1
  EXPECT_EQ(pads.pads[0].counter, expected.counter);
}

// No library was attached, so polling must leave every slot disconnected rather than fail.
TEST(PadSlots, NoLibraryMeansNoPads) {
  GamepadService service;
  GamepadState pads;
  poll_gamepads(service, pads);
  for (const PadSlot& slot : pads.pads) EXPECT_EQ(slot.connected, 0);
}

// SDL with virtual joysticks that present themselves as game controllers.
class VirtualPads : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    // The ASSERT in SetUp stops the test when SDL's joystick layer cannot start.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override {
    // The service is reset first, so it lets go of its pads while SDL's joystick layer still runs.
    // Then the fixture closes its own handles, detaches every virtual device still attached, and
    // quits the subsystem.
    service = GamepadService{};
    for (auto& [id, joystick] : joysticks) SDL_JoystickClose(joystick);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    ::unsetenv("SDL_GAMECONTROLLERCONFIG");
    // Both the environment variable and the hint are cleared, so a mapping one test sets does not
    // reach the next test's SDL start.
    SDL_ResetHint(SDL_HINT_GAMECONTROLLERCONFIG);
  }

  // The GUID SDL gives a virtual pad of this name and ids, for mapping lines.
  std::string guid_of(const char* name, uint16_t vendor, uint16_t product) {
    char guid[64];
    // Attaches a pad only to read its GUID, then detaches it. A later pad with the same name and
    // ids gets the same GUID, which lets a mapping line name that pad before it exists.
    const uint64_t probe = attach(name, vendor, product);
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joysticks[probe]), guid, sizeof guid);
    detach(probe);
    return guid;
  }

  // Attaches a pad with every controller button and axis; returns its instance id.
  uint64_t attach(const char* name, uint16_t vendor, uint16_t product) {
    // Zero-initialised, so every field left unset here, such as the callbacks, is empty; SDL
    // checks the version field before it accepts the description.
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // The pad gets as many axes and buttons as SDL's controller enums define, so every controller
    // button and axis has a raw index the tests can drive.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    // The Ex call returns a device index, not an instance id; the pad is opened to learn the
    // instance id, which is the id the service's pad_ids use. It stays open in joysticks so
    // button() and axis() can drive it.
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    EXPECT_NE(joystick, nullptr) << SDL_GetError();
    const auto id = static_cast<uint64_t>(SDL_JoystickInstanceID(joystick));
    joysticks[id] = joystick;
    return id;
  }
  // Closes the fixture's handle, then searches for the device index whose instance id matches,
  // because SDL_JoystickDetachVirtual takes an index and indexes shift as devices come and go.
  void detach(uint64_t id) {
    SDL_JoystickClose(joysticks[id]);
    joysticks.erase(id);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) == id) SDL_JoystickDetachVirtual(i);
    }
  }
  // The new state appears only once SDL updates its joysticks, which the tests reach through
  // poll() or, before the service exists, SDL_JoystickUpdate.
  void button(uint64_t id, int b, bool down) { SDL_JoystickSetVirtualButton(joysticks[id], b, down ? 1 : 0); }
  // Polls after the down and again after the up, so the service sees both edges and counts exactly
  // one press.
  void press(uint64_t id, int b) {
    button(id, b, true);
    poll();
    button(id, b, false);
    poll();
  }
  void axis(uint64_t id, int a, int16_t v) { SDL_JoystickSetVirtualAxis(joysticks[id], a, v); }
  void poll() { poll_gamepads(service, pads); }

  // Maps each instance id to its open handle; TearDown closes whatever is still here.
  std::map<uint64_t, SDL_Joystick*> joysticks;
  GamepadService service;
  GamepadState pads;
};

TEST_F(VirtualPads, HotPlugFillsTheFirstEmptySlotAndCountersCarryOn) {
  const uint64_t one = attach("Pad One", 0x1234, 0x0001);
  const uint64_t two = attach("Pad Two", 0x1234, 0x0002);
  // Both pads exist before init, so init takes them straight into slots 0 and 1, with the lower
  // instance id in slot 0.
  service = init_gamepads(pads);
  ASSERT_TRUE(service.library.has_value());
  EXPECT_EQ(pads.pads[0].connected, 1);
  EXPECT_EQ(pads.pads[1].connected, 1);
  EXPECT_EQ(service.pad_ids[0], std::min(one, two));
  // Identity and name are checked only after a first poll.
  poll();
  EXPECT_EQ(pads.pads[0].identity, pad_identity(0x1234, 0x0001, "Pad One"));
  EXPECT_EQ(name_of(pads.pads[0]), "Pad One");
  EXPECT_EQ(name_of(pads.pads[1]), "Pad Two");

  press(one, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(pads.pads[0].counter[kA], 1);
  // Slot 0 is freed but keeps its A count of 1, and pad two stays in slot 1.
  detach(one);
  poll();
  EXPECT_EQ(pads.pads[0].connected, 0);
  EXPECT_EQ(pads.pads[0].identity, 0u);
  EXPECT_EQ(pads.pads[0].counter[kA], 1);
  EXPECT_EQ(pads.pads[1].connected, 1);

  // The new pad takes the first empty slot, slot 0. Its name keeps "Pad Thr", shows each é as two
  // '?' and is cut to 15 characters, while the identity hashes the whole name. Its A press raises
  // slot 0's count from 1 to 2.
  const uint64_t three = attach("Pad Thr\xC3\xA9\xC3\xA9 with a long name", 0x1234, 0x0003);
  poll();
  ASSERT_EQ(pads.pads[0].connected, 1);
  EXPECT_EQ(service.pad_ids[0], three);
  EXPECT_EQ(name_of(pads.pads[0]), "Pad Thr???? wit");
  EXPECT_EQ(pads.pads[0].identity, pad_identity(0x1234, 0x0003, "Pad Thr\xC3\xA9\xC3\xA9 with a long name"));
  press(three, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(pads.pads[0].counter[kA], 2);
}

TEST_F(VirtualPads, ButtonsFollowTheTableAndAxesTheirSigns) {
  const uint64_t pad = attach("Pad", 0x1234, 0x0005);
  service = init_gamepads(pads);
  poll();
  // For each table index b, pressing SDL button kPadButtonSource[b] holds only index b of every
  // slot index, and its release counts one press at b, so the table maps slot index to SDL button.
  for (size_t b = 0; b < kPadSourceCount; ++b) {
    button(pad, kPadButtonSource[b], true);
    poll();
    for (size_t other = 0; other < QUARN_PAD_BUTTON_COUNT; ++other) {
      EXPECT_EQ(pads.pads[0].held[other], other == b ? 1 : 0) << b << " " << other;
    }
    button(pad, kPadButtonSource[b], false);
    poll();
    EXPECT_EQ(pads.pads[0].counter[b], 1) << b;
  }
  // A snapshot, so the MISC1 press and the axis moves below can be shown to count nothing.
  const auto counters = pads.pads[0].counter;
  press(pad, SDL_CONTROLLER_BUTTON_MISC1);
  // The slot's axes follow SDL's axis order, with SDL's signs: stick up is negative. A full left
  // trigger reads 1.0, LEFTY at -32768 about -1, RIGHTY at 32767 about 1, and LEFTX at 16384 about
  // 16384/32767 = 0.50002. The untouched right trigger and RIGHTX stay 0.
  axis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  axis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // stick fully up
  axis(pad, SDL_CONTROLLER_AXIS_RIGHTY, 32767);  // fully down
  axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 16384);
  poll();
  EXPECT_EQ(pads.pads[0].counter, counters);
  EXPECT_FLOAT_EQ(pads.pads[0].axes[4], 1.0f);
  EXPECT_FLOAT_EQ(pads.pads[0].axes[5], 0.0f);
  EXPECT_NEAR(pads.pads[0].axes[1], -1.0f, 1e-4);
  EXPECT_NEAR(pads.pads[0].axes[3], 1.0f, 1e-4);
  EXPECT_NEAR(pads.pads[0].axes[0], 0.5f, 1e-3);
  EXPECT_EQ(pads.pads[0].axes[2], 0.0f);
  // The untouched axis must read +0.0, not -0.0.
  EXPECT_FALSE(std::signbit(pads.pads[0].axes[2]));
}

TEST_F(VirtualPads, MappingFromTheEnvironmentDecidesTheButtons) {
  // SDL reads the variable when its joystick layer starts: learn the pad's GUID, then start again with it.
  char guid[64];
  const uint64_t probe = attach("Odd Pad", 0x4321, 0x0007);
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joysticks[probe]), guid, sizeof guid);
  detach(probe);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  ::setenv("SDL_GAMECONTROLLERCONFIG", (std::string(guid) + ",Remapped Pad,a:b1,b:b0,platform:Linux,").c_str(), 1);
  // The subsystem starts again with the variable set, so the line for this GUID applies to the pad
  // attached next.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  const uint64_t pad = attach("Odd Pad", 0x4321, 0x0007);
  service = init_gamepads(pads);
  poll();
  press(pad, 0);  // the pad's first button is B by that line
  EXPECT_EQ(pads.pads[0].counter[kB], 1);
  EXPECT_EQ(pads.pads[0].counter[kA], 0);
  // The mapping line's name replaces the joystick's own name, both in the slot and in the
  // identity.
  EXPECT_EQ(name_of(pads.pads[0]), "Remapped Pad");
  EXPECT_EQ(pads.pads[0].identity, pad_identity(0x4321, 0x0007, "Remapped Pad"));
}

// SDL_Quit runs before the service is reset, and the reset must then go through without SDL's
// joystick layer running.
TEST_F(VirtualPads, LettingGoAfterSdlQuitIsSafe) {
  attach("Pad", 0x1234, 0x0009);
  service = init_gamepads(pads);
  ASSERT_EQ(pads.pads[0].connected, 1);
  SDL_Quit();  // the window shell quits SDL before the main task's state goes
  service = GamepadService{};
  // SDL_Quit has already closed these handles, so they are dropped here to keep TearDown from
  // closing them again.
  joysticks.clear();
  // The subsystem is restarted, so TearDown's detach and quit calls have a running joystick layer.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
}

TEST_F(VirtualPads, MappingLineOfAnotherSystemChangesNothing) {
  service = init_gamepads(pads);
  // SDL may have no mapping for this GUID and return null; that reads as an empty string and
  // passes. A found mapping must not carry the Mac OS X platform. The size check pins
  // kXbox360MacMapping's text, so an edit to that line shows up here.
  char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("030000005e0400008e02000014010000"));
  const std::string text = mapping ? mapping : "";
  SDL_free(mapping);
  EXPECT_EQ(text.find("Mac OS X"), std::string::npos) << text;
  EXPECT_EQ(std::string(kXbox360MacMapping).size(), 293u);
}

TEST_F(VirtualPads, MappingLinesOfAnotherSystemInTheEnvironmentAreLeftOut) {
  const std::string guid = guid_of("Odd Pad", 0x4321, 0x0008);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  ::setenv("SDL_GAMECONTROLLERCONFIG", (guid + ",Mac Pad,a:b1,b:b0,platform:Mac OS X,\n").c_str(), 1);
  // The joystick layer was quit just above and is not restarted, so init_gamepads starts it
  // itself; the Mac line must be left out on that path too. The pad attached afterwards arrives as
  // a hot-plug at the next poll.
  service = init_gamepads(pads);
  ASSERT_TRUE(service.library.has_value());
  const uint64_t pad = attach("Odd Pad", 0x4321, 0x0008);
  poll();
  ASSERT_EQ(pads.pads[0].connected, 1);
  press(pad, 0);  // A by the pad's own mapping
  EXPECT_EQ(pads.pads[0].counter[kA], 1);
  EXPECT_EQ(pads.pads[0].counter[kB], 0);
  EXPECT_EQ(name_of(pads.pads[0]), "Odd Pad");
  EXPECT_EQ(pads.pads[0].identity, pad_identity(0x4321, 0x0008, "Odd Pad"));
}

// One entry comes out for each controller button bound to an axis, in the line's order.
// lefttrigger and leftx bind axes to axes, y is a raw button and start a hat, so 5 of the line's
// bindings give entries.
TEST(PadAxisButtons, MappingFormsGiveTheirRanges) {
  const std::vector<AxisButton> buttons =
      axis_buttons_of_mapping("03000000aaaa,Any Pad,a:+a2,b:-a1,x:a3~,y:b0,dpup:-a1~,lefttrigger:a4,"
                              "leftx:a0,start:h0.1,guide:a12,platform:Linux,");
  ASSERT_EQ(buttons.size(), 5u);
  // min and max are the raw values at no travel and at full travel, not an ordered range: "-a1"
  // runs 0 to -32768, "a3~" runs 32767 to -32768, "-a1~" runs -32768 to 0, and plain "a12" runs
  // over the whole range.
  const struct {
    int button, axis, min, max;
  } expected[] = {{SDL_CONTROLLER_BUTTON_A, 2, 0, 32767},
                  {SDL_CONTROLLER_BUTTON_B, 1, 0, -32768},
                  {SDL_CONTROLLER_BUTTON_X, 3, 32767, -32768},
                  {SDL_CONTROLLER_BUTTON_DPAD_UP, 1, -32768, 0},
                  {SDL_CONTROLLER_BUTTON_GUIDE, 12, -32768, 32767}};
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].button, expected[i].button) << i;
    EXPECT_EQ(buttons[i].axis, expected[i].axis) << i;
    EXPECT_EQ(buttons[i].min, expected[i].min) << i;
    EXPECT_EQ(buttons[i].max, expected[i].max) << i;
  }
}

// An analog value read as a button presses it from 0.75 of the way and lets go below 0.65.
TEST(PadAxisButtons, PressAndReleaseThresholds) {
  // The same travels drive a button bound to the positive half and one bound to the negative half,
  // so the thresholds are measured from min toward max either way. For example, 0.74 gives
  // lround(24247.58) = 24248, below 0.75 × 32767 ≈ 24575, so the button stays up. 0.70 keeps a
  // pressed button down but does not press a released one, and -0.5 lies outside the positive half
  // and reads as released.
  AxisButton half{SDL_CONTROLLER_BUTTON_A, 2, 0, 32767};
  AxisButton negative{SDL_CONTROLLER_BUTTON_B, 1, 0, -32768};
  const struct {
    double travel;
    bool down;
  } steps[] = {{0.0, false}, {0.55, false}, {0.74, false}, {0.751, true}, {0.70, true}, {0.66, true},
               {0.64, false}, {0.70, false}, {1.0, true},  {-0.5, false}, {0.9, true}};
  for (const auto& step : steps) {
    update_axis_button(half, static_cast<int>(std::lround(step.travel * 32767)));
    update_axis_button(negative, static_cast<int>(std::lround(step.travel * -32768)));
    EXPECT_EQ(half.down, step.down) << step.travel;
    EXPECT_EQ(negative.down, step.down) << step.travel;
  }
}

TEST_F(VirtualPads, AButtonReadFromAnAxisFollowsTheThresholds) {
  const std::string guid = guid_of("Axis Pad", 0x4321, 0x0009);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  ::setenv("SDL_GAMECONTROLLERCONFIG", (guid + ",Axis Pad,a:+a0,b:b1,platform:Linux,").c_str(), 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  const uint64_t pad = attach("Axis Pad", 0x4321, 0x0009);
  service = init_gamepads(pads);
  poll();
  // Each row moves raw axis 0, bound by "a:+a0" to A, and polls. 0.80 presses and counts 1, 0.70
  // and 0.66 keep it held, 0.60 lets go, 0.72 is too little to press again, and 0.76 presses and
  // counts 2.
  const struct {
    double travel;
    uint8_t held, count;
  } steps[] = {{0.60, 0, 0}, {0.70, 0, 0}, {0.80, 1, 1}, {0.70, 1, 1}, {0.66, 1, 1},
               {0.60, 0, 1}, {0.72, 0, 1}, {0.76, 1, 2}, {0.0, 0, 2}};
  for (const auto& step : steps) {
    axis(pad, 0, static_cast<int16_t>(std::lround(step.travel * 32767)));
    poll();
    EXPECT_EQ(pads.pads[0].held[kA], step.held) << step.travel;
    EXPECT_EQ(pads.pads[0].counter[kA], step.count) << step.travel;
  }
}

// A trigger read as a button and already pulled when the pad connects is held, not pressed, as a plain
// button is; letting go and pulling again counts.
TEST_F(VirtualPads, AButtonReadFromAnAxisHeldAtConnectCountsNoPress) {
  const std::string guid = guid_of("Axis Pad", 0x4321, 0x000B);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  ::setenv("SDL_GAMECONTROLLERCONFIG", (guid + ",Axis Pad,a:+a0,b:b1,platform:Linux,").c_str(), 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  const uint64_t pad = attach("Axis Pad", 0x4321, 0x000B);
  // Axis 0 at 32000 (about 0.98 of the travel) and raw button 1, B by the line, are down before
  // the service starts. SDL_JoystickUpdate makes SDL report them when init_gamepads reads the pad.
  axis(pad, 0, 32000);
  button(pad, 1, true);
  SDL_JoystickUpdate();
  service = init_gamepads(pads);
  poll();
  EXPECT_EQ(pads.pads[0].held[kA], 1);
  EXPECT_EQ(pads.pads[0].counter[kA], 0);
  EXPECT_EQ(pads.pads[0].held[kB], 1);
  EXPECT_EQ(pads.pads[0].counter[kB], 0);
  // Releasing the trigger below the release threshold ends the held state, so the next pull counts
  // as a press.
  axis(pad, 0, 0);
  poll();
  EXPECT_EQ(pads.pads[0].held[kA], 0);
  axis(pad, 0, 32000);
  poll();
  EXPECT_EQ(pads.pads[0].held[kA], 1);
  EXPECT_EQ(pads.pads[0].counter[kA], 1);
}

// Only this system's lines of the environment's list apply, whatever the case of their platform, and also
// when the joystick layer starts before the pads do.
TEST_F(VirtualPads, EnvironmentMappingsFollowThePlatformWhateverStartsFirst) {
  const std::string mac = guid_of("Mac Pad", 0x4321, 0x000C);
  const std::string lower = guid_of("Lower Pad", 0x4321, 0x000D);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  ::setenv("SDL_GAMECONTROLLERCONFIG",
           (mac + ",Mac Pad,a:b1,b:b0,platform:Mac OS X,\n" + lower + ",Lower Pad,a:b1,b:b0,platform:linux,\n").c_str(),
           1);
  // SDL reads the variable when its joystick layer starts, so the list is filtered here before
  // SDL_InitSubSystem.
  keep_this_platforms_pad_mappings();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);  // before the pads start
  const uint64_t mac_pad = attach("Mac Pad", 0x4321, 0x000C);
  const uint64_t lower_pad = attach("Lower Pad", 0x4321, 0x000D);
  service = init_gamepads(pads);
  poll();
  // Attach order decides slot order, so the Mac pad is in slot 0 and the lower-case one in slot 1.
  ASSERT_EQ(service.pad_ids[0], mac_pad);
  ASSERT_EQ(service.pad_ids[1], lower_pad);
  // Raw button 0 is B only where a line with b:b0 applies. The Mac pad counting A shows its line
  // was left out; the lower-case linux pad counting B shows its line applied.
  press(mac_pad, 0);
  press(lower_pad, 0);
  EXPECT_EQ(pads.pads[0].counter[kA], 1) << "the Mac line applied";
  EXPECT_EQ(pads.pads[1].counter[kB], 1) << "the linux line was dropped";
  // The platform value matches whatever its case, but only as a whole word: "Linuxish" does not
  // match.
  EXPECT_TRUE(mapping_for_this_platform("x,Pad,a:b0,platform:LINUX,"));
  EXPECT_FALSE(mapping_for_this_platform("x,Pad,a:b0,platform:Linuxish,"));
}

// With a window that does not have the focus, the pads still count.
TEST_F(VirtualPads, PadsWorkWhileTheWindowIsNotFocused) {
  // Without a video backend the test is skipped rather than failed.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "needs an X server: " << SDL_GetError();
  // A hidden window never gains focus, and the pad's A press must still count.
  SDL_Window* window = SDL_CreateWindow("unfocused", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const uint64_t pad = attach("Pad", 0x1234, 0x000A);
  service = init_gamepads(pads);
  poll();
  press(pad, SDL_CONTROLLER_BUTTON_A);
  EXPECT_EQ(pads.pads[0].counter[kA], 1);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(PadProbe, KeyStateGivesOnlyKeyCodesInRange) {
  // A 96-byte key state holds 768 bits, bit code % 8 of byte code / 8, the layout
  // held_from_key_state reads.
  uint8_t state[96] = {};
  auto set = [&state](int code) { state[code / 8] |= uint8_t(1 << (code % 8)); };
  set(BTN_SOUTH);
  set(BTN_START);
  set(ABS_HAT0X);  // the same number as a key: only its type tells them apart
  // BTN_SOUTH and BTN_START are set and come out at kA and 12, and BTN_EAST is clear. ABS_HAT0X's
  // bit is set, but as an EV_ABS code it is not read from key state. Code 800 lies beyond the 768
  // bits and is skipped rather than read.
  const std::vector<PadCode> codes = {{kA, EV_KEY, BTN_SOUTH}, {kB, EV_KEY, BTN_EAST}, {12, EV_KEY, BTN_START},
                                      {0, EV_ABS, ABS_HAT0X}, {9, EV_KEY, 800}};
  HeldFlags expected{};
  expected[kA] = 1;
  expected[12] = 1;
  EXPECT_EQ(held_from_key_state(codes, state), expected);
}

// Neither a regular file named like an event node, nor an empty file, nor a folder answers as a
// device, so the search finds nothing and the probe gives nullopt. A folder that does not exist
// gives nullopt as well.
TEST(PadProbe, NodesThatDoNotAnswerAreSkippedSilently) {
  ScratchDir dir;
  write_file(dir.path() / "event0", "not a device");
  write_file(dir.path() / "mouse0", "");
  fs::create_directory(dir.path() / "event1");
  DIR* listing = ::opendir(dir.path().c_str());
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(find_pad_device(listing, 1, 2, "Pad"), -1);
  ::closedir(listing);
  EXPECT_EQ(probe_held_buttons({{kA, EV_KEY, BTN_SOUTH}}, 1, 2, "Pad", dir.path().c_str()), std::nullopt);
  EXPECT_EQ(probe_held_buttons({{kA, EV_KEY, BTN_SOUTH}}, 1, 2, "Pad", "/nonexistent-input"), std::nullopt);
}

// Input nodes as a folder of plain files, each answering the probe's queries from a table.
struct FakeNode {
  uint16_t vendor, product;
  std::string name;  // up to 128 bytes as the node reports them
  // When false, the id and name queries report failure, as a node that does not answer would.
  bool answers = true;
  // Key codes the node reports as held.
  std::vector<uint16_t> held = {};
};

class FakeEvdev {
 public:
  // Each node gets an empty file, so the probe's folder listing finds it, while the callbacks
  // answer from the table instead of a device. An unknown file or "event-locked" fails to open.
  // Any other file gets the next fake descriptor from 1000 upward and is recorded in opened.
  explicit FakeEvdev(std::map<std::string, FakeNode> nodes) : nodes_(std::move(nodes)) {
    for (const auto& [file, node] : nodes_) write_file(dir.path() / file, "");
    access.open_node = [this](int, const char* file) {
      const auto it = nodes_.find(file);
      if (it == nodes_.end() || file == std::string("event-locked")) return -1;
      const int fd = next_fd_++;
      open_[fd] = &it->second;
      opened.push_back(file);
      return fd;
    };
    access.id = [this](int fd, input_id& id) {
      // at() throws on a descriptor that was never opened or is already closed, so such a query
      // fails the test.
      const FakeNode* node = open_.at(fd);
      id = {BUS_USB, node->vendor, node->product, 1};
      return node->answers;
    };
    access.name = [this](int fd, char (&name)[128]) {
      const FakeNode* node = open_.at(fd);
      // Copies at most 128 bytes and adds no terminator, so a name of a full 128 bytes arrives
      // unterminated.
      std::memcpy(name, node->name.data(), std::min(node->name.size(), sizeof name));
      return node->answers;
    };
    // Always fails; the probe tests here get along without it.
    access.key_bits = [](int, uint8_t*, size_t) { return false; };
    // Sets the bits of held codes and leaves the rest of the caller's buffer untouched.
    access.key_state = [this](int fd, uint8_t (&state)[96]) {
      for (uint16_t code : open_.at(fd)->held) state[code / 8] |= uint8_t(1 << (code % 8));
      return true;
    };
    // erase returns 0 for a descriptor that is unknown or was already closed.
    access.close = [this](int fd) { EXPECT_EQ(open_.erase(fd), 1u) << "closed twice or never opened: " << fd; };
  }
  // Every node the probe opened must have been closed by the time the fake goes.
  ~FakeEvdev() { EXPECT_TRUE(open_.empty()) << open_.size() << " nodes left open"; }

  ScratchDir dir;
  EvdevAccess access;
  std::vector<std::string> opened;

 private:
  std::map<std::string, FakeNode> nodes_;
  std::map<int, const FakeNode*> open_;
  int next_fd_ = 1000;
};

TEST(PadProbe, TheOneNodeWithTheIdsAndTheExactNameIsRead) {
  // Only event2 matches the ids and, after the conversion noted below, the name. The others differ
  // in product or name, do not answer, cannot be opened, or are not named event*. Only event2
  // holds BTN_SOUTH, so A reads held and B does not.
  FakeEvdev evdev({{"event0", {0x045E, 0x0999, "Pad"}},                       // other product
                   {"event1", {0x045E, 0x028E, "Pad (wired)"}},               // other name
                   {"event2", {0x045E, 0x028E, std::string("Pad\xFF", 4), true, {BTN_SOUTH}}},
                   {"event3", {0x045E, 0x028E, "Pad", false}},                // does not answer
                   {"event-locked", {0x045E, 0x028E, "Pad"}},                 // cannot be opened
                   {"js0", {0x045E, 0x028E, "Pad\xEF\xBF\xBD"}},              // not an event node
                   {"mouse0", {0x045E, 0x028E, "Pad\xEF\xBF\xBD"}}});
  // The node's invalid byte reads as U+FFFD, as the library's name has it.
  const std::optional<HeldFlags> held = probe_held_buttons({{kA, EV_KEY, BTN_SOUTH}, {kB, EV_KEY, BTN_EAST}}, 0x045E,
                                                           0x028E, "Pad\xEF\xBF\xBD", evdev.dir.path().c_str(),
                                                           evdev.access);
  HeldFlags expected{};
  expected[kA] = 1;
  EXPECT_EQ(held, expected);
  // The probe opens only files named event*, never js0 or mouse0.
  for (const std::string& file : evdev.opened) EXPECT_TRUE(file.starts_with("event")) << file;
}

TEST(PadProbe, TwoIdenticalPadsAreNeitherRead) {
  // Both nodes match the ids and the name, so the probe opens both and, unable to tell the pads
  // apart, reads neither.
  FakeEvdev evdev({{"event4", {1, 2, "Twin", true, {BTN_SOUTH}}}, {"event7", {1, 2, "Twin", true, {BTN_SOUTH}}}});
  EXPECT_EQ(probe_held_buttons({{kA, EV_KEY, BTN_SOUTH}}, 1, 2, "Twin", evdev.dir.path().c_str(), evdev.access),
            std::nullopt);
  EXPECT_EQ(evdev.opened.size(), 2u);
}

// SDL numbers a Linux pad's buttons by its keys from BTN_JOYSTICK upwards, then the keys below it; hats and
// axes keep their absolute codes.
TEST(PadProbe, BindingsTurnBackIntoTheNodesCodes) {
  uint8_t bits[KEY_MAX / 8 + 1] = {};
  // KEY_BACK lies below BTN_JOYSTICK; the other four lie above it.
  for (int code : {KEY_BACK, BTN_SOUTH, BTN_EAST, BTN_START, BTN_TRIGGER_HAPPY1}) bits[code / 8] |= uint8_t(1 << (code % 8));
  const std::vector<uint16_t> order = key_codes_in_sdl_order(bits);
  // Codes from BTN_JOYSTICK upward come first in ascending order, then KEY_BACK.
  EXPECT_EQ(order, (std::vector<uint16_t>{BTN_SOUTH, BTN_EAST, BTN_START, BTN_TRIGGER_HAPPY1, KEY_BACK}));

  // Indexed by slot button index; entries left zeroed have no binding and produce no code.
  std::array<SDL_GameControllerButtonBind, kPadSourceCount> binds{};
  auto button = [](int index) {
    SDL_GameControllerButtonBind b{};
    b.bindType = SDL_CONTROLLER_BINDTYPE_BUTTON;
    b.value.button = index;
    return b;
  };
  // A hat binding turns into the X axis code of that hat, here hat 1 gives ABS_HAT1X.
  binds[0].bindType = SDL_CONTROLLER_BINDTYPE_HAT;  // d-pad up on the second hat
  binds[0].value.hat = {1, 1};
  // A raw button index i becomes order[i]: 0 gives BTN_SOUTH, 1 BTN_EAST, 2 BTN_START and 4
  // KEY_BACK, which skips order[3].
  binds[kA] = button(0);
  binds[kB] = button(1);
  binds[12] = button(2);
  binds[13] = button(4);
  // Index 9 is past the five codes in order, so this binding gives no code.
  binds[14] = button(9);  // beyond the node's keys: left out
  binds[8].bindType = SDL_CONTROLLER_BINDTYPE_AXIS;
  // An axis binding keeps its number as an EV_ABS code.
  binds[8].value.axis = 2;
  const std::vector<PadCode> codes = pad_codes_of_binds(binds, order);
  // Codes come out in slot-index order, one for each binding that could be turned back.
  const std::vector<std::tuple<int, int, int>> expected = {{0, EV_ABS, ABS_HAT1X}, {kA, EV_KEY, BTN_SOUTH},
                                                           {kB, EV_KEY, BTN_EAST}, {8, EV_ABS, 2},
                                                           {12, EV_KEY, BTN_START}, {13, EV_KEY, KEY_BACK}};
  std::vector<std::tuple<int, int, int>> got;
  for (const PadCode& c : codes) got.emplace_back(c.pad_button, c.type, c.code);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quarn::platform


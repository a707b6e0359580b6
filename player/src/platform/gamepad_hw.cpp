#include "platform/gamepad_hw.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "quarn/utf8.h"

namespace quarn::platform {

const char* const kXbox360MacMapping =
    "030000005e0400008e02000014010000,Xbox 360 Controller,a:b0,b:b1,back:b9,dpdown:b12,dpleft:b13,dpright:b14,"
    "dpup:b11,guide:b10,leftshoulder:b4,leftstick:b6,lefttrigger:a2,leftx:a0,lefty:a1~,rightshoulder:b5,"
    "rightstick:b7,righttrigger:a5,rightx:a3,righty:a4~,start:b8,x:b2,y:b3,platform:Mac OS X,\n";

namespace {

constexpr size_t kKeyStateBytes = 96;  // key codes 0..767
constexpr size_t kKeyBitBytes = KEY_MAX / 8 + 1;

bool test_bit(const uint8_t* bits, size_t bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

// A node's descriptor, handed back to whoever opened it.
class Fd {
 public:
  Fd(int fd, const EvdevAccess& evdev) : fd_(fd), evdev_(evdev) {}
  ~Fd() {
    if (fd_ >= 0) evdev_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  const EvdevAccess& evdev_;
};

// The node's name, bytes before the first zero read as UTF-8 with bad sequences replaced; nothing on failure.
std::optional<std::string> evdev_name(const EvdevAccess& evdev, int fd) {
  char name[128] = {};
  if (!evdev.name(fd, name)) return std::nullopt;
  return utf8_lossy(std::string_view(name, strnlen(name, sizeof name)));
}

// SDL's own state of the pads: the controllers it opened for us and the events its event watch saw.
// Every SDL_PollEvent of the window also empties SDL's queue, so pad events are taken as they are pushed.
struct SdlPads {
  std::mutex mutex;
  std::deque<PadEvent> queue;
  std::map<uint64_t, SDL_GameController*> open;
  // Buttons that the pad's mapping reads from an axis, pressed and released by our own thresholds.
  std::map<uint64_t, std::vector<AxisButton>> axis_buttons;

  ~SdlPads() {
    // After SDL_Quit the controllers are closed and freed already.
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    for (auto& [id, controller] : open) SDL_GameControllerClose(controller);
  }

  SDL_GameController* controller(uint64_t pad) const {
    auto it = open.find(pad);
    return it == open.end() ? nullptr : it->second;
  }

  const AxisButton* axis_button(uint64_t pad, int button) const {
    const auto it = axis_buttons.find(pad);
    if (it == axis_buttons.end()) return nullptr;
    for (const AxisButton& b : it->second) {
      if (b.button == button) return &b;
    }
    return nullptr;
  }

  // Reads the axes behind axis buttons and queues a press or release for each that crossed its threshold.
  void update_axis_buttons() {
    for (auto& [pad, buttons] : axis_buttons) {
      SDL_GameController* pad_controller = controller(pad);
      if (!pad_controller) continue;
      SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad_controller);
      for (AxisButton& b : buttons) {
        if (!update_axis_button(b, SDL_JoystickGetAxis(joystick, b.axis))) continue;
        PadEvent event;
        event.kind = b.down ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp;
        event.pad = pad;
        event.button = b.button;
        std::lock_guard lock(mutex);
        queue.push_back(event);
      }
    }
  }

  // Opens the controller of this instance id, if it is still there and is one.
  bool open_pad(uint64_t pad) {
    if (open.count(pad)) return true;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i)) != pad || !SDL_IsGameController(i)) continue;
      if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
        open[pad] = controller;
        char* mapping = SDL_GameControllerMapping(controller);
        axis_buttons[pad] = axis_buttons_of_mapping(mapping ? mapping : "");
        SDL_free(mapping);
        return true;
      }
    }
    return false;
  }
};

int SDLCALL watch_pad_events(void* userdata, SDL_Event* e) {
  auto* pads = static_cast<SdlPads*>(userdata);
  PadEvent event;
  switch (e->type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      event.kind = e->type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp;
      event.pad = static_cast<uint64_t>(e->cbutton.which);
      event.button = e->cbutton.button;
      break;
    case SDL_CONTROLLERDEVICEADDED:  // `which` is a device index, valid only now
      event.kind = PadEvent::Kind::Connected;
      event.pad = static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(e->cdevice.which));
      break;
    case SDL_CONTROLLERDEVICEREMOVED:
      event.kind = PadEvent::Kind::Disconnected;
      event.pad = static_cast<uint64_t>(e->cdevice.which);
      break;
    default:
      return 1;
  }
  std::lock_guard lock(pads->mutex);
  pads->queue.push_back(event);
  return 1;
}

std::optional<PadEvent> pop_pad_event(SdlPads& pads) {
  std::lock_guard lock(pads.mutex);
  if (pads.queue.empty()) return std::nullopt;
  PadEvent event = pads.queue.front();
  pads.queue.pop_front();
  return event;
}

// SDL's own events first; once they are taken, the presses and releases of the axis buttons.
std::optional<PadEvent> next_pad_event(SdlPads& pads) {
  std::optional<PadEvent> event = pop_pad_event(pads);
  if (!event) {
    pads.update_axis_buttons();
    event = pop_pad_event(pads);
    if (!event) return std::nullopt;
    return event;
  }
  if (event->kind == PadEvent::Kind::Connected && !pads.open_pad(event->pad)) event->kind = PadEvent::Kind::Other;
  if (event->kind == PadEvent::Kind::Disconnected) {
    if (SDL_GameController* controller = pads.controller(event->pad)) SDL_GameControllerClose(controller);
    pads.open.erase(event->pad);
    pads.axis_buttons.erase(event->pad);
  }
  // SDL turns an axis into a button at half its range; those buttons follow our thresholds instead.
  const bool button_event = event->kind == PadEvent::Kind::ButtonDown || event->kind == PadEvent::Kind::ButtonUp;
  if (button_event && pads.axis_button(event->pad, event->button)) event->kind = PadEvent::Kind::Other;
  return event;
}

float axis_value(SDL_GameController* controller, int axis) {
  const auto a = static_cast<SDL_GameControllerAxis>(axis);
  if (!controller || !SDL_GameControllerHasAxis(controller, a)) return 0.0f;
  return std::clamp(static_cast<float>(SDL_GameControllerGetAxis(controller, a)) / 32767.0f, -1.0f, 1.0f);
}

// The pad's button codes through its mapping: the node's key bits turn SDL's button index back into the key
// code.
std::vector<PadCode> pad_codes(SDL_GameController* controller, int node, const EvdevAccess& evdev) {
  uint8_t key_bits[kKeyBitBytes] = {};
  if (!evdev.key_bits(node, key_bits, sizeof key_bits)) return {};
  std::array<SDL_GameControllerButtonBind, kPadSourceCount> binds{};
  for (size_t b = 0; b < kPadSourceCount; ++b) {
    binds[b] =
        SDL_GameControllerGetBindForButton(controller, static_cast<SDL_GameControllerButton>(kPadButtonSource[b]));
  }
  return pad_codes_of_binds(binds, key_codes_in_sdl_order(key_bits));
}


// The database takes only the running system's lines, but SDL applies an added line whatever its platform
// field says: such a line is left out here instead, so that a line meant for another system cannot remap
// this system's pads.
bool mapping_for_this_platform(std::string_view line) {
  constexpr std::string_view kField = "platform:";
  const size_t at = line.find(kField);
  if (at == std::string_view::npos) return true;
  const std::string_view rest = line.substr(at + kField.size());
  return rest.substr(0, rest.find(',')) == SDL_GetPlatform();
}

}  // namespace

std::string mappings_for_this_platform(std::string_view lines) {
  std::string kept;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    if (mapping_for_this_platform(line)) {
      kept.append(line);
      if (end != std::string_view::npos) kept += '\n';
    }
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return kept;
}

namespace {

std::optional<HeldFlags> probe_pad(SdlPads& pads, uint64_t pad) {
  SDL_GameController* controller = pads.controller(pad);
  if (!controller) return std::nullopt;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
  const char* path = SDL_JoystickPath(joystick);
  // Pads SDL reads through other drivers (virtual, hidraw) have no input node of their own to map from.
  if (!path || std::strncmp(path, "/dev/input/event", 16) != 0) return std::nullopt;
  const EvdevAccess& evdev = linux_evdev();
  const Fd node(evdev.open_node(AT_FDCWD, path), evdev);
  if (node.get() < 0) return std::nullopt;
  const std::vector<PadCode> codes = pad_codes(controller, node.get(), evdev);
  const std::optional<std::string> name = evdev_name(evdev, node.get());
  if (!name) return std::nullopt;
  return probe_held_buttons(codes, SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick), *name);
}

}  // namespace

std::vector<AxisButton> axis_buttons_of_mapping(std::string_view mapping) {
  std::vector<AxisButton> buttons;
  // "guid,name,key:value,...": the fields after the name.
  size_t at = mapping.find(',');
  at = at == std::string_view::npos ? at : mapping.find(',', at + 1);
  while (at != std::string_view::npos) {
    const size_t next = mapping.find(',', at + 1);
    const std::string_view field = mapping.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key(field.substr(0, colon));
    std::string_view value = field.substr(colon + 1);
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(key.c_str());
    if (button == SDL_CONTROLLER_BUTTON_INVALID) continue;
    AxisButton b;
    b.button = button;
    b.min = -32768;
    b.max = 32767;
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
      b.min = 0;
      b.max = value[0] == '+' ? 32767 : -32768;
      value.remove_prefix(1);
    }
    const bool inverted = !value.empty() && value.back() == '~';
    if (inverted) value.remove_suffix(1);
    if (value.size() < 2 || value[0] != 'a') continue;
    int axis = 0;
    for (char c : value.substr(1)) {
      if (c < '0' || c > '9' || axis > 1000) {
        axis = -1;
        break;
      }
      axis = axis * 10 + (c - '0');
    }
    if (axis < 0) continue;
    b.axis = axis;
    if (inverted) std::swap(b.min, b.max);
    buttons.push_back(b);
  }
  return buttons;
}

bool update_axis_button(AxisButton& button, int value) {
  // How far along the bound range, from its resting end (0) to its pressed end (1).
  const double travel = static_cast<double>(value - button.min) / static_cast<double>(button.max - button.min);
  const bool down = button.down ? travel >= kAxisButtonRelease : travel >= kAxisButtonPress;
  if (down == button.down) return false;
  button.down = down;
  return true;
}

std::vector<uint16_t> key_codes_in_sdl_order(const uint8_t* key_bits) {
  std::vector<uint16_t> key_of_button;
  for (size_t k = BTN_JOYSTICK; k < KEY_MAX; ++k) {
    if (test_bit(key_bits, k)) key_of_button.push_back(static_cast<uint16_t>(k));
  }
  for (size_t k = 0; k < BTN_JOYSTICK; ++k) {
    if (test_bit(key_bits, k)) key_of_button.push_back(static_cast<uint16_t>(k));
  }
  return key_of_button;
}

std::vector<PadCode> pad_codes_of_binds(const std::array<SDL_GameControllerButtonBind, kPadSourceCount>& binds,
                                        const std::vector<uint16_t>& key_of_button) {
  std::vector<PadCode> codes;
  for (size_t b = 0; b < kPadSourceCount; ++b) {
    const SDL_GameControllerButtonBind& bind = binds[b];
    const auto button = static_cast<uint8_t>(b);
    if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button >= 0 &&
        static_cast<size_t>(bind.value.button) < key_of_button.size()) {
      codes.push_back({button, EV_KEY, key_of_button[static_cast<size_t>(bind.value.button)]});
    } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
      codes.push_back({button, EV_ABS, static_cast<uint16_t>(ABS_HAT0X + 2 * bind.value.hat.hat)});
    } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS) {
      codes.push_back({button, EV_ABS, static_cast<uint16_t>(bind.value.axis)});
    }
  }
  return codes;
}

const EvdevAccess& linux_evdev() {
  static const EvdevAccess access{
      [](int dir_fd, const char* name) { return ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
      [](int fd, input_id& id) { return ::ioctl(fd, EVIOCGID, &id) >= 0; },
      [](int fd, char (&name)[128]) { return ::ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0; },
      [](int fd, uint8_t* bits, size_t size) {
        return ::ioctl(fd, EVIOCGBIT(EV_KEY, static_cast<unsigned>(size)), bits) >= 0;
      },
      [](int fd, uint8_t (&state)[96]) { return ::ioctl(fd, EVIOCGKEY(sizeof state), state) >= 0; },
      [](int fd) { ::close(fd); },
  };
  return access;
}

HeldFlags held_from_key_state(const std::vector<PadCode>& codes, const uint8_t (&key_state)[96]) {
  HeldFlags held{};
  for (const PadCode& c : codes) {
    if (c.type == EV_KEY && c.code < kKeyStateBytes * 8 && c.pad_button < held.size() && test_bit(key_state, c.code)) {
      held[c.pad_button] = 1;
    }
  }
  return held;
}

int find_pad_device(DIR* listing, uint16_t vendor, uint16_t product, const std::string& device_name,
                    const EvdevAccess& evdev) {
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!is_valid_utf8(name) || !name.starts_with("event")) continue;
    Fd node(evdev.open_node(::dirfd(listing), entry->d_name), evdev);
    if (node.get() < 0) continue;
    input_id id{};
    if (!evdev.id(node.get(), id) || id.vendor != vendor || id.product != product) continue;
    if (evdev_name(evdev, node.get()) != device_name) continue;
    return node.release();
  }
  return -1;
}

std::optional<HeldFlags> probe_held_buttons(const std::vector<PadCode>& codes, uint16_t vendor, uint16_t product,
                                            const std::string& device_name, const char* input_dir,
                                            const EvdevAccess& evdev) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(input_dir), ::closedir);
  if (!listing) return std::nullopt;
  const Fd first(find_pad_device(listing.get(), vendor, product, device_name, evdev), evdev);
  if (first.get() < 0) return std::nullopt;
  // Two identical pads cannot be told apart: probe neither.
  if (const Fd second(find_pad_device(listing.get(), vendor, product, device_name, evdev), evdev);
      second.get() >= 0) {
    return std::nullopt;
  }
  uint8_t key_state[kKeyStateBytes] = {};
  if (!evdev.key_state(first.get(), key_state)) return std::nullopt;
  return held_from_key_state(codes, key_state);
}

GamepadService init_gamepads(GamepadState& pads) {
  GamepadService service;
  // Added before SDL reads its database and SDL_GAMECONTROLLERCONFIG, so both take precedence.
  if (mapping_for_this_platform(kXbox360MacMapping)) SDL_GameControllerAddMapping(kXbox360MacMapping);
  // SDL applies every line of SDL_GAMECONTROLLERCONFIG whatever its platform; only this system's lines
  // (and those that name none) are handed on.
  const char* config = std::getenv("SDL_GAMECONTROLLERCONFIG");
  const std::string lines = config ? mappings_for_this_platform(config) : std::string();
  if (config && lines != config) {
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG, lines.c_str(), SDL_HINT_OVERRIDE);
  } else {
    SDL_ResetHint(SDL_HINT_GAMECONTROLLERCONFIG);
  }
  // Pads keep working while the window is not focused (another window in front, a second screen).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::cerr << "Gamepad support unavailable: " << SDL_GetError() << std::endl;
    return service;
  }
  SDL_GameControllerEventState(SDL_ENABLE);

  auto sdl = std::make_shared<SdlPads>();
  // Watch first, then list: a pad arriving in between is seen twice, which seats it once.
  SDL_AddEventWatch(watch_pad_events, sdl.get());
  std::vector<uint64_t> connected;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    const auto id = static_cast<uint64_t>(SDL_JoystickGetDeviceInstanceID(i));
    if (SDL_IsGameController(i) && sdl->open_pad(id)) connected.push_back(id);
  }
  std::sort(connected.begin(), connected.end());

  PadLibrary library;
  library.next_event = [sdl]() {
    // The window's event pump normally ran already; this keeps the pads current without it.
    SDL_GameControllerUpdate();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);  // taken by the watch already
    return next_pad_event(*sdl);
  };
  library.pressed = [sdl](uint64_t pad, int button) {
    if (const AxisButton* from_axis = sdl->axis_button(pad, button)) return from_axis->down;
    SDL_GameController* controller = sdl->controller(pad);
    return controller &&
           SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(button)) != 0;
  };
  library.axis = [sdl](uint64_t pad, int axis) { return axis_value(sdl->controller(pad), axis); };
  library.info = [sdl](uint64_t pad) {
    PadInfo info;
    if (SDL_GameController* controller = sdl->controller(pad)) {
      const char* name = SDL_GameControllerName(controller);
      info.name = name ? name : "";
      info.vendor = SDL_GameControllerGetVendor(controller);
      info.product = SDL_GameControllerGetProduct(controller);
    }
    return info;
  };
  library.probe_held = [sdl](uint64_t pad) { return probe_pad(*sdl, pad); };
  service.shut_down = [sdl]() mutable {
    const bool running = SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0;
    if (running) SDL_DelEventWatch(watch_pad_events, sdl.get());
    sdl.reset();
    if (running) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  };
  attach_pad_library(service, pads, std::move(library), connected);
  return service;
}

}  // namespace quarn::platform

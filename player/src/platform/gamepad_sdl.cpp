#include "platform/gamepad_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/axis_buttons.h"
#include "platform/evdev_probe.h"
#include "platform/pad_mappings.h"

namespace quarn::platform {

namespace {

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
        std::vector<AxisButton>& buttons = axis_buttons[pad] = axis_buttons_of_mapping(mapping ? mapping : "");
        SDL_free(mapping);
        // A button already pushed past its threshold is held from the start, as a plain button held at
        // connect is: no press is counted for it.
        SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
        for (AxisButton& b : buttons) (void)update_axis_button(b, SDL_JoystickGetAxis(joystick, b.axis));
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

std::optional<HeldFlags> probe_pad(SdlPads& pads, uint64_t pad) {
  SDL_GameController* controller = pads.controller(pad);
  if (!controller) return std::nullopt;
  SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
  const char* path = SDL_JoystickPath(joystick);
  // Pads SDL reads through other drivers (virtual, hidraw) have no input node of their own to map from.
  if (!path || std::strncmp(path, "/dev/input/event", 16) != 0) return std::nullopt;
  std::array<SDL_GameControllerButtonBind, kPadSourceCount> binds{};
  for (size_t b = 0; b < kPadSourceCount; ++b) {
    binds[b] =
        SDL_GameControllerGetBindForButton(controller, static_cast<SDL_GameControllerButton>(kPadButtonSource[b]));
  }
  return probe_pad_node(path, binds, SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick));
}

}  // namespace

GamepadService init_gamepads(GamepadState& pads) {
  GamepadService service;
  // Added before SDL reads its database and SDL_GAMECONTROLLERCONFIG, so both take precedence.
  if (mapping_for_this_platform(kXbox360MacMapping)) SDL_GameControllerAddMapping(kXbox360MacMapping);
  // SDL applies every line of SDL_GAMECONTROLLERCONFIG whatever its platform; only this system's lines
  // (and those that name none) are handed on.
  const char* config = std::getenv(kPadMappingVariable);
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

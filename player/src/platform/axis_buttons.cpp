/*
 * Reads an SDL mapping line for the buttons it binds to axes, and keeps each such button's pressed
 * state from raw axis values. axis_buttons_of_mapping skips the guid and name, keeps only fields
 * whose key SDL knows as a button and whose value names an axis, and records the axis range that
 * runs from rest to pressed; update_axis_button then places each new value along that range and
 * flips `down` only when it crosses the press or release threshold.
 */
#include "platform/axis_buttons.h"

#include <SDL_gamecontroller.h>

#include <string>
#include <utility>

namespace quarn::platform {

std::vector<AxisButton> axis_buttons_of_mapping(std::string_view mapping) {
  std::vector<AxisButton> buttons;
  // "guid,name,key:value,...": the fields after the name.
  size_t at = mapping.find(',');
  // The second comma ends the name; a line without one has no fields, and the loop never runs.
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
      // A half axis starts at 0: "+a3" runs 0 to 32767, "-a3" runs 0 to -32768, so pushing it
      // negative counts as pressing.
      b.max = value[0] == '+' ? 32767 : -32768;
      value.remove_prefix(1);
    }
    const bool inverted = !value.empty() && value.back() == '~';
    if (inverted) value.remove_suffix(1);
    // Only "a" followed by digits names an axis; any other value, such as a plain button, is
    // skipped.
    if (value.size() < 2 || value[0] != 'a') continue;
    int axis = 0;
    for (char c : value.substr(1)) {
      // Stopping past 1000 keeps the number from overflowing on a long digit run.
      if (c < '0' || c > '9' || axis > 1000) {
        axis = -1;
        break;
      }
      axis = axis * 10 + (c - '0');
    }
    if (axis < 0) continue;
    b.axis = axis;
    // A trailing "~" reverses the range: "a2~" gives min 32767 and max -32768.
    if (inverted) std::swap(b.min, b.max);
    buttons.push_back(b);
  }
  return buttons;
}

bool update_axis_button(AxisButton& button, int value) {
  // How far along the bound range, from its resting end (0) to its pressed end (1).
  const double travel = static_cast<double>(value - button.min) / static_cast<double>(button.max - button.min);
  // A pressed button lets go only below 0.65, so values between 0.65 and 0.75 keep whatever state
  // it already has.
  const bool down = button.down ? travel >= kAxisButtonRelease : travel >= kAxisButtonPress;
  if (down == button.down) return false;
  button.down = down;
  return true;
}

}  // namespace quarn::platform

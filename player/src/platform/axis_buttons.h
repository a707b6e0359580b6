// Pad buttons that a mapping reads from an axis (analog triggers): pressed and released at our own
// thresholds, with a gap between them so a trigger resting near one does not flicker.
#pragma once

#include <string_view>
#include <vector>

namespace quarn::platform {

// Where an analog value read as a button presses it, and where it lets go again.
inline constexpr double kAxisButtonPress = 0.75;
inline constexpr double kAxisButtonRelease = 0.65;

// A library button that the pad's mapping reads from an axis, over the axis range from `min` (resting) to
// `max` (fully pressed), as the mapping's "+a", "-a", "a" and "~" forms give it.
struct AxisButton {
  int button = 0;  // SDL_GameControllerButton
  int axis = 0;    // the joystick's own axis
  int min = 0, max = 0;
  bool down = false;
};

// The axis buttons of one SDL mapping line ("guid,name,key:value,...").
std::vector<AxisButton> axis_buttons_of_mapping(std::string_view mapping);

// Takes the axis's raw value; true when the button went down or up.
bool update_axis_button(AxisButton& button, int value);

}  // namespace quarn::platform

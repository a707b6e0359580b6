// Gamepad mapping lines (SDL's "guid,name,key:value,...,platform:..." form): which of them apply to the
// running system.
#pragma once

#include <string>
#include <string_view>

namespace quarn::platform {

// The mapping line added before the database and the environment's lines; its platform is not Linux, so
// here it changes nothing.
extern const char* const kXbox360MacMapping;

// True when the line names the running system's platform (in any case), or none.
bool mapping_for_this_platform(std::string_view line);

// The lines of a mapping list that name this system's platform or none.
std::string mappings_for_this_platform(std::string_view lines);

inline constexpr const char* kPadMappingVariable = "SDL_GAMECONTROLLERCONFIG";

// Leaves only this system's lines in the environment's mapping list. SDL reads the list whenever its
// joystick layer starts, whoever starts it: called at the process's start, before any thread or SDL.
void keep_this_platforms_pad_mappings();

}  // namespace quarn::platform

#include "platform/pad_mappings.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

namespace quarn::platform {

const char* const kXbox360MacMapping =
    "030000005e0400008e02000014010000,Xbox 360 Controller,a:b0,b:b1,back:b9,dpdown:b12,dpleft:b13,dpright:b14,"
    "dpup:b11,guide:b10,leftshoulder:b4,leftstick:b6,lefttrigger:a2,leftx:a0,lefty:a1~,rightshoulder:b5,"
    "rightstick:b7,righttrigger:a5,rightx:a3,righty:a4~,start:b8,x:b2,y:b3,platform:Mac OS X,\n";

// The database takes only the running system's lines, but SDL applies an added line whatever its platform
// field says: such a line is left out here instead, so that a line meant for another system cannot remap
// this system's pads.
bool mapping_for_this_platform(std::string_view line) {
  constexpr std::string_view kField = "platform:";
  const size_t at = line.find(kField);
  if (at == std::string_view::npos) return true;
  const std::string_view rest = line.substr(at + kField.size());
  const std::string_view platform = rest.substr(0, rest.find(','));
  // SDL's own database matches the platform's name whatever its case.
  const std::string_view running = SDL_GetPlatform();
  return platform.size() == running.size() &&
         std::equal(platform.begin(), platform.end(), running.begin(),
                    [](char a, char b) { return SDL_tolower(a) == SDL_tolower(b); });
}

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

void keep_this_platforms_pad_mappings() {
  const char* config = std::getenv(kPadMappingVariable);
  if (config == nullptr) return;
  const std::string lines = mappings_for_this_platform(config);
  if (lines != config) ::setenv(kPadMappingVariable, lines.c_str(), 1);
}

}  // namespace quarn::platform

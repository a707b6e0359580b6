// The chosen presentation path, shader ("Neon") or CPU, held by value and dispatched by its tag; how it is
// chosen at start, switched while the player runs, and replaced by the CPU path when the shader path fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/picture_scale.h"
#include "video/cpu_backend.h"
#include "video/neon_backend.h"
#include "video/present_request.h"

namespace quarn::video {

enum class BackendChoice : uint8_t { Auto = 0, Neon = 1, CPU = 2 };

// Index 0 is Neon, index 1 is CPU.
using VideoBackend = std::variant<NeonBackend, CpuBackend>;

// "--force-neon" / "--disable-neon" (also with underscores), whichever comes first, then the
// QUARN_VIDEO_BACKEND variable ("neon" or "cpu" in any case), else Auto.
BackendChoice choose_video_backend(const std::vector<std::string>& arguments);

bool is_neon(const VideoBackend& backend);
const char* backend_name(const VideoBackend& backend);  // "Neon" or "CPU"

// Builds the chosen backend; Auto takes the CPU path when the shader path cannot be built, saying so on
// standard error. Needs a current GL context.
std::optional<std::string> create_video_backend(VideoBackend& out, BackendChoice choice, uint64_t width,
                                                uint64_t height);
// The same with other shader sources for the shader path (tests force a shader failure with it).
std::optional<std::string> create_video_backend(VideoBackend& out, BackendChoice choice, uint64_t width,
                                                uint64_t height, const NeonShaderSources& sources);


std::optional<std::string> present_frame(VideoBackend& backend, const PresentRequest& request);

// The picture last presented, at its own size, palette applied, top row first.
FrameImage read_back_frame(const VideoBackend& backend);

// What the frame loop keeps of video. Both paths are built at start, the one not in use as the spare: a
// switch while the game runs builds no program (the graphics driver would look for it in its shader cache,
// on the user's disk, and the frame would wait on that disk).
struct VideoState {
  VideoBackend backend;
  std::optional<VideoBackend> spare = std::nullopt;  // the other path; nothing when it could not be built
  std::string spare_error = {};  // why not
  BackendChoice choice = BackendChoice::Auto;  // the choice made at start
  bool fallback_allowed = false;  // the backend is Auto's and nobody switched since
};

// Start-up's video step: choose, build at 1280 x 720 and announce "Quarn video backend: ..." on standard
// output, then build the other path as the spare. The error is the fatal message. neon_active is written by
// start-up once the runtime is bound.
std::optional<std::string> start_video(VideoState& out, const std::vector<std::string>& arguments);
// Has the context build the draws of both paths for a picture in `rect` (see prime_neon), each with the
// picture drawn sharp and smooth, into the bound framebuffer.
void prime_video(VideoState& video, const PictureRect& rect);

// Makes the path of `choice` the one in use, as fresh (nothing uploaded yet) and sized for the rectangle's
// picture, and writes neon_active: the one in use or the spare, never a new one. On failure (that path
// could not be built at start) the backend in use stays and the error is returned.
std::optional<std::string> switch_video_backend(VideoState& video, BackendChoice choice, const PictureRect& rect,
                                                uint8_t* memory);

// Presents one frame; a shader-path failure falls back to the CPU path while that is allowed. The error is
// the fatal message that must stop the player.
std::optional<std::string> present_or_fall_back(VideoState& video, const PresentRequest& request,
                                                uint8_t* memory);

// The cartridge's backend request (-1 none, 0 CPU, else Neon): carries it out, reports, and clears it.
void apply_backend_request(VideoState& video, int32_t& request, const PictureRect& rect, uint8_t* memory);

// The hot key: switches to the other path and reports.
void toggle_video_backend(VideoState& video, const PictureRect& rect, uint8_t* memory);

}  // namespace quarn::video

/*
 * Picks the Neon (shader) or CPU presentation path from the command line or environment, builds it
 * together with a spare of the other path, and routes presents, read-backs and switches through
 * the variant. start_video must run first: it fills the VideoState that the other calls share,
 * meaning the active backend, the spare (or the error that stopped it being built) and whether a
 * failed present may fall back. Switching never builds anything: it swaps the active backend with
 * the spare, refreshes it for the current picture size and mirrors the choice into console memory.
 */
#include "video/video_backend.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "quarn/console_memory.h"
#include "quarn/utf8.h"

namespace quarn::video {
namespace {

// Flushes each line so the message is out before the next step runs.
void print_line(FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// An unset value or one that is not valid UTF-8 gives Auto; otherwise the match ignores ASCII
// case, so "NEON" or "Cpu" select a path and any other text gives Auto.
BackendChoice choice_from_environment() {
  const char* value = std::getenv("QUARN_VIDEO_BACKEND");
  if (value == nullptr || !is_valid_utf8(value)) return BackendChoice::Auto;
  // Full Unicode lower-casing maps no character outside ASCII onto the letters of "neon" or "cpu", so ASCII
  // lower-casing decides the same.
  std::string lower(value);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower == "neon") return BackendChoice::Neon;
  if (lower == "cpu") return BackendChoice::CPU;
  return BackendChoice::Auto;
}

}  // namespace

// Arguments win over the environment, and the first matching flag decides: "--disable-neon
// --force-neon" gives CPU.
BackendChoice choose_video_backend(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--force-neon" || argument == "--force_neon") return BackendChoice::Neon;
    if (argument == "--disable-neon" || argument == "--disable_neon") return BackendChoice::CPU;
  }
  return choice_from_environment();
}

// Treats variant alternative 0 as the Neon path and any other alternative as CPU.
bool is_neon(const VideoBackend& backend) { return backend.index() == 0; }

const char* backend_name(const VideoBackend& backend) { return is_neon(backend) ? "Neon" : "CPU"; }

std::optional<std::string> create_video_backend(VideoBackend& out, BackendChoice choice, uint64_t width,
                                                uint64_t height) {
  return create_video_backend(out, choice, width, height, neon_shader_sources());
}

std::optional<std::string> create_video_backend(VideoBackend& out, BackendChoice choice, uint64_t width,
                                                uint64_t height, const NeonShaderSources& sources) {
  // Failing to load GL ends creation for every choice; only a forced Neon choice gets the Neon
  // prefix.
  if (auto error = load_gl_api()) {
    return choice == BackendChoice::Neon ? "Neon backend initialization failed: " + *error : *error;
  }
  // Auto and Neon both try Neon first; `out` is only assigned once a backend has been built, so a
  // failure leaves it as it was.
  if (choice != BackendChoice::CPU) {
    NeonBackend neon;
    std::optional<std::string> error = compile_neon_shaders(neon, width, height, sources);
    if (!error) {
      out.emplace<NeonBackend>(std::move(neon));
      return std::nullopt;
    }
    // A forced Neon choice reports the error, while Auto logs it and goes on to build the CPU
    // path.
    if (choice == BackendChoice::Neon) return "Neon backend initialization failed: " + *error;
    print_line(stderr, "Quarn Neon backend auto-fallback triggered: " + *error);
  }
  CpuBackend cpu;
  if (auto error = create_cpu_backend(cpu, width, height)) return error;
  out.emplace<CpuBackend>(std::move(cpu));
  return std::nullopt;
}

namespace {

// The backend as a fresh one of its path sized for a width x height picture: what it showed is gone, and the
// next present uploads the frame.
void refresh_backend(VideoBackend& backend, uint64_t width, uint64_t height) {
  // The error is dropped because the next present reaches ensure_neon_targets again through
  // prepare_targets and reports it there.
  if (auto* neon = std::get_if<NeonBackend>(&backend)) {
    (void)ensure_neon_targets(*neon, width, height);
    neon->last_frame = LastFrame{};
    return;
  }
  CpuBackend& cpu = std::get<CpuBackend>(backend);
  // Dropping the texture and zeroing its recorded size together makes ensure_cpu_texture start
  // from nothing.
  cpu.texture = GlTexture();
  cpu.texture_width = cpu.texture_height = 0;
  ensure_cpu_texture(cpu, width, height);
  cpu.last_frame = LastFrame{};
}

}  // namespace

std::optional<std::string> switch_video_backend(VideoState& video, BackendChoice choice, const PictureRect& rect,
                                                uint8_t* memory) {
  // Auto counts as Neon. When the active path already matches, no swap happens, but the backend is
  // still refreshed.
  const bool neon = choice != BackendChoice::CPU;
  if (is_neon(video.backend) != neon) {
    // The spare is either missing or of the same path; the reason saved by start_video is
    // preferred over the generic message.
    if (!video.spare || is_neon(*video.spare) != neon) {
      return video.spare_error.empty() ? std::string(neon ? "Neon" : "CPU") + " backend was not built"
                                       : video.spare_error;
    }
    // The old backend becomes the spare, so switching back later needs no rebuild.
    std::swap(video.backend, *video.spare);
  }
  refresh_backend(video.backend, picture_size_to_pixels(rect.picture_w), picture_size_to_pixels(rect.picture_h));
  // Writes 1 for Neon and 0 for CPU; skipped when memory is null.
  if (memory != nullptr) system_block(memory).neon_active = is_neon(video.backend) ? 1 : 0;
  return std::nullopt;
}

std::optional<std::string> present_frame(VideoBackend& backend, const PresentRequest& request) {
  if (auto* neon = std::get_if<NeonBackend>(&backend)) return present_neon(*neon, request);
  // The CPU path reports no failures.
  present_cpu(std::get<CpuBackend>(backend), request);
  return std::nullopt;
}

FrameImage read_back_frame(const VideoBackend& backend) {
  if (const auto* neon = std::get_if<NeonBackend>(&backend)) return read_back_neon_frame(*neon);
  const CpuBackend& cpu = std::get<CpuBackend>(backend);
  FrameImage image;
  if (!cpu.texture) return image;
  image.width = cpu.image_width;
  image.height = cpu.image_height;
  // Uploaded rows go to the texture top row first, and the texture gives them back in that order.
  image.rgba = read_texture_rgba(cpu.texture, image.width, image.height);
  // Keeps the size at zero whenever no pixels came back, so width x height always matches rgba.
  if (image.rgba.empty()) image.width = image.height = 0;
  return image;
}

uint64_t picture_size_to_pixels(float size) {
  // Written as a negated comparison so that NaN, which compares false, lands here together with
  // zero and negatives.
  if (!(size > 0.0f)) return 0;  // negatives and NaN
  // That constant is 2^64; casting a float at or above it would overflow, so the result saturates
  // instead. Smaller values truncate, e.g. 319.7f gives 319.
  if (size >= 18446744073709551616.0f) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(size);
}

PresentRequest make_present_request(const uint8_t* memory, const PictureRect& rect, uint32_t page) {
  return {memory, picture_size_to_pixels(rect.picture_w), picture_size_to_pixels(rect.picture_h), rect, page};
}

std::optional<std::string> start_video(VideoState& out, const std::vector<std::string>& arguments) {
  const BackendChoice choice = choose_video_backend(arguments);
  VideoState video;
  video.choice = choice;
  // Only an Auto start may fall back; explicit switches later clear this.
  video.fallback_allowed = choice == BackendChoice::Auto;
  // Start-up sizes are placeholders; for the Neon path the targets follow the first real picture
  // size.
  if (auto error = create_video_backend(video.backend, choice, 1280, 720)) {
    return "Failed to initialize core video backend: \"" + *error + "\"";
  }
  print_line(stdout, std::string("Quarn video backend: ") + backend_name(video.backend));
  VideoBackend spare;
  const BackendChoice other = is_neon(video.backend) ? BackendChoice::CPU : BackendChoice::Neon;
  // A failed spare is not fatal: its message is kept in spare_error for switch_video_backend to
  // report.
  if (auto error = create_video_backend(spare, other, 1280, 720)) {
    video.spare_error = *error;
  } else {
    video.spare = std::move(spare);
  }
  out = std::move(video);
  return std::nullopt;
}

void prime_video(VideoState& video, const PictureRect& rect) {
  // The driver builds a draw's code for each way a texture is sampled: sharp for whole multiples, smooth
  // for every other layout.
  PictureRect sharp = rect, smooth = rect;
  sharp.kind = LayoutKind::WholeMultiple;
  smooth.kind = LayoutKind::FreeScale;
  // The spare is primed as well, so a later switch does not pay the first-draw cost on its first
  // frame.
  for (VideoBackend* backend : {&video.backend, video.spare ? &*video.spare : nullptr}) {
    if (backend == nullptr) continue;
    for (const PictureRect& r : {sharp, smooth}) {
      if (auto* neon = std::get_if<NeonBackend>(backend)) {
        prime_neon(*neon, r);
      } else {
        prime_cpu(std::get<CpuBackend>(*backend), r);
      }
    }
  }
}

std::optional<std::string> present_or_fall_back(VideoState& video, const PresentRequest& request,
                                                uint8_t* memory) {
  const std::optional<std::string> error = present_frame(video.backend, request);
  if (!error) return std::nullopt;
  if (!video.fallback_allowed) return "Video backend failed: " + *error;
  // The frame that failed is presented again once on CPU; a second failure is returned.
  print_line(stderr, "Quarn Neon backend failed during presentation: " + *error + ". Falling back to CPU.");
  if (auto cpu_error = switch_video_backend(video, BackendChoice::CPU, request.rect, memory)) {
    return "CPU video backend initialization failed: \"" + *cpu_error + "\"";
  }
  if (auto again = present_frame(video.backend, request)) {
    return "CPU fallback presentation failed: \"" + *again + "\"";
  }
  return std::nullopt;
}

void apply_backend_request(VideoState& video, int32_t& request, const PictureRect& rect, uint8_t* memory) {
  // -1 means no request, 0 means CPU and any other value means Neon. The request is reset before
  // switching, so a failed switch is not retried every frame.
  if (request == -1) return;
  const BackendChoice choice = request == 0 ? BackendChoice::CPU : BackendChoice::Neon;
  request = -1;
  if (auto error = switch_video_backend(video, choice, rect, memory)) {
    print_line(stderr, "Failed to toggle video backend from cartridge: " + *error);
    return;
  }
  // After an explicit choice, a presentation error is returned instead of falling back.
  video.fallback_allowed = false;
  print_line(stdout, std::string("Cartridge toggled video backend to: ") + backend_name(video.backend));
}

void toggle_video_backend(VideoState& video, const PictureRect& rect, uint8_t* memory) {
  const BackendChoice choice = is_neon(video.backend) ? BackendChoice::CPU : BackendChoice::Neon;
  if (auto error = switch_video_backend(video, choice, rect, memory)) {
    print_line(stderr, "Failed to toggle video backend: " + *error);
    return;
  }
  video.fallback_allowed = false;
  print_line(stdout, std::string("Toggled video backend to: ") + backend_name(video.backend));
}

}  // namespace quarn::video

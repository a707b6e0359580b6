// The shader ("Neon") presentation path: the page goes to the GPU as it is, four indices to a texel, with
// the palette as a 256 x 1 texture; a fragment shader resolves the colours into an offscreen target of the
// picture's own size, which is then drawn into the picture rectangle and read back for captures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video/frame_view.h"
#include "video/gl_objects.h"
#include "video/present_request.h"

namespace quarn::video {

struct NeonShaderSources {
  std::string vertex;    // without the version line, which depends on the context
  std::string fragment;
};

// The path's own shaders (GLSL ES 1.00).
const NeonShaderSources& neon_shader_sources();

struct NeonBackend {
  std::vector<uint8_t> packed;  // packed_width x packed_height texels of four indices
  uint16_t packed_width = 0;
  uint16_t packed_height = 0;
  std::array<uint8_t, 1024> palette_image{};
  LastFrame last_frame;
  GlTexture packed_texture;
  GlTexture palette_texture;
  GlTexture target_texture;
  GlFramebuffer target;
  GlProgram material;
  GLint u_vram = -1, u_palette = -1, u_vram_size = -1, u_packed_size = -1, u_model = -1, u_projection = -1;
  GlBuffer quad;
  uint64_t width = 0;  // picture size the textures and target were made for
  uint64_t height = 0;
  bool smooth = false;
  QuadDrawer drawer;
  uint64_t uploads = 0;  // page and palette uploads so far
};

// Copies the page into rows of ceil(width / 4) texels; bytes past the last column are 0.
void pack_indexed_page(const uint8_t* page, uint64_t width, uint64_t height, uint8_t* packed);

// Builds the palette texture and the material for a width x height picture; the packed texture and the
// render target follow with the first present (or priming), at the picture's size then. The error says what
// failed, "Failed to compile Neon shaders: ..." when the shader program cannot be built.
std::optional<std::string> compile_neon_shaders(NeonBackend& out, uint64_t width, uint64_t height,
                                                const NeonShaderSources& sources = neon_shader_sources());
std::optional<std::string> ensure_neon_targets(NeonBackend& backend, uint64_t width, uint64_t height);
// Fails only when the graphics context refuses the work (an incomplete target or a GL error in the pass).
std::optional<std::string> present_neon(NeonBackend& backend, const PresentRequest& request);
// Runs both passes of a present of `rect` once, over whatever the textures hold, into the bound framebuffer,
// and lets the context carry them out. The driver builds a draw's machine code when it first meets that draw,
// so a present that follows finds it built. Nothing uploaded is touched and errors are dropped: what this
// leaves in the framebuffer is meant to be cleared before it is shown.
void prime_neon(NeonBackend& backend, const PictureRect& rect);

struct FrameImage {
  std::vector<uint8_t> rgba;  // width x height pixels, top row first
  uint16_t width = 0;
  uint16_t height = 0;
};

FrameImage read_back_neon_frame(const NeonBackend& backend);

}  // namespace quarn::video

#include "video/neon_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quarn/console_memory.h"

namespace quarn::video {
namespace {

constexpr const char* kNeonVertexShader = R"(#ifdef GL_ES
#define QVN_HIGHP highp
#else
#define QVN_HIGHP
#endif
attribute vec3 position;
attribute vec2 texcoord;
attribute vec4 color0;
uniform mat4 Model;
uniform mat4 Projection;
varying QVN_HIGHP vec2 v_uv;
void main() {
  gl_Position = Projection * Model * vec4(position, 1.0);
  v_uv = texcoord;
}
)";

constexpr const char* kNeonFragmentShader = R"(#ifdef GL_ES
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#endif
#define PACKED_CHANNEL_COUNT 4.0
#define PALETTE_TEXEL_COUNT 256.0
#define PALETTE_MAX_INDEX 255.0
#define HALF_TEXEL 0.5

varying vec2 v_uv;
uniform sampler2D u_vram;
uniform sampler2D u_palette;
uniform vec2 u_vram_size;
uniform vec2 u_packed_size;

vec4 qvn_sample_vram(vec2 uv) { return texture2D(u_vram, uv); }
vec4 qvn_sample_pal(vec2 uv) { return texture2D(u_palette, uv); }
vec4 qvn_decode(vec4 c) { return c; }
vec4 qvn_encode(vec4 c) { return c; }

// Selects the texel channel that holds the pixel: 0 red, 1 green, 2 blue, 3 alpha.
vec4 qvn_channel_mask(float channel) {
  return vec4(step(channel, 0.5),
              step(0.5, channel) * step(channel, 1.5),
              step(1.5, channel) * step(channel, 2.5),
              step(2.5, channel));
}

vec3 qvn_resolve(vec2 v) {
  // Clamping keeps the padding of the last packed texel out of reach.
  vec2 p = clamp(v, vec2(0.0), u_vram_size - vec2(1.0));
  float packed_x = floor(p.x / PACKED_CHANNEL_COUNT);
  float channel = p.x - packed_x * PACKED_CHANNEL_COUNT;
  vec4 texel = qvn_decode(qvn_sample_vram(vec2((packed_x + HALF_TEXEL) / u_packed_size.x,
                                               (p.y + HALF_TEXEL) / u_packed_size.y)));
  float index = dot(texel, qvn_channel_mask(channel));
  float palette_index = floor(index * PALETTE_MAX_INDEX + 0.5);
  float u = (palette_index + HALF_TEXEL) / PALETTE_TEXEL_COUNT;
  return qvn_sample_pal(vec2(u, 0.5)).rgb;
}

void main() {
  vec2 v = floor(v_uv * u_vram_size);
  // The palette's alpha is not used: the picture is always opaque.
  gl_FragColor = qvn_encode(vec4(qvn_resolve(v), 1.0));
}
)";

uint64_t packed_width_of(uint64_t width) { return width / 4 + (width % 4 != 0 ? 1 : 0); }

// Drops any error flag left by earlier drawing, so the next check sees only this path's own.
void clear_gl_errors() {
  for (int i = 0; i < 16 && gl().GetError() != GL_NO_ERROR; ++i) {
  }
}

std::optional<std::string> gl_error_text(const char* during) {
  const GLenum error = gl().GetError();
  if (error == GL_NO_ERROR) return std::nullopt;
  clear_gl_errors();
  char text[96];
  std::snprintf(text, sizeof(text), "OpenGL error 0x%04X during %s", static_cast<unsigned>(error), during);
  return std::string(text);
}

}  // namespace

const NeonShaderSources& neon_shader_sources() {
  static const NeonShaderSources sources{kNeonVertexShader, kNeonFragmentShader};
  return sources;
}

void pack_indexed_page(const uint8_t* page, uint64_t width, uint64_t height, uint8_t* packed) {
  const uint64_t row_bytes = packed_width_of(width) * 4;
  if (row_bytes == width) {
    std::memcpy(packed, page, width * height);
    return;
  }
  std::memset(packed, 0, row_bytes * height);
  for (uint64_t y = 0; y < height; ++y) std::memcpy(packed + y * row_bytes, page + y * width, width);
}

std::optional<std::string> ensure_neon_targets(NeonBackend& backend, uint64_t width, uint64_t height) {
  if (backend.target && backend.width == width && backend.height == height) return std::nullopt;
  if (!texture_size_fits(width, height)) return std::nullopt;  // present shows nothing at such a size
  const uint64_t packed_width = packed_width_of(width);
  std::vector<uint8_t> packed = opaque_black(packed_width * height);
  GlTexture packed_texture = make_rgba_texture(static_cast<uint32_t>(packed_width), static_cast<uint32_t>(height),
                                               packed.data(), false);
  GlTexture target_texture =
      make_rgba_texture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), nullptr, backend.smooth);
  GlFramebuffer target;
  if (!make_render_target(target, target_texture)) {
    return "the graphics context cannot render into a " + std::to_string(width) + " x " + std::to_string(height) +
           " target";
  }
  backend.packed = std::move(packed);
  backend.packed_width = static_cast<uint16_t>(packed_width);
  backend.packed_height = static_cast<uint16_t>(height);
  backend.packed_texture = std::move(packed_texture);
  backend.target_texture = std::move(target_texture);
  backend.target = std::move(target);
  backend.width = width;
  backend.height = height;
  // New textures hold nothing of the last frame.
  backend.last_frame.valid = false;
  return std::nullopt;
}

std::optional<std::string> compile_neon_shaders(NeonBackend& out, uint64_t width, uint64_t height,
                                                const NeonShaderSources& sources) {
  if (!gl().framebuffers) return std::string("the graphics context has no offscreen render targets");
  NeonBackend backend;
  if (auto error = build_program(backend.material, shader_prelude() + sources.vertex,
                                 shader_prelude() + sources.fragment, {"position", "texcoord", "color0"})) {
    return "Failed to compile Neon shaders: " + *error;
  }
  const GLuint program = backend.material.get();
  backend.u_vram = gl().GetUniformLocation(program, "u_vram");
  backend.u_palette = gl().GetUniformLocation(program, "u_palette");
  backend.u_vram_size = gl().GetUniformLocation(program, "u_vram_size");
  backend.u_packed_size = gl().GetUniformLocation(program, "u_packed_size");
  backend.u_model = gl().GetUniformLocation(program, "Model");
  backend.u_projection = gl().GetUniformLocation(program, "Projection");
  if (auto error = backend.drawer.init()) return error;
  GLuint quad = 0;
  gl().GenBuffers(1, &quad);
  backend.quad = GlBuffer(quad);

  const std::vector<uint8_t> black = opaque_black(256);
  std::copy(black.begin(), black.end(), backend.palette_image.begin());
  backend.palette_texture = make_rgba_texture(256, 1, backend.palette_image.data(), false);
  // The packed texture and the render target are made by the first picture that needs them
  // (prepare_targets), at that picture's size: start-up asks for 1280 x 720, which the picture seldom is.
  backend.width = width;
  backend.height = height;
  out = std::move(backend);
  return std::nullopt;
}

namespace {

// The page and palette into their textures. A page that does not lie inside the framebuffer region is
// never read: the packed buffer keeps what it holds, as on the CPU path.
void upload_frame(NeonBackend& backend, const FrameView& view) {
  const std::span<const uint8_t> page = page_bytes(view.framebuffers, view.page, view.width, view.height);
  if (!page.empty()) pack_indexed_page(page.data(), view.width, view.height, backend.packed.data());
  upload_rgba(backend.packed_texture, backend.packed_width, backend.packed_height, backend.packed.data());
  std::copy_n(view.palette.begin(), backend.palette_image.size(), backend.palette_image.begin());
  upload_rgba(backend.palette_texture, 256, 1, backend.palette_image.data());
  ++backend.uploads;
}

// Resolves the packed page through the palette into the render target, picture row 0 at the top. Only the
// first `columns` x `rows` pixels are drawn.
void render_picture(const NeonBackend& backend, uint64_t columns, uint64_t rows) {
  const auto w = static_cast<float>(backend.width);
  const auto h = static_cast<float>(backend.height);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // A camera over (0, 0)..(w, h) with y pointing down: zoom (2 / w, -2 / h) about (w / 2, h / 2).
  const float projection[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  const float quad[20] = {
      0, 0, 0, 0, 0,  //
      w, 0, 0, 1, 0,  //
      0, h, 0, 0, 1,  //
      w, h, 0, 1, 1,
  };

  FramebufferScope scope;
  gl().BindFramebuffer(GL_FRAMEBUFFER, backend.target.get());
  gl().Viewport(0, 0, static_cast<GLsizei>(columns), static_cast<GLsizei>(rows));
  gl().Disable(GL_BLEND);
  gl().ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  gl().UseProgram(backend.material.get());
  gl().UniformMatrix4fv(backend.u_model, 1, GL_FALSE, identity);
  gl().UniformMatrix4fv(backend.u_projection, 1, GL_FALSE, projection);
  gl().Uniform2f(backend.u_vram_size, w, h);
  gl().Uniform2f(backend.u_packed_size, static_cast<float>(backend.packed_width), h);
  gl().ActiveTexture(GL_TEXTURE0);
  gl().BindTexture(GL_TEXTURE_2D, backend.packed_texture.get());
  gl().Uniform1i(backend.u_vram, 0);
  gl().ActiveTexture(GL_TEXTURE1);
  gl().BindTexture(GL_TEXTURE_2D, backend.palette_texture.get());
  gl().Uniform1i(backend.u_palette, 1);
  gl().ActiveTexture(GL_TEXTURE0);
  gl().BindBuffer(GL_ARRAY_BUFFER, backend.quad.get());
  gl().BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STREAM_DRAW);
  gl().EnableVertexAttribArray(0);
  gl().EnableVertexAttribArray(1);
  gl().VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  gl().VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                           reinterpret_cast<const void*>(3 * sizeof(float)));
  gl().VertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);  // white tint; the shader does not read it
  gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl().DisableVertexAttribArray(0);
  gl().DisableVertexAttribArray(1);
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().UseProgram(0);
}

}  // namespace

namespace {

// The targets for a picture of width x height with the filter that `rect` asks for. `ready` stays false when
// such a picture cannot be a texture of this context: it then shows nothing and the window stays black.
std::optional<std::string> prepare_targets(NeonBackend& backend, uint64_t width, uint64_t height,
                                           const PictureRect& rect, bool& ready) {
  ready = false;
  if (auto error = ensure_neon_targets(backend, width, height)) return error;
  if (!backend.target || backend.width != width || backend.height != height) return std::nullopt;
  const bool smooth = rect.kind != LayoutKind::WholeMultiple;
  if (smooth != backend.smooth) {
    backend.smooth = smooth;
    set_texture_filter(backend.target_texture, smooth);
  }
  ready = true;
  return std::nullopt;
}

}  // namespace

void prime_neon(NeonBackend& backend, const PictureRect& rect) {
  bool ready = false;
  const bool failed = prepare_targets(backend, picture_size_to_pixels(rect.picture_w),
                                      picture_size_to_pixels(rect.picture_h), rect, ready)
                          .has_value();
  if (!failed && ready) {
    // One pixel of each pass: the code built is the same as for the whole picture, and the context's
    // threads are left free for the frame.
    render_picture(backend, 1, 1);
    PictureRect pixel = rect;
    pixel.w = pixel.h = 1.0f;
    backend.drawer.draw(backend.target_texture, pixel, true);
    gl().Flush();
  }
  clear_gl_errors();
}

std::optional<std::string> present_neon(NeonBackend& backend, const PresentRequest& request) {
  clear_gl_errors();
  bool ready = false;
  if (auto error = prepare_targets(backend, request.width, request.height, request.rect, ready)) return error;
  if (!ready) return std::nullopt;
  const FrameView view = frame_view(request.memory, request.width, request.height, request.page);
  if (frame_changed(backend.last_frame, view)) upload_frame(backend, view);
  render_picture(backend, backend.width, backend.height);
  if (auto error = gl_error_text("the Neon render pass")) return error;
  // The target holds the picture bottom row first; flipping puts row 0 at the top of the rectangle.
  backend.drawer.draw(backend.target_texture, request.rect, true);
  return gl_error_text("the Neon picture draw");
}

FrameImage read_back_neon_frame(const NeonBackend& backend) {
  FrameImage image;
  if (!backend.target) return image;
  image.width = static_cast<uint16_t>(backend.width);
  image.height = static_cast<uint16_t>(backend.height);
  const size_t row = size_t{image.width} * 4;
  std::vector<uint8_t> bottom_first(row * image.height);
  {
    FramebufferScope scope;
    gl().BindFramebuffer(GL_FRAMEBUFFER, backend.target.get());
    gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl().ReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_first.data());
  }
  image.rgba.resize(bottom_first.size());
  for (size_t y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + y * row, bottom_first.data() + (image.height - 1 - y) * row, row);
  }
  return image;
}

}  // namespace quarn::video

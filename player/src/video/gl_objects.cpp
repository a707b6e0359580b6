/*
 * Owns GL object names and carries the drawing steps the video backends share. GlName
 * specializations delete their names, build_program compiles and links a shader pair, and the
 * texture helpers create, filter, upload and read back RGBA textures. FramebufferScope puts back
 * the framebuffer binding and viewport, and QuadDrawer draws a texture into a rectangle given in
 * window units. Every call goes through gl(), so load_gl_api must have succeeded for the current
 * context first. Several helpers leave their texture or framebuffer work bound for the caller.
 */
#include "video/gl_objects.h"

#include <SDL.h>

#include <array>
#include <limits>

#include "window_shell.h"

namespace quarn::video {

// Deletes only a nonzero name and then zeroes it, so a second release does nothing.
template <>
void GlName<GlKind::Texture>::release() {
  if (name_ != 0) gl().DeleteTextures(1, &name_);
  name_ = 0;
}
template <>
void GlName<GlKind::Framebuffer>::release() {
  if (name_ != 0) gl().DeleteFramebuffers(1, &name_);
  name_ = 0;
}
template <>
void GlName<GlKind::Buffer>::release() {
  if (name_ != 0) gl().DeleteBuffers(1, &name_);
  name_ = 0;
}
// Programs are deleted one name at a time, without the count the other kinds take.
template <>
void GlName<GlKind::Program>::release() {
  if (name_ != 0) gl().DeleteProgram(name_);
  name_ = 0;
}

// GLSL ES 1.00 for GL ES and GLSL 1.20 for desktop GL 2.1. Both accept the attribute, varying,
// texture2D and gl_FragColor forms the quad shaders use.
std::string shader_prelude() { return gl().es ? "#version 100\n" : "#version 120\n"; }

namespace {

// The compiler's or linker's log, without its trailing line feeds and zero bytes.
template <typename GetIv, typename GetLog>
std::string info_log(GLuint object, GetIv get_iv, GetLog get_log, const char* when_empty) {
  GLint length = 0;
  get_iv(object, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating zero, which the loop below strips with any trailing
  // line feeds.
  std::string log(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) get_log(object, length, nullptr, log.data());
  while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
  // A log that is empty, or holds only zeros and line feeds, is replaced by `when_empty`.
  return log.empty() ? when_empty : log;
}

std::string shader_log(GLuint shader) {
  return info_log(shader, gl().GetShaderiv, gl().GetShaderInfoLog, "no compiler log");
}

std::string program_log(GLuint program) {
  return info_log(program, gl().GetProgramiv, gl().GetProgramInfoLog, "no linker log");
}

std::optional<std::string> compile(GLenum stage, const std::string& source, GLuint& out) {
  // `out` is set even when compilation fails, so build_program still deletes the shader object.
  out = gl().CreateShader(stage);
  const char* text = source.c_str();
  gl().ShaderSource(out, 1, &text, nullptr);
  gl().CompileShader(out);
  GLint ok = GL_FALSE;
  gl().GetShaderiv(out, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return std::nullopt;
  const std::string stage_name = stage == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ";
  return stage_name + shader_log(out);
}

}  // namespace

std::optional<std::string> build_program(GlProgram& out, const std::string& vertex_source,
                                         const std::string& fragment_source,
                                         const std::vector<const char*>& attributes) {
  GLuint vertex = 0, fragment = 0;
  std::optional<std::string> error = compile(GL_VERTEX_SHADER, vertex_source, vertex);
  // The fragment stage is compiled only when the vertex stage succeeded, so only the first failure
  // is reported.
  if (!error) error = compile(GL_FRAGMENT_SHADER, fragment_source, fragment);
  GlProgram program;
  if (!error) {
    program = GlProgram(gl().CreateProgram());
    gl().AttachShader(program.get(), vertex);
    gl().AttachShader(program.get(), fragment);
    // Attribute i is bound to location i before linking. QuadDrawer passes "position" and
    // "texcoord", which become 0 and 1, the indices its draw feeds.
    for (size_t i = 0; i < attributes.size(); ++i) {
      gl().BindAttribLocation(program.get(), static_cast<GLuint>(i), attributes[i]);
    }
    gl().LinkProgram(program.get());
    GLint ok = GL_FALSE;
    gl().GetProgramiv(program.get(), GL_LINK_STATUS, &ok);
    // On a failed link `out` is left untouched, as it is on any failure.
    if (ok != GL_TRUE) error = "program: " + program_log(program.get());
  }
  // The program keeps what it needs; the shader objects go either way.
  if (vertex != 0) gl().DeleteShader(vertex);
  if (fragment != 0) gl().DeleteShader(fragment);
  if (error) return error;
  out = std::move(program);
  return std::nullopt;
}

// Two texels give 0,0,0,255, 0,0,0,255: black with full alpha, so blending shows nothing beneath.
std::vector<uint8_t> opaque_black(size_t texels) {
  std::vector<uint8_t> buffer(texels * 4, 0);
  for (size_t i = 3; i < buffer.size(); i += 4) buffer[i] = 255;
  return buffer;
}

bool texture_size_fits(uint64_t w, uint64_t h) {
  // With a limit of 4,096, a 320 x 200 picture fits; 70,000 x 10 fails the 16-bit check whatever
  // the limit is, and a zero side never fits.
  const uint64_t limit = static_cast<uint64_t>(gl().max_texture_size);
  return w > 0 && h > 0 && w <= std::numeric_limits<uint16_t>::max() &&
         h <= std::numeric_limits<uint16_t>::max() && w <= limit && h <= limit;
}

GlTexture make_rgba_texture(uint32_t w, uint32_t h, const uint8_t* pixels, bool linear) {
  GLuint name = 0;
  gl().GenTextures(1, &name);
  GlTexture texture(name);
  gl().BindTexture(GL_TEXTURE_2D, name);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Alignment 1 lets rows of any width be read tightly packed; a width of 3 gives 12-byte rows
  // instead of 4-byte padding.
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, pixels);
  // This leaves the new texture bound to GL_TEXTURE_2D.
  set_texture_filter(texture, linear);
  return texture;
}

void set_texture_filter(const GlTexture& texture, bool linear) {
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  gl().BindTexture(GL_TEXTURE_2D, texture.get());
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

void upload_rgba(const GlTexture& texture, uint32_t w, uint32_t h, const uint8_t* pixels) {
  gl().BindTexture(GL_TEXTURE_2D, texture.get());
  gl().PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // This writes into storage that already exists, so `w` and `h` must not exceed the size the
  // texture was made with.
  gl().TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
}

// Records the binding and viewport current at construction; the destructor restores both, so
// callers' later draws go where they went before.
FramebufferScope::FramebufferScope() {
  gl().GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_);
  gl().GetIntegerv(GL_VIEWPORT, viewport_);
}

FramebufferScope::~FramebufferScope() {
  gl().BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer_));
  gl().Viewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

bool make_render_target(GlFramebuffer& out, const GlTexture& texture) {
  if (!gl().framebuffers) return false;
  // The scope puts back the caller's framebuffer even when the status check fails.
  FramebufferScope scope;
  GLuint name = 0;
  gl().GenFramebuffers(1, &name);
  GlFramebuffer framebuffer(name);
  gl().BindFramebuffer(GL_FRAMEBUFFER, name);
  gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.get(), 0);
  // On failure `out` keeps what it held.
  if (gl().CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  out = std::move(framebuffer);
  return true;
}

std::vector<uint8_t> read_texture_rgba(const GlTexture& texture, uint32_t w, uint32_t h) {
  std::vector<uint8_t> pixels;
  GlFramebuffer framebuffer;
  if (!texture || !make_render_target(framebuffer, texture)) return pixels;
  // This scope is declared after `framebuffer`, so it is destroyed first: the old binding returns
  // before the temporary framebuffer goes. An empty vector means no texture or no render target.
  FramebufferScope scope;
  pixels.resize(size_t{w} * h * 4);
  gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
  gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl().ReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels.data());
  return pixels;
}

namespace {

// Positions arrive already in clip space from QuadDrawer::draw, so they pass through unchanged.
constexpr const char* kQuadVertexShader = R"(
attribute vec2 position;
attribute vec2 texcoord;
varying vec2 v_uv;
void main() {
  v_uv = texcoord;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// The precision line is needed only by GL ES, which defines GL_ES; desktop GLSL 1.20 would reject
// it.
constexpr const char* kQuadFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D u_texture;
varying vec2 v_uv;
void main() {
  gl_FragColor = texture2D(u_texture, v_uv);
}
)";

}  // namespace

std::optional<std::string> QuadDrawer::init() {
  if (auto error = build_program(program_, shader_prelude() + kQuadVertexShader,
                                 shader_prelude() + kQuadFragmentShader, {"position", "texcoord"})) {
    return error;
  }
  // The sampler location is looked up once; draw points it at texture unit 0 each time.
  sampler_ = gl().GetUniformLocation(program_.get(), "u_texture");
  GLuint name = 0;
  gl().GenBuffers(1, &name);
  // A single vertex buffer is reused, refilled by every draw.
  vertices_ = GlBuffer(name);
  return std::nullopt;
}

void QuadDrawer::draw(const GlTexture& texture, const PictureRect& rect, bool flip_vertically) const {
  // Window units are the drawable's device pixels divided by the display scale (SDL's drawable size over
  // its window size); the drawable is the size the window really has.
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  int sdl_dw = 0, sdl_dh = 0, ww = 0, wh = 0;
  if (window != nullptr) {
    SDL_GL_GetDrawableSize(window, &sdl_dw, &sdl_dh);
    SDL_GetWindowSize(window, &ww, &wh);
  }
  const SizeF drawable = window_drawable_size(window);
  const int dw = static_cast<int>(drawable.w), dh = static_cast<int>(drawable.h);
  // No current window, or any zero side, draws nothing.
  if (dw <= 0 || dh <= 0 || sdl_dw <= 0 || sdl_dh <= 0 || ww <= 0 || wh <= 0) return;
  // Example: window_drawable_size 2560 x 1600, SDL drawable 2560 x 1600 and window 1280 x 800 give
  // 1280 x 800 units. A rect with x 160 and w 960 then maps to left -0.75 and right 0.75.
  const float units_w = drawable.w * static_cast<float>(ww) / static_cast<float>(sdl_dw);
  const float units_h = drawable.h * static_cast<float>(wh) / static_cast<float>(sdl_dh);

  // Window units with the origin at the top-left corner, to clip space.
  const float left = rect.x / units_w * 2.0f - 1.0f;
  const float right = (rect.x + rect.w) / units_w * 2.0f - 1.0f;
  const float top = 1.0f - rect.y / units_h * 2.0f;
  const float bottom = 1.0f - (rect.y + rect.h) / units_h * 2.0f;
  // Without flipping, texture row 0 lands at the top of the rectangle; flipping puts it at the
  // bottom.
  const float v_top = flip_vertically ? 1.0f : 0.0f;
  const float v_bottom = flip_vertically ? 0.0f : 1.0f;
  // Top-left, top-right, bottom-left, bottom-right: as a triangle strip these make two triangles
  // covering the rectangle.
  const std::array<float, 16> quad = {
      left,  top,    0.0f, v_top,     //
      right, top,    1.0f, v_top,     //
      left,  bottom, 0.0f, v_bottom,  //
      right, bottom, 1.0f, v_bottom,
  };

  // The clip-space mapping above assumes the whole drawable, so the viewport is reset on every
  // draw.
  gl().Viewport(0, 0, dw, dh);
  gl().Enable(GL_BLEND);
  // Texel alpha is blended as is, so palette entries whose alpha is below 255 let what is already
  // drawn show through.
  gl().BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl().UseProgram(program_.get());
  gl().ActiveTexture(GL_TEXTURE0);
  gl().BindTexture(GL_TEXTURE_2D, texture.get());
  gl().Uniform1i(sampler_, 0);
  gl().BindBuffer(GL_ARRAY_BUFFER, vertices_.get());
  gl().BufferData(GL_ARRAY_BUFFER, sizeof(quad), quad.data(), GL_STREAM_DRAW);
  gl().EnableVertexAttribArray(0);
  gl().EnableVertexAttribArray(1);
  gl().VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  gl().VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                           reinterpret_cast<const void*>(2 * sizeof(float)));
  gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Arrays, buffer, program and blending are put back to their defaults for the next user; the
  // texture stays bound.
  gl().DisableVertexAttribArray(0);
  gl().DisableVertexAttribArray(1);
  gl().BindBuffer(GL_ARRAY_BUFFER, 0);
  gl().UseProgram(0);
  gl().Disable(GL_BLEND);
}

}  // namespace quarn::video

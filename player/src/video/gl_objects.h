// Owned GL object names and the few texture, shader and drawing steps both backends share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/picture_scale.h"
#include "video/gl_api.h"

namespace quarn::video {

enum class GlKind { Texture, Framebuffer, Buffer, Program };

// One GL object name, released with its owner. Moving hands the name over.
template <GlKind kind>
class GlName {
 public:
  GlName() = default;
  explicit GlName(GLuint name) : name_(name) {}
  GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GlName& operator=(GlName&& other) noexcept {
    if (this != &other) {
      release();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GlName(const GlName&) = delete;
  GlName& operator=(const GlName&) = delete;
  ~GlName() { release(); }

  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }

 private:
  void release();
  GLuint name_ = 0;
};

using GlTexture = GlName<GlKind::Texture>;
using GlFramebuffer = GlName<GlKind::Framebuffer>;
using GlBuffer = GlName<GlKind::Buffer>;
using GlProgram = GlName<GlKind::Program>;

// The shader header for the context: "#version 100" on GL ES, GLSL 1.20 on desktop GL (where the sources'
// precision statements sit behind GL_ES).
std::string shader_prelude();

// Compiles and links one program; the attributes are bound to locations 0, 1, 2... in the order given.
// The error text is the compiler's or linker's log.
std::optional<std::string> build_program(GlProgram& out, const std::string& vertex_source,
                                         const std::string& fragment_source,
                                         const std::vector<const char*>& attributes);

// `texels` RGBA texels of opaque black, what fresh buffers and images start as.
std::vector<uint8_t> opaque_black(size_t texels);

// An RGBA texture of w x h texels from `pixels` (or undefined contents when null), clamped at the edges.
GlTexture make_rgba_texture(uint32_t w, uint32_t h, const uint8_t* pixels, bool linear);
void set_texture_filter(const GlTexture& texture, bool linear);
void upload_rgba(const GlTexture& texture, uint32_t w, uint32_t h, const uint8_t* pixels);

// A framebuffer whose colour is `texture`; false when the context cannot render into it.
bool make_render_target(GlFramebuffer& out, const GlTexture& texture);

// The texels of a texture as the context returns them: w x h RGBA, GL row 0 first.
std::vector<uint8_t> read_texture_rgba(const GlTexture& texture, uint32_t w, uint32_t h);

// True when a picture of w x h can be a texture of this context (and of the 16-bit sizes the paths keep).
bool texture_size_fits(uint64_t w, uint64_t h);

// The window's plain textured drawing: a texture drawn into a rectangle given in window units, with
// ordinary alpha blending, optionally flipped vertically.
class QuadDrawer {
 public:
  std::optional<std::string> init();
  // Draws into the framebuffer bound now, whose size is the current window's drawable.
  void draw(const GlTexture& texture, const PictureRect& rect, bool flip_vertically) const;
  GLuint program() const { return program_.get(); }

 private:
  GlProgram program_;
  GlBuffer vertices_;
  GLint sampler_ = -1;
};

// Saves the framebuffer binding and viewport and puts them back when it goes.
class FramebufferScope {
 public:
  FramebufferScope();
  ~FramebufferScope();
  FramebufferScope(const FramebufferScope&) = delete;
  FramebufferScope& operator=(const FramebufferScope&) = delete;

 private:
  GLint framebuffer_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
};

}  // namespace quarn::video

// The OpenGL ES 2 entry points the video backends use, fetched from the current context through SDL, so the
// same code runs on a GL ES 2.0 context and on the desktop GL 2.1 second choice.
#pragma once

#include <SDL_opengles2.h>

#include <optional>
#include <string>

namespace quarn::video {

// The entry points and capability facts of one context. Every pointer starts null, es starts true,
// framebuffers starts false and max_texture_size starts at 0. load_gl_api fills a fresh instance
// and copies it whole into the published table only when every entry point was found, so the table
// gl() returns is either all defaults or one complete set from a single context.
struct GlApi {
// One list drives two expansions. Each X(type, name) pairs a function-pointer type from
// SDL_opengles2.h with the function's name without its "gl" prefix. Here it declares a member of
// that type, and in load_gl_api it looks up "gl" followed by the name. A new entry point therefore
// needs only a line here, and the two expansions cannot drift apart. The list order is also the
// lookup order, so the error text names the first missing function in this list.
#define QUARN_GL_FUNCTIONS(X)                                                                                  \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                     \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                                                       \
  X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                                                           \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                           \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                                 \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                                                         \
  X(PFNGLBLENDFUNCPROC, BlendFunc)                                                                             \
  X(PFNGLBUFFERDATAPROC, BufferData)                                                                           \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                                   \
  X(PFNGLCLEARPROC, Clear)                                                                                     \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                                                           \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                     \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                     \
  X(PFNGLCREATESHADERPROC, CreateShader)                                                                       \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                                                     \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                           \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                                     \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                                                       \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                                   \
  X(PFNGLDISABLEPROC, Disable)                                                                                 \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray)                                               \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                           \
  X(PFNGLENABLEPROC, Enable)                                                                                   \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                                 \
  X(PFNGLFLUSHPROC, Flush)                                                                                     \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                                       \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                           \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                                 \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                                                         \
  X(PFNGLGETATTRIBLOCATIONPROC, GetAttribLocation)                                                             \
  X(PFNGLGETERRORPROC, GetError)                                                                               \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                                         \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                             \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                       \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                               \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                         \
  X(PFNGLGETSTRINGPROC, GetString)                                                                             \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                           \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                         \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                         \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                                                           \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                       \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                           \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                                     \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                                     \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                             \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                             \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv)                                                               \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                           \
  X(PFNGLVERTEXATTRIB4FPROC, VertexAttrib4f)                                                                   \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                         \
  X(PFNGLVIEWPORTPROC, Viewport)

// Each member starts null, which load_gl_api treats as not yet fetched.
#define QUARN_GL_DECLARE(type, name) type name = nullptr;
  QUARN_GL_FUNCTIONS(QUARN_GL_DECLARE)
#undef QUARN_GL_DECLARE

  bool es = true;             // the context is OpenGL ES (else desktop GL)
  // Set by load_gl_api when the context is GL ES, desktop GL 3 or later, or desktop GL with either
  // framebuffer-object extension. make_render_target returns false while it is unset.
  bool framebuffers = false;  // offscreen render targets are available
  // GL_MAX_TEXTURE_SIZE as the context reports it. texture_size_fits holds both sides to it, so
  // before a successful load no size fits.
  int max_texture_size = 0;
};

// Fetches the entry points of the current context (each backend creation does it again, so a new context is
// picked up). The error text names what is missing; a GL context must be current.
std::optional<std::string> load_gl_api();
// The table from the last successful load_gl_api. The reference stays the same, but its contents
// are replaced by the next successful load.
const GlApi& gl();

}  // namespace quarn::video

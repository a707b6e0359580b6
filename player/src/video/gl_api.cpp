/*
 * Fetches the GL entry points of the current context into a local GlApi and publishes it to g_api
 * only after every lookup succeeds, so a failed load leaves the earlier table in place. gl() hands
 * out that published table.
 */
#include "video/gl_api.h"

#include <SDL.h>

#include <cstring>
#include <string>

namespace quarn::video {
namespace {

GlApi g_api;

// Desktop GL before 3.0 offers render targets through an extension whose entry points may carry a suffix.
void* lookup(const char* name, bool desktop) {
  void* fn = SDL_GL_GetProcAddress(name);
  // Only desktop contexts try the suffixed name, e.g. glGenFramebuffersEXT.
  if (fn == nullptr && desktop) fn = SDL_GL_GetProcAddress((std::string(name) + "EXT").c_str());
  return fn;
}

bool has_extension(const char* extensions, const char* name) {
  if (extensions == nullptr) return false;
  const size_t n = std::strlen(name);
  // A hit counts only as a whole space-separated token: both neighbours must be a space, the
  // string's start or its end, so a longer name that merely contains `name` is skipped.
  for (const char* p = std::strstr(extensions, name); p != nullptr; p = std::strstr(p + 1, name)) {
    if ((p == extensions || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> load_gl_api() {
  if (SDL_GL_GetCurrentContext() == nullptr) return std::string("no current OpenGL context");
  GlApi api;
  api.GetString = reinterpret_cast<PFNGLGETSTRINGPROC>(SDL_GL_GetProcAddress("glGetString"));
  if (api.GetString == nullptr) return std::string("the OpenGL library has no glGetString");
  const auto* version = reinterpret_cast<const char*>(api.GetString(GL_VERSION));
  if (version == nullptr) return std::string("the OpenGL context reports no version");
  // GL ES contexts report a version string beginning "OpenGL ES".
  api.es = std::strncmp(version, "OpenGL ES", 9) == 0;
  const bool desktop = !api.es;

#define QUARN_GL_LOAD(type, name)                                                  \
  if (api.name == nullptr) {                                                       \
    api.name = reinterpret_cast<type>(lookup("gl" #name, desktop));                \
    if (api.name == nullptr) return std::string("the OpenGL context lacks gl" #name); \
  }
  QUARN_GL_FUNCTIONS(QUARN_GL_LOAD)
#undef QUARN_GL_LOAD

  // Every GL ES 2 context has render targets; desktop GL has them from 3.0 or through an extension.
  const auto* extensions = reinterpret_cast<const char*>(api.GetString(GL_EXTENSIONS));
  int major = 0;
  // The first character of a desktop version string such as "2.1 ..." gives the major version,
  // here 2.
  if (desktop) major = version[0] - '0';
  api.framebuffers = api.es || major >= 3 || has_extension(extensions, "GL_ARB_framebuffer_object") ||
                     has_extension(extensions, "GL_EXT_framebuffer_object");
  api.GetIntegerv(GL_MAX_TEXTURE_SIZE, &api.max_texture_size);
  g_api = api;
  return std::nullopt;
}

const GlApi& gl() { return g_api; }

}  // namespace quarn::video

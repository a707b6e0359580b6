// A hidden SDL window with a GL ES 2.0 context (desktop GL 2.1 as second choice) for the video tests, and
// console-memory helpers. Runs under Xvfb with Mesa.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quarn/console_memory.h"
#include "video/gl_api.h"

namespace quarn::video::testing {

class GlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { open(false); }
  void TearDown() override { close(); }

  // The player asks for GL ES 2.0 first and desktop GL 2.1 second; `desktop` takes the second directly.
  void open(bool desktop) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // Video stays initialised and the GL library loaded for the whole process: unloading the driver
    // between tests would hide the owner of its lifetime allocations from the leak checker.
    static const bool initialised = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && SDL_GL_LoadLibrary(nullptr) == 0;
    ASSERT_TRUE(initialised) << SDL_GetError();
    const int attempts[2][3] = {{SDL_GL_CONTEXT_PROFILE_ES, 2, 0}, {0, 2, 1}};
    for (const auto& attempt : attempts) {
      if (desktop && attempt[0] == SDL_GL_CONTEXT_PROFILE_ES) continue;
      SDL_GL_ResetAttributes();
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, attempt[0]);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, attempt[1]);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, attempt[2]);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
      window_ = SDL_CreateWindow("video test", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      if (window_ == nullptr) continue;
      context_ = SDL_GL_CreateContext(window_);
      if (context_ != nullptr) break;
      SDL_DestroyWindow(window_);
      window_ = nullptr;
    }
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, context_);
    ASSERT_FALSE(load_gl_api().has_value());
    ASSERT_EQ(gl().es, !desktop);
  }

  void close() {
    if (context_ != nullptr) SDL_GL_DeleteContext(context_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
  }

  void clear_window() {
    gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().Viewport(0, 0, 1280, 720);
    gl().ClearColor(0, 0, 0, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }

  // The window's back buffer, w x h RGBA, top row first.
  std::vector<uint8_t> read_window(int w, int h) {
    std::vector<uint8_t> bottom_first(size_t(w) * h * 4);
    gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl().ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_first.data());
    std::vector<uint8_t> top_first(bottom_first.size());
    const size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y) {
      std::memcpy(top_first.data() + size_t(y) * row, bottom_first.data() + size_t(h - 1 - y) * row, row);
    }
    return top_first;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

// A zeroed console-memory block, aligned as the player allocates it.
struct ConsoleMemoryBlock {
  ConsoleMemoryBlock() : bytes(static_cast<uint8_t*>(std::aligned_alloc(QUARN_MEMORY_ALIGN, QUARN_MEMORY_SIZE))) {
    std::memset(bytes.get(), 0, QUARN_MEMORY_SIZE);
  }
  uint8_t* get() const { return bytes.get(); }
  uint8_t* page(uint32_t p, uint32_t w, uint32_t h) const {
    return bytes.get() + QUARN_FRAMEBUFFERS_OFFSET + size_t(p) * w * h;
  }
  uint8_t* palette() const { return bytes.get() + QUARN_HARDWARE_PALETTE_OFFSET; }
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
};

// 256 distinct opaque colours.
inline void fill_distinct_palette(uint8_t* palette) {
  for (int i = 0; i < 256; ++i) {
    palette[i * 4 + 0] = static_cast<uint8_t>(i);
    palette[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    palette[i * 4 + 2] = static_cast<uint8_t>((i * 37) & 255);
    palette[i * 4 + 3] = 255;
  }
}

}  // namespace quarn::video::testing

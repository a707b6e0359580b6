// Choosing, building, switching and falling back between the two presentation paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "video/video_backend.h"
#include "video_test_support.h"

namespace quarn::video {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ConsoleMemoryBlock;

// The arguments are the whole argument list, and element 0 is checked like any other; environment
// is the value given to QUARN_VIDEO_BACKEND.
struct ChoiceCase {
  std::vector<std::string> arguments;
  const char* environment;  // nullptr: unset
  BackendChoice expected;
};

// The cases show the rules. A switch is matched whole, with a dash or an underscore. The first
// switch wins over later ones, and any switch wins over the variable. The variable matches neon or
// cpu in any letter case but nothing else, so spaces, an empty value, an unknown word or a stray
// byte leave Auto.
TEST(ChooseVideoBackend, SwitchesThenEnvironmentThenAuto) {
  const std::vector<ChoiceCase> cases = {
      {{"quarn"}, nullptr, BackendChoice::Auto},
      {{"quarn", "--disable_neon"}, "neon", BackendChoice::CPU},
      {{"quarn", "--force-neon", "--disable-neon"}, nullptr, BackendChoice::Neon},
      {{"quarn", "--disable-neon", "--force_neon"}, nullptr, BackendChoice::CPU},
      {{"quarn", "x", "--force_neon"}, "cpu", BackendChoice::Neon},
      {{"--disable-neon"}, nullptr, BackendChoice::CPU},  // the program's own name counts too
      {{"quarn", "--force-neon=1", "--disable-neon-x"}, nullptr, BackendChoice::Auto},
      {{"quarn"}, "NEON", BackendChoice::Neon},
      {{"quarn"}, "Cpu", BackendChoice::CPU},
      {{"quarn"}, " neon", BackendChoice::Auto},
      {{"quarn"}, "neon ", BackendChoice::Auto},
      {{"quarn"}, "", BackendChoice::Auto},
      {{"quarn"}, "gl", BackendChoice::Auto},
      {{"quarn"}, "n\xFF" "eon", BackendChoice::Auto},
  };
  for (const ChoiceCase& c : cases) {
    // The variable persists for the whole process, so each case sets or clears it before choosing.
    if (c.environment) {
      setenv("QUARN_VIDEO_BACKEND", c.environment, 1);
    } else {
      unsetenv("QUARN_VIDEO_BACKEND");
    }
    EXPECT_EQ(choose_video_backend(c.arguments), c.expected)
        << (c.arguments.size() > 1 ? c.arguments[1] : "") << " env " << (c.environment ? c.environment : "unset");
  }
  // This clears the variable so later tests start without it.
  unsetenv("QUARN_VIDEO_BACKEND");
}

// Whole numbers pass through; negative and NaN sizes give 0, and a size too large for 64 bits
// saturates to UINT64_MAX.
TEST(PresentRequest, PictureSizesBecomeWholePixels) {
  EXPECT_EQ(picture_size_to_pixels(486.0f), 486u);
  EXPECT_EQ(picture_size_to_pixels(-3.0f), 0u);
  EXPECT_EQ(picture_size_to_pixels(std::nanf("")), 0u);
  EXPECT_EQ(picture_size_to_pixels(1e30f), UINT64_MAX);
}

class VideoSwitch : public testing::GlWindowTest {
 protected:
  // Every test here starts from a 320 x 273 picture placed pixel-perfect in a 1280 x 720 window,
  // with the fourth byte of each of the 256 four-byte palette entries set to 255.
  void SetUp() override {
    GlWindowTest::SetUp();
    // Without the variable, start_video's choice comes only from the arguments each test passes.
    unsetenv("QUARN_VIDEO_BACKEND");
    system_block(memory.get()).width = 320;
    system_block(memory.get()).height = 273;
    rect = picture_rect_for(memory.get(), ScaleMode::pixel_perfect(), 1280, 720, 1);
    for (int i = 0; i < 256; ++i) memory.palette()[i * 4 + 3] = 255;
  }

  // The returned sources are the shader path's own with junk appended to the fragment shader, so
  // only compilation fails.
  static NeonShaderSources broken_sources() {
    NeonShaderSources sources = neon_shader_sources();
    sources.fragment += "\nthis is not GLSL;\n";
    return sources;
  }

  ConsoleMemoryBlock memory;
  PictureRect rect;
};

TEST_F(VideoSwitch, ShaderFailureFallsBackUnderAutoAndIsAnErrorWhenForced) {
  VideoBackend backend;
  ::testing::internal::CaptureStderr();
  // Under Auto the failure is one stderr line and the call still succeeds, leaving the CPU path in
  // backend.
  EXPECT_EQ(create_video_backend(backend, BackendChoice::Auto, 1280, 720, broken_sources()), std::nullopt);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(is_neon(backend));
  EXPECT_THAT(said, StartsWith("Quarn Neon backend auto-fallback triggered: Failed to compile Neon shaders: "));
  EXPECT_EQ(said.back(), '\n');

  VideoBackend forced;
  const std::optional<std::string> error =
      create_video_backend(forced, BackendChoice::Neon, 1280, 720, broken_sources());
  ASSERT_TRUE(error.has_value());
  // When the shader path is forced, the same failure comes back as the returned error and nothing
  // is printed.
  EXPECT_THAT(*error, StartsWith("Neon backend initialization failed: Failed to compile Neon shaders: "));

  // With its own shaders the shader path builds on this context.
  EXPECT_EQ(create_video_backend(backend, BackendChoice::Auto, 1280, 720), std::nullopt);
  EXPECT_TRUE(is_neon(backend));
}

TEST_F(VideoSwitch, StartUpAnnouncesTheBackend) {
  VideoState video;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(start_video(video, {"quarn", "--disable-neon"}), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quarn video backend: CPU\n");
  EXPECT_FALSE(video.fallback_allowed);

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(start_video(video, {"quarn"}), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Quarn video backend: Neon\n");
  EXPECT_TRUE(video.fallback_allowed);
  EXPECT_EQ(video.choice, BackendChoice::Auto);
}

// Losing the shader program makes the shader pass fail inside the graphics context.
void break_neon(VideoState& video) { std::get<NeonBackend>(video.backend).material = GlProgram(); }

TEST_F(VideoSwitch, PresentationFailureFallsBackToCpuOnlyWhileAutoIsInForce) {
  // Pixel 0 uses index 1, and palette byte 4 is the first byte of entry 1, so a correct present
  // puts 90 in the first byte read back.
  memory.page(0, 320, 273)[0] = 1;
  memory.palette()[4] = 90;
  VideoState video;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(start_video(video, {"quarn"}), std::nullopt);
  ::testing::internal::GetCapturedStdout();
  // This is set to 1 so the test can see the fallback clear it.
  system_block(memory.get()).neon_active = 1;
  break_neon(video);

  ::testing::internal::CaptureStderr();
  // No error comes back: the failed shader present is reported on stderr and the same request is
  // presented again by the CPU path.
  EXPECT_EQ(present_or_fall_back(video, make_present_request(memory.get(), rect, 0), memory.get()), std::nullopt);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(said, StartsWith("Quarn Neon backend failed during presentation: OpenGL error"));
  EXPECT_THAT(said, HasSubstr(". Falling back to CPU.\n"));
  EXPECT_FALSE(is_neon(video.backend));
  EXPECT_EQ(system_block(memory.get()).neon_active, 0u);
  EXPECT_TRUE(video.fallback_allowed) << "the flag stays as it was";
  const FrameImage image = read_back_frame(video.backend);
  ASSERT_EQ(image.width, 320);
  EXPECT_EQ(image.rgba[0], 90) << "the same frame was presented by the CPU path";

  // After a switch by hot key the shader path's failures are fatal.
  ::testing::internal::CaptureStdout();
  // The hot key takes up the shader path and clears fallback_allowed, so breaking it again makes
  // present_or_fall_back return the failure as a fatal error.
  toggle_video_backend(video, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Toggled video backend to: Neon\n");
  EXPECT_FALSE(video.fallback_allowed);
  break_neon(video);
  const std::optional<std::string> fatal =
      present_or_fall_back(video, make_present_request(memory.get(), rect, 0), memory.get());
  ASSERT_TRUE(fatal.has_value());
  EXPECT_THAT(*fatal, StartsWith("Video backend failed: OpenGL error"));
}

TEST_F(VideoSwitch, CartridgeRequestSwitchesReportsAndClears) {
  VideoState video;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(start_video(video, {"quarn", "--force-neon"}), std::nullopt);
  ::testing::internal::GetCapturedStdout();
  // The flag is set by hand to show that a cartridge request clears it as the toggle does.
  video.fallback_allowed = true;

  // From the cases below: 0 asks for the CPU path, 7 for the shader path and -1 for nothing, and
  // each applied request is reset to -1.
  int32_t request = 0;
  ::testing::internal::CaptureStdout();
  apply_backend_request(video, request, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cartridge toggled video backend to: CPU\n");
  EXPECT_EQ(request, -1);
  EXPECT_FALSE(is_neon(video.backend));
  EXPECT_FALSE(video.fallback_allowed);
  EXPECT_EQ(system_block(memory.get()).neon_active, 0u);

  // Asking for the path already in use makes it fresh: its first present uploads again.
  ASSERT_EQ(present_frame(video.backend, make_present_request(memory.get(), rect, 0)), std::nullopt);
  // Asking again for the CPU path while it is in use rebuilds it, so last_frame is invalid and the
  // next present uploads.
  request = 0;
  ::testing::internal::CaptureStdout();
  apply_backend_request(video, request, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cartridge toggled video backend to: CPU\n");
  EXPECT_FALSE(std::get<CpuBackend>(video.backend).last_frame.valid);
  EXPECT_EQ(std::get<CpuBackend>(video.backend).texture_width, 320u) << "built for the picture's size";

  request = 7;
  ::testing::internal::CaptureStdout();
  apply_backend_request(video, request, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cartridge toggled video backend to: Neon\n");
  EXPECT_EQ(system_block(memory.get()).neon_active, 1u);

  // A request of -1 prints nothing and leaves the shader path and neon_active as they were.
  request = -1;  // nothing asked: nothing happens
  ::testing::internal::CaptureStdout();
  apply_backend_request(video, request, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(is_neon(video.backend));
}

// Both paths are built at start, and a switch only takes the other one up: a path that could not be built
// then is not built while the game runs either; the switch says why, and the path in use stays.
TEST_F(VideoSwitch, BothPathsAreBuiltAtStartAndASwitchBuildsNone) {
  VideoState video;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(start_video(video, {"quarn"}), std::nullopt);
  ::testing::internal::GetCapturedStdout();
  // Start-up on Auto makes the shader path active and keeps a built CPU path as the spare.
  ASSERT_TRUE(video.spare.has_value());
  EXPECT_FALSE(is_neon(*video.spare));
  // The program name is kept to prove the toggle reuses this spare rather than building another.
  const GLuint spare_program = std::get<CpuBackend>(*video.spare).drawer.program();

  ::testing::internal::CaptureStdout();
  toggle_video_backend(video, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Toggled video backend to: CPU\n");
  EXPECT_EQ(std::get<CpuBackend>(video.backend).drawer.program(), spare_program) << "the spare, not a new one";
  ASSERT_TRUE(video.spare.has_value());
  // The toggle swaps the two paths, so the shader path that was active becomes the spare.
  EXPECT_TRUE(is_neon(*video.spare));

  // With no spare and a recorded spare_error, the toggle has nothing to take up; it prints that
  // error after its prefix and keeps the CPU path and neon_active at 0.
  video.spare.reset();
  video.spare_error = "Neon backend initialization failed: no shaders here";
  ::testing::internal::CaptureStderr();
  toggle_video_backend(video, rect, memory.get());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to toggle video backend: Neon backend initialization failed: no shaders here\n");
  EXPECT_FALSE(is_neon(video.backend));
  EXPECT_EQ(system_block(memory.get()).neon_active, 0u);
}

}  // namespace
}  // namespace quarn::video

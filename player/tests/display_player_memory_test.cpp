// The player memory file: its exact written shape, what the reader accepts and refuses, and saving through
// a temporary file into a real directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/display_state.h"
#include "display/player_memory.h"

namespace quarn::display {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the text that was saved can be compared exactly, newlines
// included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in this writable buffer with a unique name and
    // creates the directory; the ASSERT stops the test if that fails.
    char pattern[] = "/tmp/quarn_display_memory_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner permissions are restored first so that remove_all can still go into the directory if
    // its permissions were narrowed; errors are ignored so that teardown cannot fail a test.
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// The exact text the writer produces: three enable lines, then an unnamed struct with one field on
// each line, a four-space indent, a trailing comma after each field and no final newline. With
// implicit_some on, values are written without Some.
constexpr const char* kFullText =
    "#![enable(implicit_some)]\n"
    "#![enable(unwrap_newtypes)]\n"
    "#![enable(unwrap_variant_newtypes)]\n"
    "(\n"
    "    scale_mode: Fixed(3),\n"
    "    launch_window: (960, 819),\n"
    "    window_centre: (1280, -720),\n"
    ")";

TEST(PlayerMemoryText, WritesTheExactShapeAndReadsItBack) {
  const PlayerMemory full{ScaleMode::fixed(3), std::pair{960u, 819u}, std::pair{1280, -720}};
  EXPECT_EQ(write_player_memory(full), kFullText);
  EXPECT_EQ(read_player_memory(kFullText), full);

  const std::string empty = write_player_memory({});
  // With nothing remembered, each field is written as None under the same enable lines, and
  // reading that text back gives the empty memory.
  EXPECT_THAT(empty, ::testing::EndsWith("(\n    scale_mode: None,\n    launch_window: None,\n    window_centre: None,\n)"));
  EXPECT_EQ(read_player_memory(empty), PlayerMemory{});

  for (ScaleMode mode : {ScaleMode::pixel_perfect(), ScaleMode::aspect_fit(), ScaleMode::stretch(), ScaleMode::fixed(255)}) {
    EXPECT_EQ(read_player_memory(write_player_memory({mode, {}, {}})).scale_mode, mode);
  }
  // The extreme values of both pairs survive.
  const PlayerMemory extremes{{}, std::pair{UINT32_MAX, 0u}, std::pair{INT32_MIN, INT32_MAX}};
  // The unsigned width at UINT32_MAX and the centre at both int32 limits must come back unchanged.
  EXPECT_EQ(read_player_memory(write_player_memory(extremes)), extremes);
}

TEST(PlayerMemoryText, ReadsWhatTheFormAllows) {
  struct Case {
    const char* text;
    PlayerMemory expected;
  };
  // Fields may come in any order or be missing, may be wrapped in Some, or left bare under
  // implicit_some, and may sit inside a struct named PlayerMemory. Unknown fields and comments are
  // skipped.
  const Case cases[] = {
      {"(scale_mode: Stretch)", {ScaleMode::stretch(), {}, {}}},
      {"(launch_window: Some((800, 600)))", {{}, std::pair{800u, 600u}, {}}},
      {"PlayerMemory(window_centre: Some((-5, 7)), scale_mode: None)", {{}, {}, std::pair{-5, 7}}},
      {"#![enable(implicit_some)]\n(volume: 3, scale_mode: AspectFit, launch_window: (1, 2), /* c */)",
       {ScaleMode::aspect_fit(), std::pair{1u, 2u}, {}}},
      // Fixed(0) comes back as PixelPerfect and is written that way.
      {"(scale_mode: Some(Fixed(0)))", {ScaleMode::pixel_perfect(), {}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_player_memory(c.text), c.expected) << c.text;
  EXPECT_THAT(write_player_memory(read_player_memory("(scale_mode: Some(Fixed(0)))")),
              ::testing::HasSubstr("scale_mode: PixelPerfect,"));
}

TEST(PlayerMemoryText, AnyFaultEmptiesTheWholeMemory) {
  // One fault anywhere empties the whole memory, not just the field it is in: a bare value without
  // the enable line, a negative width, a centre beyond int32, a scale above 255 or in its
  // command-line spelling, a repeated field, trailing text, another struct name, or no text.
  const char* bad[] = {
      "(launch_window: (800, 600))",  // bare value without implicit_some
      "#![enable(implicit_some)]\n(scale_mode: Stretch, launch_window: (-1, 600))",
      "#![enable(implicit_some)]\n(scale_mode: Stretch, window_centre: (2147483648, 0))",
      "#![enable(implicit_some)]\n(launch_window: (1, 2), scale_mode: Fixed(300))",
      "#![enable(implicit_some)]\n(launch_window: (1, 2), scale_mode: pixel-perfect)",
      "#![enable(implicit_some)]\n(scale_mode: Stretch, scale_mode: Stretch)",
      "#![enable(implicit_some)]\n(scale_mode: Stretch) x",
      "Other(scale_mode: Some(Stretch))",
      "",
  };
  for (const char* text : bad) EXPECT_EQ(read_player_memory(text), PlayerMemory{}) << text;
}

using PlayerMemoryFile = TempDir;

TEST_F(PlayerMemoryFile, LoadsSilentlyWhateverIsThere) {
  EXPECT_EQ(load_player_memory(dir_ / "missing.ron"), PlayerMemory{});
  const fs::path path = dir_ / kPlayerMemoryFile;
  // Bytes that are not valid UTF-8 give the empty memory as well.
  std::ofstream(path, std::ios::binary) << "(scale_mode: Some(\xff))";
  EXPECT_EQ(load_player_memory(path), PlayerMemory{});
  std::ofstream(path, std::ios::binary) << kFullText;
  EXPECT_EQ(load_player_memory(path).launch_window, (std::pair{960u, 819u}));
  // A directory where the file should be.
  fs::create_directory(dir_ / "dir.ron");
  // A path that is a directory also reads as the empty memory.
  EXPECT_EQ(load_player_memory(dir_ / "dir.ron"), PlayerMemory{});
}

TEST_F(PlayerMemoryFile, SavesThroughATemporaryFileAndLeavesNoneBehind) {
  const fs::path path = dir_ / kPlayerMemoryFile;
  // The file already holds other text, so the test shows that the save replaces it completely.
  std::ofstream(path) << "old";
  DisplayState state = make_display_state(path, {ScaleMode::fixed(3), std::pair{960u, 819u}, std::pair{1280, -720}},
                                          std::nullopt, std::nullopt);
  ::testing::internal::CaptureStderr();
  save_player_memory(state, kRememberScale);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(path), kFullText);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);  // no temporary file left beside it
}

TEST_F(PlayerMemoryFile, AFailedSavePrintsOneLineAndKeepsTheValues) {
  // A user directory that is gone fails the same way for every user, root included.
  const fs::path path = dir_ / "gone" / kPlayerMemoryFile;
  DisplayState state = make_display_state(path, {}, std::nullopt, std::nullopt);
  state.memory.scale_mode = ScaleMode::stretch();
  ::testing::internal::CaptureStderr();
  save_player_memory(state, kRememberScale);
  // The failure message is one line: a fixed prefix, the path, then the system's message and its
  // error number, here 2.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[QVN] The picture scale could not be remembered in " +
                                                          path.string() + ": No such file or directory (os error 2)\n");
  // The value in memory stays as it was set even though it was not written, and no file appears at
  // the path.
  EXPECT_EQ(state.memory.scale_mode, ScaleMode::stretch());
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace quarn::display

// The on-screen notice: its timing, colours and layout, and the real drawing over a picture on Xvfb's GL,
// read back from the window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "display/notice.h"
#include "quarn/utf8.h"
#include "video/gl_api.h"
#include "video_test_support.h"

// SDL's D-Bus use leaves one allocation of the system library behind at exit; it is not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace quarn::display {
namespace {

using video::gl;
namespace fs = std::filesystem;

TEST(NoticeTiming, FullThenFadingOverTheLastHalfSecond) {
  const Notice fresh;
  EXPECT_EQ(notice_opacity(0.0 - fresh.shown_at), 0.0f);  // nothing shows right after start
  const struct {
    double elapsed;
    float opacity;
  } cases[] = {{0.0, 1.0f}, {2.0, 1.0f}, {2.25, 0.5f}, {2.5, 0.0f}, {7.0, 0.0f}, {-1.0, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(notice_opacity(c.elapsed), c.opacity) << c.elapsed;

  const NoticeColours half = notice_colours(0.5f);
  EXPECT_FLOAT_EQ(half.fill[3], 0.41f);
  EXPECT_FLOAT_EQ(half.outline[3], 0.225f);
  EXPECT_FLOAT_EQ(half.text[3], 0.5f);
  EXPECT_FLOAT_EQ(half.text[1], 0.839f);

  // A second notice replaces the first and starts at full opacity again.
  Notice n;
  set_notice(n, "one", 10.0);
  set_notice(n, "two", 11.0);
  EXPECT_EQ(n.text, "two");
  EXPECT_FLOAT_EQ(notice_opacity(12.9 - n.shown_at), 1.0f);
}

// A lasting notice (a cartridge that could not be loaded) shows at full opacity whenever no newer one does.
TEST(NoticeTiming, ALastingNoticeStaysUnderNewerOnes) {
  Notice n;
  n.lasting = "Quarn: cannot load the cartridge x: gone";
  EXPECT_EQ(shown_notice(n, 0.0).text, &n.lasting);
  EXPECT_EQ(shown_notice(n, 1e9).opacity, 1.0f);
  set_notice(n, "Picture scale: Aspect Fit", 10.0);
  EXPECT_EQ(shown_notice(n, 12.25).text, &n.text);
  EXPECT_FLOAT_EQ(shown_notice(n, 12.25).opacity, 0.5f);
  EXPECT_EQ(shown_notice(n, 12.5).text, &n.lasting);
  EXPECT_EQ(shown_notice(Notice{}, 0.0).text, nullptr);
}

// Lines no wider than the room, broken at spaces, else after a "/", else anywhere; nothing lost.
TEST(NoticeText, WrapsToTheWidthLosingNothing) {
  const auto ten_a_character = [](const std::string& text) { return 10.0f * static_cast<float>(text.size()); };
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"fits whole", 100, {"fits whole"}},
      {"two words here", 90, {"two words", "here"}},
      {"cannot load /home/nobody/Downloads/x.qvn", 120, {"cannot load", "/home/", "nobody/", "Downloads/", "x.qvn"}},
      {"abcdefghij", 30, {"abc", "def", "ghi", "j"}},
      {"xyz", 1, {"x", "y", "z"}},
      {"", 50, {""}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = wrap_notice_text(c.text, c.width, ten_a_character);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
  // A character of several bytes is never split.
  const std::vector<std::string> lines = wrap_notice_text("\xc3\xa9\xc3\xa9\xc3\xa9", 1, [](const std::string& t) {
    return static_cast<float>(t.size());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"}));
}

// A lasting notice with more lines than the window has room for: the middle of its longest path gives way,
// as little as makes it fit, the message around it whole; with no path to shorten (or not enough), the
// lines past the room go. The first line always stays.
TEST(NoticeText, ALongPathGivesWayBeforeTheFirstLine) {
  const auto ten_a_character = [](const std::string& text) {
    return 10.0f * static_cast<float>(utf8_code_points(text).size());
  };
  const std::string path = "/home/nobody/" + std::string(120, 'd') + "/zorbix.qvn";
  const std::string text = "Quarn: cannot load the cartridge " + path + ": No such file or directory";
  // The text the lines show, spaces left out (a line broken at a "/" loses none, one broken at a space one).
  const auto squeezed = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  const auto joined = [&](const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += squeezed(line);
    return all;
  };
  // Room for all of it: as wrapped.
  EXPECT_EQ(fit_notice_lines(text, 400, 8, ten_a_character), wrap_notice_text(text, 400, ten_a_character));
  for (const size_t room : {size_t{3}, size_t{4}}) {
    SCOPED_TRACE(room);
    const std::vector<std::string> lines = fit_notice_lines(text, 400, room, ten_a_character);
    EXPECT_LE(lines.size(), room);
    EXPECT_EQ(lines.front(), "Quarn: cannot load the cartridge");
    const std::string all = joined(lines);
    const size_t ellipsis = all.find("\u2026");
    ASSERT_NE(ellipsis, std::string::npos) << all;
    EXPECT_TRUE(all.ends_with(squeezed("/zorbix.qvn: No such file or directory"))) << all;
    EXPECT_TRUE(all.substr(0, ellipsis).starts_with(squeezed("Quarn: cannot load the cartridge /home/nobody/d")))
        << all;
    // No more of the path gives way than the room asks: the lines are nearly full.
    EXPECT_GT(all.size(), room * 40 - 60) << all;
  }
  // One line of room: the message's start stays, the whole path gone; with no path, the first lines stay.
  const std::vector<std::string> one = fit_notice_lines(text, 400, 1, ten_a_character);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].starts_with("Quarn: cannot load the cartridge")) << one[0];
  EXPECT_EQ(fit_notice_lines("one two three four", 50, 2, ten_a_character), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(fit_notice_lines("one two", 50, 0, ten_a_character), (std::vector<std::string>{"one"}));
}

// The font renderer is loaded on first use; a library that is missing or lacks a function is named in the error.
TEST(NoticeFontLibrary, LoadsTheRendererAndNamesWhatIsMissing) {
  EXPECT_EQ(font_library_error(kFontLibrary), std::nullopt);
  const std::optional<std::string> missing = font_library_error("libquarn-no-such-font.so.0");
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("libquarn-no-such-font.so.0"), std::string::npos) << *missing;
  const std::optional<std::string> wrong = font_library_error("liblz4.so.1");
  ASSERT_TRUE(wrong.has_value());
  EXPECT_EQ(*wrong, "liblz4.so.1 has no TTF_Init");
}

TEST(NoticeLayoutTest, BottomLeftBoxAroundTheText) {
  const NoticeLayout layout = notice_layout({100, 20, 15}, 720);
  EXPECT_EQ(layout.box.x, 12);
  EXPECT_EQ(layout.box.w, 118);
  EXPECT_EQ(layout.box.h, 38);
  EXPECT_EQ(layout.box.y, 670);
  EXPECT_EQ(layout.baseline_x, 21);
  EXPECT_EQ(layout.baseline_y, 694);
  EXPECT_EQ(notice_pixel_size(1.0f), 24);
  EXPECT_EQ(notice_pixel_size(2.0f), 48);
  EXPECT_EQ(notice_pixel_size(1.01f), 25);
  EXPECT_EQ(notice_pixel_size(1e9f), 65535);
}

TEST(NoticeText, MeasuredInWindowUnitsAtAnyScale) {
  NoticeRenderer renderer;
  const std::string text = "Picture scale: Fixed 4\xC3\x97, shown at 2\xC3\x97, the most that fits";
  const TextMetrics one = renderer.measure(text, 1.0f);
  const TextMetrics two = renderer.measure(text, 2.0f);
  ASSERT_GT(one.width, 300.0f);
  EXPECT_GT(one.height, 15.0f);
  EXPECT_LT(one.height, 35.0f);
  EXPECT_GT(one.baseline_offset, 10.0f);
  EXPECT_LT(one.baseline_offset, one.height);
  // Twice the device pixels, the same size in units (glyph hinting moves it a little).
  EXPECT_NEAR(two.width, one.width, one.width * 0.03f);
  EXPECT_NEAR(two.height, one.height, 1.5f);
}

class NoticeDrawing : public video::testing::GlWindowTest {
 protected:
  // A plain grey picture under the notice.
  void grey_window() {
    gl().BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().Viewport(0, 0, 1280, 720);
    gl().ClearColor(64 / 255.0f, 64 / 255.0f, 64 / 255.0f, 1);
    gl().Clear(GL_COLOR_BUFFER_BIT);
  }
  static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * 1280 + x) * 4]; }
  static void expect_rgb(const uint8_t* p, int r, int g, int b, const char* what) {
    EXPECT_NEAR(p[0], r, 2) << what;
    EXPECT_NEAR(p[1], g, 2) << what;
    EXPECT_NEAR(p[2], b, 2) << what;
  }
};

TEST_F(NoticeDrawing, BoxOutlineAndTextOverThePicture) {
  NoticeRenderer renderer;
  Notice notice;
  set_notice(notice, "Picture scale: Stretch to Fill", 100.0);
  grey_window();
  renderer.draw(notice, 100.5, {1280, 720}, 1.0f);

  // The video paths' GL state is left as they expect it.
  GLint program = -1, buffer = -1;
  gl().GetIntegerv(GL_CURRENT_PROGRAM, &program);
  gl().GetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
  EXPECT_EQ(program, 0);
  EXPECT_EQ(buffer, 0);
  GLint blend = 1;
  gl().GetIntegerv(GL_BLEND, &blend);
  EXPECT_EQ(blend, 0);

  const std::vector<uint8_t> px = read_window(1280, 720);
  const NoticeLayout layout = notice_layout(renderer.measure(notice.text, 1.0f), 720);
  const int x0 = static_cast<int>(layout.box.x), y0 = static_cast<int>(layout.box.y);
  const int x1 = static_cast<int>(layout.box.x + layout.box.w) - 1, y1 = static_cast<int>(layout.box.y + layout.box.h) - 1;
  ASSERT_GT(x1, x0 + 100);

  // Fill at 0.82 over grey 64; the outline at 0.45 over that.
  const auto over = [](float c, float a, float under) { return static_cast<int>(std::lround(c * 255 * a + under * (1 - a))); };
  const int fill[3] = {over(0.071f, 0.82f, 64), over(0.09f, 0.82f, 64), over(0.133f, 0.82f, 64)};
  expect_rgb(at(px, x0 + 3, y0 + 3), fill[0], fill[1], fill[2], "fill inside the padding");
  expect_rgb(at(px, x1 - 3, y1 - 3), fill[0], fill[1], fill[2], "fill inside the padding");
  const int edge[3] = {over(0.31f, 0.45f, fill[0]), over(0.839f, 0.45f, fill[1]), over(0.745f, 0.45f, fill[2])};
  for (auto [x, y] : {std::pair{x0, y0 + 10}, std::pair{x1, y0 + 10}, std::pair{x0 + 40, y0}, std::pair{x0 + 40, y1}}) {
    expect_rgb(at(px, x, y), edge[0], edge[1], edge[2], "outline");
  }
  expect_rgb(at(px, x0 - 1, y0 - 1), 64, 64, 64, "outside the box");
  expect_rgb(at(px, x1 + 2, y1), 64, 64, 64, "outside the box");
  expect_rgb(at(px, 640, 300), 64, 64, 64, "the picture");

  // Text pixels in the ink colour, all inside the padding.
  int ink = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const uint8_t* p = at(px, x, y);
      if (std::abs(p[0] - 79) <= 3 && std::abs(p[1] - 214) <= 3 && std::abs(p[2] - 190) <= 3) {
        ++ink;
        EXPECT_TRUE(x >= x0 + 8 && x <= x1 - 8 && y >= y0 + 8 && y <= y1 - 8) << x << "," << y;
      }
    }
  }
  EXPECT_GT(ink, 100);
}

// Without the font file at its fixed place, the notice is drawn with the font fontconfig finds.
TEST_F(NoticeDrawing, DrawnWithTheFontFontconfigFindsWhenTheFixedFileIsAbsent) {
  const std::string absent = (fs::temp_directory_path() / "quarn-no-such-font" / "DejaVuSans.ttf").string();
  ASSERT_FALSE(fs::exists(absent));
  NoticeRenderer renderer(absent);
  Notice notice;
  set_notice(notice, "Picture scale: Pixel Perfect", 100.0);
  grey_window();
  renderer.draw(notice, 100.5, {1280, 720}, 1.0f);
  EXPECT_NE(renderer.font_file(), absent);
  EXPECT_TRUE(fs::is_regular_file(renderer.font_file())) << renderer.font_file();

  const std::vector<uint8_t> px = read_window(1280, 720);
  const NoticeLayout layout = notice_layout(renderer.measure(notice.text, 1.0f), 720);
  ASSERT_GT(layout.box.w, 200.0f);
  int ink = 0;
  for (int y = static_cast<int>(layout.box.y); y < static_cast<int>(layout.box.y + layout.box.h); ++y) {
    for (int x = static_cast<int>(layout.box.x); x < static_cast<int>(layout.box.x + layout.box.w); ++x) {
      const uint8_t* p = at(px, x, y);
      ink += std::abs(p[0] - 79) <= 3 && std::abs(p[1] - 214) <= 3 && std::abs(p[2] - 190) <= 3;
    }
  }
  EXPECT_GT(ink, 100);
}

// The notice of a cartridge that cannot be loaded, in a window of one times the picture: every row of it
// lies inside the window, and together they show as much text as the same line drawn whole in a wide one.
TEST_F(NoticeDrawing, ALongNoticeWrapsInsideTheSmallestWindow) {
  const std::string text =
      "Quarn: cannot load the cartridge /home/nobody/Downloads/zorbix.qvn: No such file or directory";
  const auto is_ink = [](const uint8_t* p) {
    return std::abs(p[0] - 79) <= 3 && std::abs(p[1] - 214) <= 3 && std::abs(p[2] - 190) <= 3;
  };
  const auto differs = [](const uint8_t* p) { return p[0] != 64 || p[1] != 64 || p[2] != 64; };
  NoticeRenderer renderer;
  Notice notice;
  notice.lasting = text;

  grey_window();
  renderer.draw(notice, 1000.0, {1280, 720}, 1.0f);
  std::vector<uint8_t> px = read_window(1280, 720);
  ASSERT_EQ(renderer.wrap(text, 1280, 1.0f).size(), 1u);
  int whole_line_ink = 0;
  for (size_t i = 0; i < px.size(); i += 4) whole_line_ink += is_ink(&px[i]);
  ASSERT_GT(whole_line_ink, 500);

  // The smallest window: the picture at one times, 320 x 273, in the top-left corner of the GL window.
  const int w = 320, h = 273;
  grey_window();
  renderer.draw(notice, 1000.0, {static_cast<float>(w), static_cast<float>(h)}, 1.0f);
  px = read_window(1280, 720);
  const std::vector<std::string> lines = renderer.wrap(text, w, 1.0f);
  EXPECT_GE(lines.size(), 3u);
  int ink = 0, outside = 0, top = h, right = 0;
  std::set<int> ink_rows;
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const uint8_t* p = at(px, x, y);
      if (!differs(p)) continue;
      if (x >= w || y >= h) {
        ++outside;
        continue;
      }
      top = std::min(top, y);
      right = std::max(right, x);
      if (is_ink(p)) {
        ++ink;
        ink_rows.insert(y);
      }
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_LE(right, w - 12);  // the box keeps its margin from the right edge
  EXPECT_GE(top, 0);
  // The same glyphs, only on more rows: within a few percent of the whole line's ink (edges fall on other
  // pixels once a line starts afresh).
  EXPECT_NEAR(ink, whole_line_ink, whole_line_ink * 0.05) << lines.size() << " lines";
  EXPECT_GT(ink_rows.size(), 3u * 15u);  // glyphs on every line
}

// A long path in the default 640 x 200 window: the notice's box lies wholly inside the window, its top edge
// and first line on screen, and its first line is the start of the message.
TEST_F(NoticeDrawing, ALongPathInALowWindowKeepsTheFirstLineOnScreen) {
  const std::string text = "Quarn: cannot load the cartridge /home/nobody/" + std::string(200, 'd') +
                           "/zorbix.qvn: No such file or directory";
  NoticeRenderer renderer;
  Notice notice;
  notice.lasting = text;
  const int w = 640, h = 200;
  ASSERT_GT(renderer.wrap(text, w, 1.0f).size(), 6u);  // too many lines for the window as wrapped
  grey_window();
  renderer.draw(notice, 1000.0, {static_cast<float>(w), static_cast<float>(h)}, 1.0f);
  const std::vector<uint8_t> px = read_window(1280, 720);
  int top = h, outside = 0;
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 1280; ++x) {
      const uint8_t* p = at(px, x, y);
      if (p[0] == 64 && p[1] == 64 && p[2] == 64) continue;
      if (x >= w || y >= h) ++outside;
      else top = std::min(top, y);
    }
  }
  EXPECT_EQ(outside, 0);
  ASSERT_GT(top, 0) << "the box runs past the window's top edge";
  // The box's top edge (its outline over the grey) is on screen, the first line's ink below it.
  const auto over = [](float c, float a, float under) { return static_cast<int>(std::lround(c * 255 * a + under * (1 - a))); };
  const int fill[3] = {over(0.071f, 0.82f, 64), over(0.09f, 0.82f, 64), over(0.133f, 0.82f, 64)};
  expect_rgb(at(px, 40, top), over(0.31f, 0.45f, fill[0]), over(0.839f, 0.45f, fill[1]), over(0.745f, 0.45f, fill[2]),
             "the box's top edge");
  int first_line_ink = 0;
  for (int y = top; y < top + 30; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = at(px, x, y);
      first_line_ink += std::abs(p[0] - 79) <= 3 && std::abs(p[1] - 214) <= 3 && std::abs(p[2] - 190) <= 3;
    }
  }
  EXPECT_GT(first_line_ink, 50);
  const std::vector<std::string> lines = renderer.fit(text, {static_cast<float>(w), static_cast<float>(h)}, 1.0f);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("Quarn: cannot load the cartridge")) << lines.front();
}

TEST_F(NoticeDrawing, AFadedNoticeDrawsNothing) {
  NoticeRenderer renderer;
  Notice notice;
  set_notice(notice, "Picture scale: Aspect Fit", 100.0);
  grey_window();
  renderer.draw(notice, 102.5, {1280, 720}, 1.0f);
  renderer.draw(Notice{}, 0.0, {1280, 720}, 1.0f);
  const std::vector<uint8_t> px = read_window(1280, 720);
  for (size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(px[i], 64) << i / 4;
  }
}

}  // namespace
}  // namespace quarn::display

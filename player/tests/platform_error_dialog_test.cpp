#include "platform/error_dialog.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

TEST(EscapeMarkup, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.config/Quarn/crash-1.log", "/home/u/.config/Quarn/crash-1.log"},
      {"a&b", "a&amp;b"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;"},
      {"C:\\new\\table", "C:\\\\new\\\\table"},
      {"line\nbreak", "line\nbreak"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_markup(text), escaped) << text;
}

class ErrorDialog : public ::testing::Test {
 protected:
  void use_path(const fs::path& bin) { ASSERT_EQ(::setenv("PATH", bin.c_str(), 1), 0); }
  ScratchDir scratch;
  ScratchDir records;
  const fs::path bin = scratch.path() / "bin";
  const std::string expected_message =
      "The player ended unexpectedly (process terminated by signal).\n\nA diagnostic report was saved to:\n"
      "/u/<a&b>/crash-1.log";
};

TEST_F(ErrorDialog, ZenityGetsTheEscapedMessage) {
  install_recording_program(bin, "zenity", records.path());
  install_recording_program(bin, "kdialog", records.path());
  use_path(bin);
  show_error_dialog("szorbix", "process terminated by signal", "/u/<a&b>/crash-1.log");
  EXPECT_EQ(recorded_calls(records.path(), "zenity"),
            (std::vector<std::vector<std::string>>{{"zenity", "--error", "--title", "szorbix stopped unexpectedly",
                                                    "--text", escape_markup(expected_message)}}));
  EXPECT_TRUE(recorded_calls(records.path(), "kdialog").empty());
}

TEST_F(ErrorDialog, ZenityEndingInFailureIsNotFollowedByKdialog) {
  install_recording_program(bin, "zenity", records.path(), 5);
  install_recording_program(bin, "kdialog", records.path());
  use_path(bin);
  show_error_dialog("szorbix", "process terminated by signal", "/u/<a&b>/crash-1.log");
  EXPECT_EQ(recorded_calls(records.path(), "zenity").size(), 1u);
  EXPECT_TRUE(recorded_calls(records.path(), "kdialog").empty());
}

TEST_F(ErrorDialog, KdialogOnlyWhenZenityCannotStart) {
  install_recording_program(bin, "kdialog", records.path());
  use_path(bin);
  show_error_dialog("szorbix", "process terminated by signal", "/u/<a&b>/crash-1.log");
  EXPECT_EQ(recorded_calls(records.path(), "kdialog"),
            (std::vector<std::vector<std::string>>{
                {"kdialog", "--error", expected_message, "--title", "szorbix stopped unexpectedly"}}));
}

TEST_F(ErrorDialog, NeitherProgramIsFine) {
  use_path(bin);
  show_error_dialog("szorbix", "unexpected exit", "/x");
  EXPECT_FALSE(run_and_wait({"zenity", "--error"}));
}

}  // namespace
}  // namespace quarn::platform

/*
 * Tests the markup escaping of dialog text, the crash dialog's choice between zenity and kdialog,
 * and the PATH search that picks a program. Recording programs installed in a scratch folder write
 * each call's arguments into a second folder, and the tests read those calls back. PATH is pointed
 * at the scratch bin folder alone, so the recording programs are the only dialogs that can be
 * found there.
 */
#include "platform/error_dialog.h"
#include "platform/program_search.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

// The table shows that &, <, >, the apostrophe and the double quote become entities and a
// backslash is doubled, while a newline and multi-byte text pass through unchanged.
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
  // An ASSERT in a helper returns only from the helper, not from the test that called it.
  void use_path(const fs::path& bin) { ASSERT_EQ(::setenv("PATH", bin.c_str(), 1), 0); }
  ScratchDir scratch;
  ScratchDir records;
  const fs::path bin = scratch.path() / "bin";
  // The path with <, & and > makes the escaped text differ from the raw text, so each dialog can
  // be checked for the form it receives.
  const std::string expected_message =
      "The player ended unexpectedly (process terminated by signal).\n\nA diagnostic report was saved to:\n"
      "/u/<a&b>/crash-1.log";
};

TEST_F(ErrorDialog, ZenityGetsTheEscapedMessage) {
  install_recording_program(bin, "zenity", records.path());
  install_recording_program(bin, "kdialog", records.path());
  use_path(bin);
  show_error_dialog("szorbix", "process terminated by signal", "/u/<a&b>/crash-1.log");
  // Zenity receives the escaped text after --text, while kdialog receives the raw message before
  // --title.
  EXPECT_EQ(recorded_calls(records.path(), "zenity"),
            (std::vector<std::vector<std::string>>{{"zenity", "--error", "--title", "szorbix stopped unexpectedly",
                                                    "--text", escape_markup(expected_message)}}));
  EXPECT_TRUE(recorded_calls(records.path(), "kdialog").empty());
}

TEST_F(ErrorDialog, ZenityEndingInFailureIsNotFollowedByKdialog) {
  // Zenity here started but ended in failure, and that must not lead to a second dialog from
  // kdialog.
  install_recording_program(bin, "zenity", records.path(), 5);
  install_recording_program(bin, "kdialog", records.path());
  use_path(bin);
  show_error_dialog("szorbix", "process terminated by signal", "/u/<a&b>/crash-1.log");
  EXPECT_EQ(recorded_calls(records.path(), "zenity").size(), 1u);
  EXPECT_TRUE(recorded_calls(records.path(), "kdialog").empty());
}

// Only kdialog is installed, so zenity cannot start and kdialog is the one used.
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
  // With neither program present, show_error_dialog still returns, and run_and_wait reports false
  // for a program it cannot find.
  EXPECT_FALSE(run_and_wait({"zenity", "--error"}));
}

// The search takes the first folder of PATH, in order, that holds an executable file of the name: a file that
// cannot be run and a folder of the name are passed over, as exec passes them; an empty entry is the working
// directory; a name with a "/" is the program's path; no PATH is the C library's own.
TEST(ProgramSearch, FindsTheFirstExecutableFileAlongThePath) {
  ScratchDir scratch;
  const fs::path root = scratch.path();
  // "plain" holds a file that cannot be run and "folder" holds a folder named prog, and the search
  // must skip both.
  for (const char* folder : {"plain", "folder", "first", "second", "work"}) fs::create_directories(root / folder);
  write_file(root / "plain" / "prog", "#!/bin/sh\n");
  fs::permissions(root / "plain" / "prog", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(root / "folder" / "prog");
  for (const char* folder : {"first", "second", "work"}) install_recording_program(root / folder, "prog", root);
  const std::string saved_path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "";
  const fs::path saved_dir = fs::current_path();
  fs::current_path(root / "work");
  struct Row {
    std::string path;
    std::optional<std::string> found;
  };
  const std::string p = root.string();
  // In the third row the empty entry stands for the working directory "work", so "./prog" wins
  // over the later first folder; the last row has no executable and finds nothing.
  const Row rows[] = {
      {p + "/plain:" + p + "/folder:" + p + "/first:" + p + "/second", p + "/first/prog"},
      {p + "/missing:" + p + "/second:" + p + "/first", p + "/second/prog"},
      {p + "/plain::" + p + "/first", "./prog"},
      {p + "/plain:" + p + "/folder", std::nullopt},
  };
  for (const Row& row : rows) {
    ::setenv("PATH", row.path.c_str(), 1);
    EXPECT_EQ(ProgramSearch("prog").path(), row.found) << row.path;
  }
  EXPECT_EQ(ProgramSearch("./named/prog").path(), std::optional<std::string>("./named/prog"));
  ::unsetenv("PATH");
  // With PATH unset, the C library's default search path applies, which finds /bin/sh.
  EXPECT_EQ(ProgramSearch("sh").path(), std::optional<std::string>("/bin/sh"));
  fs::current_path(saved_dir);
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace quarn::platform

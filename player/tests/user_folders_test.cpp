// Folders and saved files of the user directory are reached without following a link at any part.
#include "user_folders.h"

#include <gtest/gtest.h>

#include "platform_test_support.h"

namespace quarn {
namespace {

using namespace quarn::testing;

TEST(UserFolders, ALinkAtAnyPartIsRefusedAndNothingIsMadeBehindIt) {
  ScratchDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "inner");
  fs::create_directories(user / "saves");
  fs::create_directory_symlink(outside, user / "out");
  fs::create_directory_symlink(outside, user / "saves" / "deep");
  write_file(user / "file", "a file");
  for (const char* relative : {"out", "out/made", "out/inner/made", "saves/deep/made", "file/made", "saves/../out"}) {
    const platform::Fallible<UniqueFd> folder = open_user_folder(user, relative, true);
    EXPECT_FALSE(folder) << relative;
    EXPECT_FALSE(folder.error.empty()) << relative;
  }
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "inner" / "made"));

  const platform::Fallible<UniqueFd> made = open_user_folder(user, "saves/new/deeper", true);
  EXPECT_TRUE(made) << made.error;
  EXPECT_TRUE(fs::is_directory(user / "saves" / "new" / "deeper"));
  EXPECT_FALSE(open_user_folder(user, "absent", false));
  EXPECT_FALSE(fs::exists(user / "absent"));
}

TEST(UserFolders, SavedFilesGoOnlyWhereNoLinkLeads) {
  ScratchDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(user);
  fs::create_directory_symlink(outside, user / "out");
  EXPECT_EQ(save_user_file(user, "saves/slot1.sav", "one"), std::nullopt);
  EXPECT_EQ(read_file(user / "saves" / "slot1.sav"), "one");
  EXPECT_EQ(save_user_file(user, "saves/slot1.sav", "two"), std::nullopt);
  EXPECT_EQ(read_file(user / "saves" / "slot1.sav"), "two");
  EXPECT_NE(save_user_file(user, "out/slot1.sav", "x"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(outside));
  // A link in the file's own place is replaced, not written through.
  write_file(outside / "target", "kept");
  fs::create_symlink(outside / "target", user / "saves" / "linked.sav");
  EXPECT_EQ(save_user_file(user, "saves/linked.sav", "mine"), std::nullopt);
  EXPECT_EQ(read_file(outside / "target"), "kept");
  EXPECT_EQ(read_file(user / "saves" / "linked.sav"), "mine");
}

}  // namespace
}  // namespace quarn

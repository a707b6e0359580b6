// Folders and saved files of the user directory are reached without following a link below the user's own.
#include "user_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform_test_support.h"

namespace quarn {
namespace {

using namespace quarn::testing;

bool same_folder(int fd, const fs::path& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// The user's own folders (captures, music) may be links the user made, and are followed; every other link,
// and any link below those folders, is refused, and the refusal names the part and its cause once.
TEST(UserFolders, OnlyTheUsersOwnFoldersMayBeLinks) {
  ScratchDir dir;
  const fs::path user = dir.path() / "user";
  const fs::path outside = dir.path() / "outside";
  const fs::path pictures = dir.path() / "Pictures";
  const fs::path songs = dir.path() / "Songs";
  for (const fs::path& folder : {outside / "inner", pictures, songs, user / "saves"}) fs::create_directories(folder);
  fs::create_directory_symlink(pictures, user / "captures");
  fs::create_directory_symlink(songs, user / "music");
  fs::create_directory_symlink(outside, user / "out");
  fs::create_directory_symlink(outside, user / "saves" / "deep");
  fs::create_directory_symlink(outside, pictures / "below");
  fs::create_directory_symlink(outside, songs / "below");
  write_file(user / "file", "a file");

  const struct {
    const char* relative;
    fs::path opens;  // the folder it reaches, or empty when refused
    std::string error;
  } cases[] = {
      {"captures", pictures, ""},
      {"music", songs, ""},
      {"music/made", songs / "made", ""},
      {"captures/below", {}, (user / "captures" / "below").string() + ": is a symbolic link"},
      {"music/below/made", {}, (user / "music" / "below").string() + ": is a symbolic link"},
      {"out", {}, (user / "out").string() + ": is a symbolic link"},
      {"out/made", {}, (user / "out").string() + ": is a symbolic link"},
      {"saves/deep/made", {}, (user / "saves" / "deep").string() + ": is a symbolic link"},
      {"saves/music", user / "saves" / "music", ""},
      {"file/made", {}, (user / "file").string() + ": " + std::strerror(ENOTDIR)},
      {"saves/../out", {}, (user / "saves" / "..").string() + ": " + std::strerror(EPERM)},
  };
  for (const auto& c : cases) {
    const platform::Fallible<UniqueFd> folder = open_user_folder(user, c.relative, true);
    EXPECT_EQ(folder.error, c.error) << c.relative;
    if (c.opens.empty()) continue;
    ASSERT_TRUE(folder) << c.relative;
    EXPECT_TRUE(same_folder(folder.value->get(), c.opens)) << c.relative;
  }
  EXPECT_TRUE(fs::is_empty(outside / "inner"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
  // A link the user made to a file, or to nothing, leads to no folder.
  fs::remove(user / "captures");
  fs::create_symlink(user / "file", user / "captures");
  EXPECT_EQ(open_user_folder(user, "captures", true).error,
            (user / "captures").string() + ": " + std::strerror(ENOTDIR));
  fs::remove(user / "music");
  fs::create_directory_symlink(dir.path() / "gone", user / "music");
  EXPECT_EQ(open_user_folder(user, "music", true).error, (user / "music").string() + ": " + std::strerror(ENOENT));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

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

#include "user_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform_test_support.h"

namespace quarn {
namespace {

using namespace quarn::testing;

class UserDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir = tmpdir;
    ::unsetenv("APPDATA");
    ::unsetenv("HOME");
    ::setenv("TMPDIR", (scratch.path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir) {
      ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  fs::path fallback() const { return scratch.path() / "tmp" / ("quarn_szorbix-" + std::to_string(::getuid())); }
  static mode_t mode_of(const fs::path& dir) {
    struct stat info;
    return ::lstat(dir.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  std::optional<std::string> saved_tmpdir;
  ScratchDir scratch;
};

TEST_F(UserDir, HomeAndAppdataCandidates) {
  ::setenv("HOME", (scratch.path() / "home").c_str(), 1);
  const fs::path from_home = scratch.path() / "home" / ".config" / "Quarn" / "appdata" / "szorbix";
  EXPECT_EQ(user_data_dir(), from_home);
  EXPECT_TRUE(fs::is_directory(from_home));
  write_file(from_home / "save", "kept");
  EXPECT_EQ(user_data_dir(), from_home);  // a second call changes nothing
  EXPECT_EQ(read_file(from_home / "save"), "kept");

  ::setenv("APPDATA", (scratch.path() / "appdata").c_str(), 1);  // APPDATA wins over HOME
  EXPECT_EQ(user_data_dir(), scratch.path() / "appdata" / "Quarn" / "appdata" / "szorbix");
}

TEST_F(UserDir, FallbackIsAPrivateFolderOfThisUser) {
  EXPECT_EQ(user_data_dir(), fallback());  // neither variable set
  EXPECT_EQ(mode_of(fallback()) & 077, 0u);

  write_file(scratch.path() / "file", "");
  ::setenv("APPDATA", (scratch.path() / "file").c_str(), 1);  // the candidate cannot be created
  EXPECT_EQ(user_data_dir(), fallback());
}

TEST_F(UserDir, PlantedFallbacksAreNotUsed) {
  const auto check_fresh = [&](const char* what) {
    const fs::path dir = user_data_dir();
    EXPECT_EQ(user_data_dir(), dir) << what;  // the same folder on every call
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path() / "tmp"), {}), 2) << what;
    EXPECT_NE(dir, fallback()) << what;
    EXPECT_EQ(dir.parent_path(), scratch.path() / "tmp") << what;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir))) << what;
    EXPECT_EQ(mode_of(dir), 0700u) << what;
    fs::remove(fallback());
    fs::remove_all(dir);
  };
  fs::create_directories(scratch.path() / "tmp");
  ASSERT_EQ(::mkdir(fallback().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(fallback().c_str(), 0777), 0);  // writable by everyone
  check_fresh("world-writable");

  fs::create_directories(scratch.path() / "elsewhere");
  fs::create_symlink(scratch.path() / "elsewhere", fallback());  // a link to somebody's folder
  check_fresh("symbolic link");

  if (::getuid() == 0) {  // only root can plant a folder owned by another user here
    ASSERT_EQ(::mkdir(fallback().c_str(), 0700), 0);
    ASSERT_EQ(::chown(fallback().c_str(), 65534, 65534), 0);
    check_fresh("owned by another user");
  }
}

// Every fallback name taken by another user (as root: folders of another user, open to all; else links to a
// folder of root's), and the name the player once fell back to as well: one line, and nothing is written
// into any of them.
TEST_F(UserDir, WhenEveryFallbackIsAnotherUsersNothingIsKept) {
  const fs::path tmp = scratch.path() / "tmp";
  fs::create_directories(tmp);
  std::vector<fs::path> taken = {fallback().string() + "-unusable"};
  for (int n = 0; n < 16; ++n) taken.push_back(n == 0 ? fallback() : fs::path(fallback().string() + "-" + std::to_string(n)));
  for (const fs::path& name : taken) {
    if (::getuid() == 0) {
      ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
      ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
      ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    } else {
      fs::create_symlink("/", name);
    }
  }
  ::testing::internal::CaptureStderr();
  const fs::path dir = user_data_dir();
  EXPECT_EQ(user_data_dir(), dir);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "Quarn: the game keeps nothing this run: HOME and APPDATA give no folder, and every fallback folder " +
                fallback().string() + "[-N] is another user's or cannot be made\n");
  std::error_code error;
  EXPECT_FALSE(fs::create_directories(dir / "logs", error));
  EXPECT_FALSE(std::ofstream(dir / "ZORBIX.PREFERENCES").is_open());
  for (const fs::path& name : taken) {
    if (::getuid() == 0) {
      EXPECT_TRUE(fs::is_empty(name)) << name;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), {}), 17);
}

}  // namespace
}  // namespace quarn

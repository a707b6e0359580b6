// The user folder's lock: taken, refused to a second holder, handed from the supervisor to its child, and
// given up by nothing but the end of its holders.
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

class FolderLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv(kFolderLockFdVariable);
    std::string pattern = (fs::temp_directory_path() / "quarn_folder_lock-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    ::unsetenv(kFolderLockFdVariable);
    fs::remove_all(dir_);
  }

  // What a process started now would find: the lock's state as seen from a fresh open of the folder.
  FolderHold seen_by_another_process(bool with_environment) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!with_environment) ::unsetenv(kFolderLockFdVariable);
      ::_exit(static_cast<int>(hold_user_folder(dir_, false)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<FolderHold>(WEXITSTATUS(status));
  }

  fs::path dir_;
};

TEST_F(FolderLock, OneHolderAtATimeAndTheHandedOnLockIsTheSame) {
  // The supervisor's: handed on to the processes it starts, named in the environment.
  ASSERT_EQ(hold_user_folder(dir_, true), FolderHold::Held);
  const char* named = std::getenv(kFolderLockFdVariable);
  ASSERT_NE(named, nullptr);
  const int fd = std::atoi(named);
  EXPECT_GE(fd, 10);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Its child takes the same lock over; a process that did not inherit it is refused.
  EXPECT_EQ(seen_by_another_process(true), FolderHold::Held);
  EXPECT_EQ(seen_by_another_process(false), FolderHold::InUse);
  // The child keeps it from the programs it starts.
  EXPECT_EQ(hold_user_folder(dir_, false), FolderHold::Held);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // A descriptor named in the environment that is another folder is not taken for the lock.
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  EXPECT_EQ(hold_user_folder(other, false), FolderHold::Held);
  ::close(fd);
  // Closed by every holder: free again.
  EXPECT_EQ(seen_by_another_process(false), FolderHold::Held);
}

TEST_F(FolderLock, AFolderThatCannotBeOpenedIsNotRefused) {
  EXPECT_EQ(hold_user_folder(dir_ / "missing", false), FolderHold::Unknown);
  EXPECT_EQ(hold_user_folder(dir_ / "missing", true), FolderHold::Unknown);
  EXPECT_EQ(std::getenv(kFolderLockFdVariable), nullptr);
}

}  // namespace
}  // namespace quarn::platform

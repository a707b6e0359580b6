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
#include <string>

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

  // What a process started now would find: the lock's state as seen from a fresh open of the folder, or, as
  // the supervisor's child, through the descriptor named to it.
  FolderHold seen_by_another_process(int handed_on) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (handed_on >= 0) ::setenv(kFolderLockFdVariable, std::to_string(handed_on).c_str(), 1);
      // A program started anew has none of this process's close-on-exec descriptors.
      if (handed_on < 0 && folder_lock_for_child() >= 0) ::close(folder_lock_for_child());
      ::_exit(static_cast<int>(hold_user_folder(dir_, false)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<FolderHold>(WEXITSTATUS(status));
  }

  fs::path dir_;
};

TEST_F(FolderLock, OneHolderAtATimeAndTheHandedOnLockIsTheSame) {
  // The supervisor's: kept for its child alone, neither named in its environment nor inherited by the other
  // programs it starts (the crash dialog).
  ::setenv(kFolderLockFdVariable, "99", 1);  // inherited from elsewhere: it names nothing here
  ASSERT_EQ(hold_user_folder(dir_, true), FolderHold::Held);
  EXPECT_EQ(std::getenv(kFolderLockFdVariable), nullptr);
  const int fd = folder_lock_for_child();
  EXPECT_GE(fd, 10);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Its child takes the same lock over; a process that did not inherit it is refused.
  EXPECT_EQ(seen_by_another_process(fd), FolderHold::Held);
  EXPECT_EQ(seen_by_another_process(-1), FolderHold::InUse);
  // The child keeps it from the programs it starts, and the name goes from its environment.
  ::setenv(kFolderLockFdVariable, std::to_string(fd).c_str(), 1);
  EXPECT_EQ(hold_user_folder(dir_, false), FolderHold::Held);
  EXPECT_EQ(std::getenv(kFolderLockFdVariable), nullptr);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // A descriptor named in the environment that is another folder is not taken for the lock.
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  ::setenv(kFolderLockFdVariable, std::to_string(fd).c_str(), 1);
  EXPECT_EQ(hold_user_folder(other, false), FolderHold::Held);
  ::close(fd);
  // Closed by every holder: free again.
  EXPECT_EQ(seen_by_another_process(-1), FolderHold::Held);
}

// A supervisor that could not start its child runs the player in its own process, which takes its lock over.
TEST_F(FolderLock, ASupervisorThatRunsThePlayerItselfKeepsItsLock) {
  ASSERT_EQ(hold_user_folder(dir_, true), FolderHold::Held);
  const int fd = folder_lock_for_child();
  ASSERT_GE(fd, 10);
  keep_folder_lock_for_player();
  EXPECT_EQ(folder_lock_for_child(), -1);
  EXPECT_EQ(hold_user_folder(dir_, false), FolderHold::Held);
  EXPECT_EQ(std::getenv(kFolderLockFdVariable), nullptr);
  EXPECT_EQ(seen_by_another_process(-1), FolderHold::InUse);
  ::close(fd);
}

TEST_F(FolderLock, AFolderThatCannotBeOpenedIsNotRefused) {
  EXPECT_EQ(hold_user_folder(dir_ / "missing", false), FolderHold::Unknown);
  EXPECT_EQ(hold_user_folder(dir_ / "missing", true), FolderHold::Unknown);
  EXPECT_EQ(std::getenv(kFolderLockFdVariable), nullptr);
}

}  // namespace
}  // namespace quarn::platform

// Dropped-file import into a real user directory in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/dropped_files.h"

namespace quarn::display {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root holding "from" for the dropped sources and "user" as the
// user directory; rules_ starts with one rule sending mod, s3m and xm files to "music", and out_
// collects the lines the import prints.
class DroppedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created folder's path when it is
    // copied into root_.
    char pattern[] = "/tmp/quarn_display_drop_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "from");
    user_ = root_ / "user";
    fs::create_directories(user_);
  }
  // Removing the whole root also takes the links and FIFOs the tests make, so nothing is left
  // between tests.
  void TearDown() override { fs::remove_all(root_); }

  // Writes bytes under root_/from; calling it again with the same name replaces the earlier file.
  std::string source(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / "from" / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the count of files copied into the user directory.
  uint32_t import(const std::vector<std::string>& dropped) { return import_dropped_files(dropped, user_, rules_, out_); }
  // The names in a folder of the user directory, temporary files included.
  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(user_ / folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_, user_;
  std::vector<ImportRule> rules_ = {{"mod,s3m,xm", "music"}};
  std::ostringstream out_;
};

TEST_F(DroppedFiles, CopiesByTheFirstMatchingRule) {
  // The upper-case extension still matches the "xm" rule, and the file keeps its name as dropped.
  EXPECT_EQ(import({source("Song.XM", "xm bytes")}), 1u);
  EXPECT_EQ(contents(user_ / "music" / "Song.XM"), "xm bytes");

  // Rules with folders that leave the user directory never match; the next rule is tried.
  rules_ = {{"txt", "../x"}, {"txt", "/x"}, {"txt", "C:x"}, {"", "notes/inbox"}};
  EXPECT_EQ(import({source("readme.txt", "hello")}), 1u);
  EXPECT_EQ(contents(user_ / "notes" / "inbox" / "readme.txt"), "hello");
  // With user_ at root_/user, the "../x" rule would have written to root_/x, so its absence shows
  // that rule did not match.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_EQ(out_.str(), "");
}

TEST_F(DroppedFiles, UnmatchedHiddenLargeAndOddFilesAreSkipped) {
  const std::string big = source("big.mod", "");
  // One byte over the limit; resize_file makes the size without writing the bytes.
  fs::resize_file(big, kMaxImportBytes + 1);
  const std::vector<std::string> dropped = {
      source("readme.txt", "x"),  // no rule: the one printed line
      source(".hidden.mod", "x"),  // refused name
      "",                          // no path
      big,
      (root_ / "from" / "missing.mod").string(),
      (root_ / "from").string() + "/..",
  };
  // A folder named with a matching extension passes the rule check, so only the plain-file check
  // can refuse it.
  fs::create_directory(root_ / "from" / "folder.mod");
  std::vector<std::string> all = dropped;
  all.push_back((root_ / "from" / "folder.mod").string());  // not a plain file
  EXPECT_EQ(import(all), 0u);
  // Of all the skipped files, only the one with no matching rule prints a line.
  EXPECT_EQ(out_.str(), "Quarn import: no import rule matches dropped file readme.txt\n");
  EXPECT_TRUE(names_in("music").empty());

  // Exactly the limit is taken.
  fs::resize_file(big, kMaxImportBytes);
  EXPECT_EQ(import({big}), 1u);
  EXPECT_EQ(fs::file_size(user_ / "music" / "big.mod"), kMaxImportBytes);
}

TEST_F(DroppedFiles, TheSecondOfTwoNamesakesReplacesTheFirst) {
  fs::create_directories(root_ / "from" / "b");
  const std::string second = (root_ / "from" / "b" / "song.mod").string();
  std::ofstream(second) << "second";
  // The two sources share a name but sit in different folders; the later one in the list wins.
  EXPECT_EQ(import({source("song.mod", "first"), second}), 2u);
  EXPECT_EQ(contents(user_ / "music" / "song.mod"), "second");
  EXPECT_THAT(names_in("music"), ::testing::ElementsAre("song.mod"));
}

TEST_F(DroppedFiles, NeverWritesThroughASymbolicLink) {
  const fs::path outside = root_ / "outside.mod";
  std::ofstream(outside) << "keep";
  fs::create_directories(user_ / "music");
  // The destination name is already a link leading outside the user directory.
  fs::create_symlink(outside, user_ / "music" / "song.mod");
  EXPECT_EQ(import({source("song.mod", "new")}), 1u);
  EXPECT_EQ(contents(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(user_ / "music" / "song.mod"));
  EXPECT_EQ(contents(user_ / "music" / "song.mod"), "new");

  // A link where the rule's folder should be is not followed.
  fs::create_directories(root_ / "elsewhere");
  // The rule's folder is a link, so the import refuses the file and copies nothing.
  fs::create_directory_symlink(root_ / "elsewhere", user_ / "linked");
  rules_ = {{"mod", "linked"}};
  EXPECT_EQ(import({source("other.mod", "x")}), 0u);
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // The music folder itself may be the user's own link: songs go where it leads.
  fs::remove_all(user_ / "music");
  fs::create_directory_symlink(root_ / "elsewhere", user_ / "music");
  rules_ = {{"mod", "music"}};
  EXPECT_EQ(import({source("mine.mod", "m")}), 1u);
  EXPECT_EQ(contents(root_ / "elsewhere" / "mine.mod"), "m");
}

TEST_F(DroppedFiles, AFifoIsSkippedWithoutBlocking) {
  const fs::path fifo = root_ / "from" / "pipe.mod";
  // Opening a FIFO for reading waits for a writer, so this test finishing at all shows the import
  // never waited on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(import({fifo.string()}), 0u);
  EXPECT_TRUE(names_in("music").empty());
}

}  // namespace
}  // namespace quarn::display

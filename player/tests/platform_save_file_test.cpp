// The host's whole-file writer on real files: a replacement that succeeds, and writes that fail on a disk
// that takes too few bytes (a file size limit, as on a full disk) or in a folder that is gone: the old
// file stays whole, no temporary file is left, and the reason comes back. The licence notice and the
// player memory file go through it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/player_memory.h"
#include "licence_notice.h"
#include "platform/save_file.h"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// No regular file of this process may grow past `bytes` while it lives; SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit old_{};
  void (*handler_)(int);
};

class SaveFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quarn_save_file_test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(SaveFile, ReplacesTheOldFileOnlyWhenAllOfTheNewOneIsWritten) {
  const fs::path path = dir_ / "notes.txt";
  std::ofstream(path) << "the old, good text";
  EXPECT_EQ(save_file_whole(path, "new"), std::nullopt);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(names_in(dir_), std::set<std::string>{"notes.txt"});

  const std::string longer(10000, 'x');
  for (const rlim_t room : {rlim_t{0}, rlim_t{3}, rlim_t{longer.size() - 1}}) {
    std::optional<std::string> error;
    {
      FileSizeLimit full(room);
      error = save_file_whole(path, longer);
    }
    ASSERT_TRUE(error.has_value()) << room;
    EXPECT_EQ(*error, "File too large (os error 27)") << room;
    EXPECT_EQ(read_file(path), "new") << room;
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"notes.txt"}) << room;
  }
  EXPECT_EQ(save_file_whole(dir_ / "gone" / "notes.txt", "x"), "No such file or directory (os error 2)");
}

TEST_F(SaveFile, TheLicenceNoticeAndThePlayerMemoryKeepTheirOldFilesOnAFullDisk) {
  std::ofstream(dir_ / kLicenceNoticeFile) << "an older notice";
  const fs::path memory = dir_ / display::kPlayerMemoryFile;
  std::ofstream(memory) << "(scale_mode: None)";
  {
    FileSizeLimit full(0);
    EXPECT_TRUE(write_licence_notice(dir_).has_value());
    EXPECT_TRUE(display::store_player_memory(memory, display::PlayerMemory{}).has_value());
  }
  EXPECT_EQ(read_file(dir_ / kLicenceNoticeFile), "an older notice");
  EXPECT_EQ(read_file(memory), "(scale_mode: None)");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{kLicenceNoticeFile, display::kPlayerMemoryFile}));

  EXPECT_FALSE(licence_notice_in_place(dir_));
  EXPECT_EQ(write_licence_notice(dir_), std::nullopt);
  EXPECT_EQ(read_file(dir_ / kLicenceNoticeFile), licence_notice_text());
  EXPECT_TRUE(licence_notice_in_place(dir_));
}

// Start-up writes the notice only when the file does not already hold it: a longer or shorter file, a link
// to the very text, a folder or a pipe in its place all count as not in place.
TEST_F(SaveFile, TheLicenceNoticeIsInPlaceOnlyAsARegularFileWithExactlyItsText) {
  const fs::path notice = dir_ / kLicenceNoticeFile;
  const std::string text(licence_notice_text());
  EXPECT_FALSE(licence_notice_in_place(dir_));
  const auto write = [&](const std::string& content) { std::ofstream(notice, std::ios::binary) << content; };
  write(text + "\n");
  EXPECT_FALSE(licence_notice_in_place(dir_));
  write(text.substr(0, text.size() - 1));
  EXPECT_FALSE(licence_notice_in_place(dir_));
  write(text);
  EXPECT_TRUE(licence_notice_in_place(dir_));

  fs::rename(notice, dir_ / "elsewhere.txt");
  fs::create_symlink(dir_ / "elsewhere.txt", notice);
  EXPECT_FALSE(licence_notice_in_place(dir_));
  fs::remove(notice);
  fs::create_directory(notice);
  EXPECT_FALSE(licence_notice_in_place(dir_));
  fs::remove(notice);
  ASSERT_EQ(::mkfifo(notice.c_str(), 0600), 0);
  EXPECT_FALSE(licence_notice_in_place(dir_));
}

// A run killed between a copy's naming and its rename leaves the copy under a temporary name; the next run's
// clean-up removes exactly those of the host's files whose writer has gone. A copy whose writer still holds
// it (here the test holds its lock, as a save under way in another process does), a name of another file or
// of another form, a link, a folder and a file with a second name all stay; and a save made while the
// clean-up runs is not disturbed.
TEST_F(SaveFile, TheCleanUpRemovesOnlyCopiesWhoseWriterHasGone) {
  const std::string memory = display::kPlayerMemoryFile;
  const std::string licence = kLicenceNoticeFile;
  const auto make = [&](const std::string& name) { std::ofstream(dir_ / name) << "copy"; };
  struct Entry {
    std::string name;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {"." + memory + ".4242.0.tmp", true},       {"." + licence + ".17.3.tmp", true},
      {"." + memory + ".4243.0.tmp", false},      // its writer holds it
      {"." + memory + ".12x.0.tmp", false},       {"." + memory + ".12.tmp", false},
      {".notes.txt.12.0.tmp", false},             {memory + ".12.0.tmp", false},
      {"." + memory + ".51.0.tmp", false},        // a second name elsewhere
      {"." + memory + ".52.0.tmp", false},        // a folder
      {"." + memory + ".53.0.tmp", false},        // a link to an abandoned copy's form
      {memory, false},
  };
  for (const Entry& e : entries) {
    if (e.name.ends_with(".52.0.tmp")) {
      fs::create_directory(dir_ / e.name);
    } else if (e.name.ends_with(".53.0.tmp")) {
      make("target");
      fs::create_symlink(dir_ / "target", dir_ / e.name);
    } else {
      make(e.name);
    }
  }
  fs::create_hard_link(dir_ / ("." + memory + ".51.0.tmp"), dir_ / "second-name");
  const int held = ::open((dir_ / ("." + memory + ".4243.0.tmp")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  remove_abandoned_saves(dir_, {display::kPlayerMemoryFile, kLicenceNoticeFile});
  const std::set<std::string> left = names_in(dir_);
  for (const Entry& e : entries) EXPECT_EQ(left.count(e.name), e.removed ? 0u : 1u) << e.name;
  ::close(held);

  // A save under way holds its copy: a clean-up running beside it leaves it whole.
  std::atomic<bool> saving{true};
  std::thread clean_up([&] {
    while (saving.load()) remove_abandoned_saves(dir_, {display::kPlayerMemoryFile});
  });
  for (int i = 0; i < 200; ++i) {
    const std::string text = "(scale_mode: None) " + std::to_string(i);
    ASSERT_EQ(save_file_whole(dir_ / memory, text), std::nullopt) << i;
    ASSERT_EQ(read_file(dir_ / memory), text);
  }
  saving.store(false);
  clean_up.join();
}

}  // namespace
}  // namespace quarn::platform

// The host's whole-file writer on real files: a replacement that succeeds, and writes that fail on a disk
// that takes too few bytes (a file size limit, as on a full disk) or in a folder that is gone: the old
// file stays whole, no temporary file is left, and the reason comes back. The licence notice and the
// player memory file go through it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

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

}  // namespace
}  // namespace quarn::platform

// The executable's check of its player module, and finding its own path without the process file system.
#include "platform/player_module_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/supervisor.h"
#include "platform_test_support.h"

namespace quarn::platform {
namespace {

using namespace quarn::testing;

// The module expected next to the binary named in QUARN_BINARY.
std::string built_module() { return player_module_beside(std::getenv("QUARN_BINARY")); }

// Opens the file read-only and close-on-exec, reads its ELF build id and closes it; the result is
// nullopt when the file cannot be opened.
std::optional<std::string> build_id_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> id = elf_build_id(fd);
  ::close(fd);
  return id;
}

TEST(PlayerModuleCheck, OnlyARegularModuleOfThisBuildPasses) {
  const std::optional<std::string> id = build_id_of(built_module());
  ASSERT_TRUE(id.has_value());
  // The build id is at least 16 characters, all lower-case hex digits.
  EXPECT_GE(id->size(), 16u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
  // nullopt means the module is accepted.
  EXPECT_EQ(check_player_module(built_module(), *id), std::nullopt);

  ScratchDir dir;
  write_file(dir.path() / "text.so", "not a module");
  write_file(dir.path() / "short.so", "\x7f" "ELF");
  fs::create_directory(dir.path() / "folder.so");
  // Each reason must begin with the listed text, which is why rfind(text, 0) is compared with 0.
  // /proc/self/exe is this test program, a real ELF file whose build id differs from the module's.
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {(dir.path() / "missing.so").string(), "No such file or directory"},
      {(dir.path() / "folder.so").string(), "it is not a regular file"},
      {(dir.path() / "text.so").string(), "it is not a player module"},
      {(dir.path() / "short.so").string(), "it is not a player module"},
      {"/proc/self/exe", "it belongs to another build of the player (build id "},  // the test's own id
  };
  for (const auto& c : refused) {
    const std::optional<std::string> reason = check_player_module(c.path, *id);
    ASSERT_TRUE(reason.has_value()) << c.path;
    EXPECT_EQ(reason->rfind(c.reason, 0), 0u) << c.path << ": " << *reason;
  }
  EXPECT_EQ(module_failure_line("/x/quarn_player.so", "it is not a player module"),
            "Quarn: the player cannot be loaded from /x/quarn_player.so: it is not a player module\n");
}

// A relative started name resolves against the current folder to a canonical path. A missing or
// empty name gives nullopt. The folder is restored before the absolute path is checked.
TEST(OwnExecutablePath, TheStartedNameServesWithoutTheProcessFileSystem) {
  ScratchDir dir;
  write_file(dir.path() / "quarn", "");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(path_of_started_name("./quarn"), fs::canonical(dir.path() / "quarn").string());
  EXPECT_EQ(path_of_started_name("missing"), std::nullopt);
  EXPECT_EQ(path_of_started_name(""), std::nullopt);
  fs::current_path(before);
  EXPECT_EQ(path_of_started_name((dir.path() / "quarn").c_str()), fs::canonical(dir.path() / "quarn").string());
}

}  // namespace
}  // namespace quarn::platform

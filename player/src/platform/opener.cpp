#include "platform/opener.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_search.h"
#include "platform/program_signals.h"
#include "platform/supervisor.h"
#include "platform/terminal.h"

extern char** environ;

namespace quarn::platform {

std::optional<std::string> open_with_desktop(const std::string& path) {
  // The opener would run a launcher or open a file with whatever the desktop picks, and it follows links
  // anywhere: only a real folder goes to it.
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return std::string(std::strerror(ENOTDIR));
  // Found along PATH passing by a folder that does not answer; the start then walks no folder.
  const std::optional<std::string> found = ProgramSearch("xdg-open").path();
  if (!found) return std::string(std::strerror(ENOENT));
  std::string program = "xdg-open";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  // The game's own settings and the supervision's names are nothing of the desktop's.
  std::vector<std::string> environment = environment_without_own_names(environ);
  std::vector<char*> envp = c_string_vector(environment);
  // The opener, and the file manager it starts, take the signals as any program does: this thread may keep
  // the ending signals off (it is one that may wait on a disk), and the player ignores a file-size limit's.
  posix_spawnattr_t attributes;
  if (const int error = ::posix_spawnattr_init(&attributes); error != 0) return std::string(std::strerror(error));
  pid_t pid = 0;
  int error = give_signals_at_start(attributes);
  if (error == 0) error = ::posix_spawn(&pid, found->c_str(), nullptr, &attributes, argv, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::string(std::strerror(error));
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

}  // namespace quarn::platform

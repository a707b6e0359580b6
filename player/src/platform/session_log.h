// The session log of one supervised run: a short header written by the supervisor, then everything the
// child writes to its standard output and standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fallible.h"

namespace quarn::platform {

// Owns the open temporary log file; moving hands the file on, destruction closes it.
class SessionLog {
 public:
  SessionLog(std::filesystem::path temporary_path, std::filesystem::path final_path, int fd);
  SessionLog(SessionLog&& other) noexcept;
  SessionLog& operator=(SessionLog&& other) noexcept;
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;
  ~SessionLog();

  const std::filesystem::path& temporary_path() const { return temporary_path_; }
  const std::filesystem::path& final_path() const { return final_path_; }
  int fd() const { return fd_; }
  // Closes the file (once); the temporary file keeps its name.
  void close();

 private:
  std::filesystem::path temporary_path_;
  std::filesystem::path final_path_;
  int fd_ = -1;
};

inline constexpr std::string_view kSessionLogName = "host-latest.log";
inline constexpr std::string_view kLogsFolder = "logs";

// Creates <user_dir>/logs and a fresh "host-latest.log.tmp" in it (a new file in place of any earlier one,
// never through a symbolic link) and writes the header naming `runtime`.
Fallible<SessionLog> open_session_log(const std::filesystem::path& user_dir, std::string_view runtime);

// Closes the log and gives it its final name, replacing the previous run's log. On a failed rename the
// temporary file keeps its name and the error is returned; so too when a later run's log has taken the
// temporary name meanwhile (that one is left alone).
Fallible<std::filesystem::path> finish_session_log(SessionLog log);

// Seconds since 1970 as UTC, a clock set before 1970 counting as 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

// YYYY-MM-DDTHH:MM:SSZ
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);
// YYYYMMDDTHHMMSSZ, for file names.
std::string format_utc_compact(std::chrono::system_clock::time_point time);

// Creates a folder and its missing parents (mode 0777 before the umask); an existing folder is fine.
Fallible<std::filesystem::path> create_folder_with_parents(const std::filesystem::path& dir);

// "<what> <path>: <the system's text for err>"
std::string errno_text(std::string_view what, const std::filesystem::path& path, int err);

// Writes all of `bytes` to `fd`, resuming after interruptions and short writes.
bool write_all(int fd, std::string_view bytes);

}  // namespace quarn::platform

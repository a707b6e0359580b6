#include "platform/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Proleptic Gregorian calendar from days since 1970-01-01 (eras of 400 years, months counted from March).
CivilTime civil_from_seconds(std::int64_t seconds) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year,
                   static_cast<unsigned>(month),
                   static_cast<unsigned>(day),
                   static_cast<unsigned>(second_of_day / 3600),
                   static_cast<unsigned>(second_of_day % 3600 / 60),
                   static_cast<unsigned>(second_of_day % 60)};
}

std::string format_civil(std::chrono::system_clock::time_point time, const char* layout) {
  const CivilTime t = civil_from_seconds(unix_seconds(time));
  char text[64];
  std::snprintf(text, sizeof text, layout, static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

}  // namespace

SessionLog::SessionLog(fs::path temporary_path, fs::path final_path, int fd)
    : temporary_path_(std::move(temporary_path)), final_path_(std::move(final_path)), fd_(fd) {}

SessionLog::SessionLog(SessionLog&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      fd_(std::exchange(other.fd_, -1)) {}

SessionLog& SessionLog::operator=(SessionLog&& other) noexcept {
  if (this != &other) {
    close();
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SessionLog::~SessionLog() { close(); }

void SessionLog::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string errno_text(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // a device that takes nothing would otherwise hold the loop for ever
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Fallible<fs::path> create_folder_with_parents(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fallible<fs::path>::fail("cannot create " + dir.string() + ": " + ec.message());
  // create_directories accepts an existing non-folder without complaint on some library versions.
  if (!fs::is_directory(dir, ec)) return Fallible<fs::path>::fail("not a folder: " + dir.string());
  return {dir, {}};
}

Fallible<SessionLog> open_session_log(const fs::path& user_dir, std::string_view runtime) {
  using Result = Fallible<SessionLog>;
  const fs::path logs = user_dir / kLogsFolder;
  if (auto made = create_folder_with_parents(logs); !made) return Result::fail(made.error);
  const fs::path final_path = logs / kSessionLogName;
  const fs::path temporary_path = logs / (std::string(kSessionLogName) + ".tmp");

  // A fresh file, never the earlier run's: the supervisor of a run that has ended may still be writing its
  // log's last lines (its disk slow) after the folder was let go. O_NOFOLLOW|O_EXCL: a planted symbolic
  // link must not redirect the log onto another file.
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (::unlink(temporary_path.c_str()) != 0 && errno != ENOENT) break;
    fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Result::fail(errno_text("cannot create", temporary_path, errno));
  SessionLog log(temporary_path, final_path, fd);

  const std::string header = std::string("# Quarn host session log\n") + "schema_version: 1\n" +
                             "timestamp_utc: " + format_utc_timestamp(std::chrono::system_clock::now()) +
                             "\n" + "project: szorbix\n" + "runtime: " + std::string(runtime) + "\n" +
                             "os: linux\n" + "arch: x86_64\n" + "profile: release\n" + "\n";
  if (!write_all(log.fd(), header)) {
    // A log without its header is no log (a full disk, a file-size limit): it goes.
    const int err = errno;
    ::unlink(temporary_path.c_str());
    return Result::fail(errno_text("cannot write", temporary_path, err));
  }
  return {std::move(log), {}};
}

Fallible<fs::path> finish_session_log(SessionLog log) {
  // A later run that started while this one's last lines were still being written has a log of its own
  // under the temporary name: that one is not this run's to rename.
  struct stat own {}, named {};
  const bool known = ::fstat(log.fd(), &own) == 0;
  log.close();
  if (known && (::lstat(log.temporary_path().c_str(), &named) != 0 || named.st_dev != own.st_dev ||
                named.st_ino != own.st_ino)) {
    return Fallible<fs::path>::fail("a later run has taken the name " + log.temporary_path().string());
  }
  if (::rename(log.temporary_path().c_str(), log.final_path().c_str()) != 0) {
    return Fallible<fs::path>::fail(errno_text("cannot rename", log.temporary_path(), errno));
  }
  return {log.final_path(), {}};
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
  return format_civil(time, "%04lld-%02u-%02uT%02u:%02u:%02uZ");
}

std::string format_utc_compact(std::chrono::system_clock::time_point time) {
  return format_civil(time, "%04lld%02u%02uT%02u%02u%02uZ");
}

}  // namespace quarn::platform

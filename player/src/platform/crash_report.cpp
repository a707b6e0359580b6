#include "platform/crash_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/error_dialog.h"
#include "platform/folder_lock.h"
#include "quarn/utf8.h"

namespace quarn::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagePrefix = "[quarn:stage] ";
constexpr std::string_view kCrashPrefix = "crash-";
constexpr std::string_view kUnknownStage = "unknown";

// Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Trims white space at both ends of valid UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = utf8_step(text, begin);
    if (!is_unicode_space(step.code)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_space(utf8_step(text, start).code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string find_last_stage(std::string_view log_text) {
  if (!is_valid_utf8(log_text)) return std::string(kUnknownStage);
  std::size_t end = log_text.size();
  // A final line end closes the last line; it does not open an empty one.
  if (end > 0 && log_text[end - 1] == '\n') --end;
  while (true) {
    const std::size_t newline = end == 0 ? std::string_view::npos : log_text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = log_text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(kStagePrefix)) {
      const std::string_view name = trim_unicode(line.substr(kStagePrefix.size()));
      return std::string(name.empty() ? kUnknownStage : name);
    }
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return std::string(kUnknownStage);
}

namespace {

// A stage line longer than this names no stage; it only bounds what the scan keeps.
constexpr std::size_t kMaxStageLine = 64 * 1024;

// The last stage of a log read piece by piece, with what find_last_stage gives for the whole text: only
// the current line's opening bytes (the whole line when it is a stage line) and an unfinished UTF-8
// sequence are kept between pieces.
class StageScan {
 public:
  void feed(std::string_view piece) {
    if (valid_) check_utf8(piece);
    for (std::size_t at = 0; at < piece.size();) {
      const std::size_t newline = piece.find('\n', at);
      take(piece.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at));
      if (newline == std::string_view::npos) break;
      end_line();
      at = newline + 1;
    }
  }

  std::string finish() {
    if (!pending_.empty()) valid_ = false;
    end_line();
    return valid_ && last_ ? *last_ : std::string(kUnknownStage);
  }

 private:
  enum class Line { Undecided, Stage, Other };

  void check_utf8(std::string_view piece) {
    pending_.append(piece);
    std::size_t i = 0;
    while (i < pending_.size()) {
      const Utf8Step step = utf8_step(pending_, i);
      if (step.valid) {
        i += step.length;
        continue;
      }
      // Malformed, unless it is a sequence that the next piece may complete.
      if (!step.cut_short(pending_, i)) {
        valid_ = false;
        pending_.clear();
        return;
      }
      break;
    }
    pending_.erase(0, i);
  }

  void take(std::string_view bytes) {
    if (line_ == Line::Other || bytes.empty()) return;
    if (line_ == Line::Stage && line_text_.size() + bytes.size() > kMaxStageLine) {
      overlong_ = true;
      return;
    }
    line_text_.append(bytes);
    if (line_ == Line::Undecided && line_text_.size() >= kStagePrefix.size()) {
      line_ = std::string_view(line_text_).starts_with(kStagePrefix) ? Line::Stage : Line::Other;
      if (line_ == Line::Other) line_text_.clear();
    }
  }

  void end_line() {
    if (line_ == Line::Stage) last_ = overlong_ ? std::string(kUnknownStage) : find_last_stage(line_text_);
    line_ = Line::Undecided;
    line_text_.clear();
    overlong_ = false;
  }

  bool valid_ = true;
  std::string pending_;
  Line line_ = Line::Undecided;
  std::string line_text_;
  bool overlong_ = false;
  std::optional<std::string> last_;
};

// Copies the log into the open report in bounded pieces, however large the log; returns the log's last stage.
Fallible<std::string> copy_log(const fs::path& log_path, int out, const fs::path& report_path,
                               std::size_t piece_bytes) {
  using Result = Fallible<std::string>;
  const int in = ::open(log_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Result::fail(errno_text("cannot open", log_path, errno));
  StageScan scan;
  std::vector<char> buffer(std::max<std::size_t>(piece_bytes, 1));
  std::string failure;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno_text("cannot read", log_path, errno);
    if (n <= 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    if (!write_all(out, piece)) {
      failure = errno_text("cannot write", report_path, errno);
      break;
    }
    scan.feed(piece);
  }
  ::close(in);
  if (!failure.empty()) return Result::fail(failure);
  return {scan.finish(), {}};
}

// A report being written, not yet in the folder under its name: an unnamed file in the folder that takes
// its name only once it is whole, so that a failed or killed writer leaves nothing behind. Where the file
// system has no unnamed files, the report is made under its own name and removed again on failure.
class ReportFile {
 public:
  ReportFile(const fs::path& folder, fs::path path, bool unnamed_first) : path_(std::move(path)) {
    if (unnamed_first) fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0 && (!unnamed_first || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // Never through a link, never over a file that exists.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      named_ = fd_ >= 0;
    }
    if (fd_ < 0) error_ = errno_text("cannot create", path_, errno);
  }
  ~ReportFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    if (named_) ::unlink(path_.c_str());  // a report that was never finished: this call made it
  }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  int fd() const { return fd_; }
  const std::string& open_error() const { return error_; }

  // Gives the whole report its name (a name taken already is an error); nothing on success.
  std::optional<std::string> finish() {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return errno_text("cannot write", path_, errno);
    }
    if (!named_) {
      // The kernel's process file system links an unnamed file for anyone; naming it through its
      // descriptor alone needs a privilege.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
          (errno != ENOENT || ::linkat(fd_, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH) != 0)) {
        return errno_text("cannot name", path_, errno);
      }
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      const int err = errno;
      ::unlink(path_.c_str());
      return errno_text("cannot write", path_, err);
    }
    return std::nullopt;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool named_ = false;
  std::string error_;
};

// The report, whole, at `report_path`, or nothing there and the reason.
Fallible<fs::path> write_report_file(const fs::path& crashes, const fs::path& report_path, const fs::path& log_path,
                                     const ExitReport& report, std::size_t piece_bytes, bool unnamed_first) {
  using Result = Fallible<fs::path>;
  ReportFile file(crashes, report_path, unnamed_first);
  if (file.fd() < 0) return Result::fail(file.open_error());
  const Fallible<std::string> last_stage = copy_log(log_path, file.fd(), report_path, piece_bytes);
  if (!last_stage) return Result::fail(last_stage.error);
  const std::string outcome = "outcome_category: " + report.category + "\n" + "outcome_detail: " +
                              report.detail + "\n" + "last_stage: " + *last_stage.value + "\n";
  if (!write_all(file.fd(), outcome)) return Result::fail(errno_text("cannot write", report_path, errno));
  if (std::optional<std::string> error = file.finish()) return Result::fail(*error);
  return Result::ok(report_path);
}

}  // namespace

std::string crash_report_name(std::chrono::system_clock::time_point time, pid_t child_pid) {
  return std::string(kCrashPrefix) + format_utc_compact(time) + "-" + std::to_string(child_pid) + ".log";
}

std::vector<CrashReportFile> list_crash_reports(const std::vector<fs::path>& listing) {
  std::vector<CrashReportFile> reports;
  for (const fs::path& path : listing) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (!name.starts_with(kCrashPrefix) || dot == std::string::npos || name.substr(dot + 1) != "log") continue;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) continue;
    reports.push_back({path, static_cast<std::uint64_t>(info.st_size)});
  }
  return reports;
}

std::vector<fs::path> crash_reports_to_remove(std::vector<CrashReportFile> reports) {
  std::sort(reports.begin(), reports.end(), [](const CrashReportFile& a, const CrashReportFile& b) {
    return a.path.filename().string() > b.path.filename().string();
  });
  std::vector<fs::path> doomed;
  if (reports.empty()) return doomed;
  std::uint64_t total = reports.front().size;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const std::uint64_t size = reports[i].size;
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + size;
    if (i >= kCrashReportsKept || total > kCrashReportsBytes) doomed.push_back(reports[i].path);
  }
  return doomed;
}

void prune_crash_reports(const fs::path& crashes_dir) {
  std::error_code ec;
  fs::directory_iterator entries(crashes_dir, ec);
  if (ec) return;
  std::vector<fs::path> listing;
  for (const fs::directory_entry& entry : entries) listing.push_back(entry.path());
  for (const fs::path& path : crash_reports_to_remove(list_crash_reports(listing))) {
    ::unlink(path.c_str());
  }
}

Fallible<fs::path> write_crash_report(const fs::path& user_dir, const fs::path& log_path, pid_t child_pid,
                                      const ExitReport& report, std::size_t piece_bytes, bool unnamed_first) {
  const fs::path crashes = user_dir / kLogsFolder / "crashes";
  if (auto made = create_folder_with_parents(crashes); !made) return Fallible<fs::path>::fail(made.error);
  const fs::path report_path = crashes / crash_report_name(std::chrono::system_clock::now(), child_pid);
  Fallible<fs::path> written = write_report_file(crashes, report_path, log_path, report, piece_bytes, unnamed_first);
  // Also after a failure: the folder stays small whatever happens to this report.
  prune_crash_reports(crashes);
  return written;
}

fs::path file_crash_report(const fs::path& user_dir, SessionLog log, pid_t child_pid, const ExitReport& report) {
  fs::path log_path = log.temporary_path();
  if (auto finished = finish_session_log(std::move(log)); finished) log_path = *finished.value;
  const Fallible<fs::path> written = write_crash_report(user_dir, log_path, child_pid, report);
  return written ? *written.value : log_path;
}

void show_crash_dialog(const fs::path& user_dir, const ExitReport& report, const fs::path& shown) {
  // A launch meanwhile finds the folder still held, and is told why.
  const CrashReportShowing showing(user_dir);
  show_error_dialog("szorbix", report.category, shown.string());
}

void report_crash(const fs::path& user_dir, SessionLog log, pid_t child_pid, const ExitReport& report) {
  show_crash_dialog(user_dir, report, file_crash_report(user_dir, std::move(log), child_pid, report));
}

}  // namespace quarn::platform

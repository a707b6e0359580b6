// Crash reports: a copy of the session log with the outcome and the last start-up stage added, kept in
// <user dir>/logs/crashes and pruned to a small set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/session_log.h"
#include "platform/supervisor.h"

namespace quarn::platform {

inline constexpr std::size_t kCrashReportsKept = 10;
inline constexpr std::uint64_t kCrashReportsBytes = 5 * 1024 * 1024;

struct CrashReportFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The name of the last "[quarn:stage] " line of a log, trimmed; "unknown" when there is none, when that
// line names nothing, or when the text is not valid UTF-8.
std::string find_last_stage(std::string_view log_text);

// crash-<compact UTC time>-<pid>.log
std::string crash_report_name(std::chrono::system_clock::time_point time, pid_t child_pid);

// The entries of a folder listing that look like crash reports ("crash-*.log") and whose size can be read
// (following symbolic links); the rest are skipped silently.
std::vector<CrashReportFile> list_crash_reports(const std::vector<std::filesystem::path>& listing);

// Which reports the retention rule removes: sorted newest name first, the newest stays; an older one stays
// only while it is among the 10 newest and the newest up to it add up to at most 5 MiB.
std::vector<std::filesystem::path> crash_reports_to_remove(std::vector<CrashReportFile> reports);

// Applies the retention rule to the folder. Never fails.
void prune_crash_reports(const std::filesystem::path& crashes_dir);

// How much of the log the report's copy holds in memory at a time.
inline constexpr std::size_t kCrashLogPiece = 64 * 1024;

// Copies the log into a new report, `piece_bytes` at a time, and appends the outcome and the last stage;
// the report appears whole or not at all (`unnamed_first` false skips the file system's unnamed files, as
// where it has none). Prunes the folder whether or not the report was written. Returns the report's path.
Fallible<std::filesystem::path> write_crash_report(const std::filesystem::path& user_dir,
                                                   const std::filesystem::path& log_path, pid_t child_pid,
                                                   const ExitReport& report, std::size_t piece_bytes = kCrashLogPiece,
                                                   bool unnamed_first = true);

// The crash path's files: finishes the log and writes the report. The path the dialog is to show: the
// report's, else the log's.
std::filesystem::path file_crash_report(const std::filesystem::path& user_dir, SessionLog log, pid_t child_pid,
                                        const ExitReport& report);
// Shows the dialog for a failed child, `shown` being the file it names; returns once it has closed.
void show_crash_dialog(const std::filesystem::path& user_dir, const ExitReport& report,
                       const std::filesystem::path& shown);

// The whole crash path for one failed child: finish the log, write the report, show the dialog. Returns
// after the dialog has closed.
void report_crash(const std::filesystem::path& user_dir, SessionLog log, pid_t child_pid,
                  const ExitReport& report);

}  // namespace quarn::platform

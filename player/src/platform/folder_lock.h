// One player per user folder at a time. Two players on one folder would share its session log and undo each
// other's settings, each writing back the stale copy it read at start.
//
// The lock is the kernel's lock (flock) on an open descriptor of the folder itself: it goes when the last
// process holding the descriptor ends, however it ends, so a crashed player never keeps the folder locked,
// and no file is added to the folder for it. The supervisor takes it before it touches the folder and hands
// the descriptor on to its child, so the lock covers the whole run (the game, then a crash report and its
// dialog) and stays while either process lives.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace quarn::platform {

inline constexpr const char* kFolderLockFdVariable = "QUARN_FOLDER_LOCK_FD";

enum class FolderHold {
  Held,     // this process holds the folder
  InUse,    // another player holds it
  Unknown,  // the folder cannot be locked here (it cannot be opened, or its file system has no such locks)
};

// Takes the lock of `dir`, or takes over the one a supervisor of this run took and named in
// kFolderLockFdVariable. No program this process starts inherits the descriptor or the name (a game's helpers,
// such as a file manager, must not hold the folder after it ends); with `hand_on`, it is kept for
// folder_lock_for_child, which the supervisor hands on to its child alone. Call it while the process has one
// thread.
FolderHold hold_user_folder(const std::filesystem::path& dir, bool hand_on);

// Lets go of the folder's lock before this process has ended (its descriptor stays open, unlocked): the last
// step of a run, so that a new launch starts even while a thread of this process is still held by a disk.
// Made without waiting; the supervisor and its child share the lock, and either one lets go for both.
void release_user_folder();

// The descriptor that a supervisor's child is to inherit (under its own number, named in
// kFolderLockFdVariable); -1 when this process holds no lock to hand on.
int folder_lock_for_child();

// For a supervisor that runs the player in its own process (its child could not start): names the lock it
// holds in kFolderLockFdVariable, where the player (a module with its own copy of this code) takes it over.
void keep_folder_lock_for_player();

// "Quarn: the game is already running on the user folder <dir>; this copy does not start.\n"
std::string folder_in_use_line(const std::filesystem::path& dir);
// "Quarn: an earlier run on the user folder <dir> is showing its crash report; close it, then start again.\n"
std::string crash_report_showing_line(const std::filesystem::path& dir);

// Says why the folder is in use (a game running, or an earlier run's crash report still showing) on the
// terminal (say_on_terminal) and in a dialog, and waits until the dialog is closed.
void say_folder_in_use(const std::filesystem::path& dir);

// While it lives, the folder's run is known to be showing its crash report: a lock on the folder's "logs"
// folder, which goes with this process however it ends. Taken by the supervisor around the crash dialog,
// while it still holds the user folder; waited for no longer than the supervisor's other steps (a disk that
// does not answer never keeps the dialog away).
struct CrashMarker;
class CrashReportShowing {
 public:
  explicit CrashReportShowing(const std::filesystem::path& user_dir);
  ~CrashReportShowing();
  CrashReportShowing(const CrashReportShowing&) = delete;
  CrashReportShowing& operator=(const CrashReportShowing&) = delete;

 private:
  std::shared_ptr<CrashMarker> marker_;
};

// Whether a run on `user_dir` is showing its crash report now; false when the folder's disk does not tell
// within the bound of the supervisor's steps.
bool crash_report_showing(const std::filesystem::path& user_dir);

}  // namespace quarn::platform

/*
 * Copies files dropped on the window into folders under the user directory, each chosen by the
 * first import rule whose extensions match the file's name. serve_dropped_files runs once per
 * frame: it collects the count of a finished background copy, checks new drops against the rules
 * and queues them. When no copy is under way, it hands the whole queue to a detached thread that
 * runs import_dropped_files on its own copies of the directory and rules. The thread writes the
 * shared Copy record's count before storing done with release, and the frame reads count only
 * after loading done with acquire. unfinished_imports_line names what a running copy or the queue
 * still held when the player ended.
 */
#include "display/dropped_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

#include "host/path_rules.h"
#include "platform/session_log.h"
#include "quarn/end_signals.h"
#include "quarn/utf8.h"
#include "user_folders.h"

namespace quarn::display {

namespace {

// Reads until end of file and succeeds only when the bytes read equal the size fstat gave, so a
// file that shrank or grew during the copy fails; the 64 KiB buffer lives on the stack.
bool copy_bytes(int from, int to, uint64_t size) {
  char buffer[1 << 16];
  uint64_t copied = 0;
  while (true) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    // An interrupted read is retried rather than counted as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return copied == size;
    copied += static_cast<uint64_t>(n);
    // A file that grows while it is copied is not taken past the limit.
    if (copied > kMaxImportBytes) return false;
    if (!platform::write_all(to, {buffer, static_cast<size_t>(n)})) return false;
  }
}

// Copies through a fresh temporary file in the folder that is then renamed over the name, so a link of
// that name is replaced rather than written through.
bool copy_into(const std::string& source, int folder, const std::string& file_name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, which the S_ISREG check below
  // then rejects.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The size comes from the open descriptor, so it describes the same file that is then read.
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxImportBytes) return false;

  // Seeded once and shared by every call; it only makes clashes unlikely, while O_EXCL is what
  // ensures the temporary file is new.
  static std::minstd_rand random{std::random_device{}()};
  std::string temporary;
  UniqueFd out;
  // Up to 16 names are tried: EEXIST moves on to the next random name, and any other error gives
  // up at once.
  for (int attempt = 0; attempt < 16 && !out; ++attempt) {
    temporary = ".import-" + std::to_string(random()) + ".tmp";
    out = UniqueFd(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out && errno != EEXIST) return false;
  }
  if (!out) return false;
  const bool copied = copy_bytes(in.get(), out.get(), size);
  // The descriptor is closed before the rename, so a close that reports a failed write also
  // discards the copy.
  const bool closed = ::close(out.release()) == 0;
  // On any failure the temporary file is removed, leaving the folder's earlier file of that name
  // in place and no partial copy behind.
  if (!copied || !closed || ::renameat(folder, temporary.c_str(), folder, file_name.c_str()) != 0) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  return true;
}

// The rule of a dropped file's name, null when none matches; empty for a name that is no file's.
const ImportRule* rule_for(const std::string& name, const std::vector<ImportRule>& rules) {
  for (const ImportRule& r : rules) {
    // A rule whose folder is not a plain file name is passed over, so a later rule that also
    // matches may be taken instead.
    if (is_plain_file_name(r.folder) && extension_matches(name, r.extensions)) return &r;
  }
  return nullptr;
}

std::string dropped_name(const std::string& path) {
  // Only the last path component is kept, made valid UTF-8; a path ending in a slash has an empty
  // filename and so is skipped.
  const std::string name = path.empty() ? "" : utf8_lossy(std::filesystem::path(path).filename().string());
  // "." and ".." name no file to copy, so they come back empty and every caller skips them.
  return name == "." || name == ".." ? "" : name;
}

}  // namespace

uint32_t import_dropped_files(const std::vector<std::string>& dropped, const std::filesystem::path& user_directory,
                              const std::vector<ImportRule>& rules, std::ostream& out) {
  uint32_t count = 0;
  for (const std::string& path : dropped) {
    const std::string name = dropped_name(path);
    if (name.empty()) continue;
    const ImportRule* rule = rule_for(name, rules);
    if (rule == nullptr) {
      out << "Quarn import: no import rule matches dropped file " << name << std::endl;
      continue;
    }
    // The folder is opened for each file, because each file's rule may name a different folder;
    // failing to open it skips the file without a report.
    const platform::Fallible<UniqueFd> folder = open_user_folder(user_directory, rule->folder, true);
    if (!folder) continue;
    // A name that safe_file_name rejects is skipped without a report.
    const std::optional<std::string> file_name = safe_file_name(name);
    if (!file_name) continue;
    if (copy_into(path, folder.value->get(), *file_name)) ++count;
  }
  return count;
}

uint32_t serve_dropped_files(ImportQueue& queue, const std::vector<std::string>& dropped,
                             const std::filesystem::path& user_directory, const std::vector<ImportRule>& rules,
                             std::ostream& out) {
  uint32_t copied = 0;
  // The count is read only after done is seen; it is returned for this frame, and the record is
  // dropped so that a new copy can begin below.
  if (queue.copy && queue.copy->done.load(std::memory_order_acquire)) {
    copied = queue.copy->count;
    queue.copy.reset();
  }
  for (const std::string& path : dropped) {
    const std::string name = dropped_name(path);
    if (name.empty()) continue;
    // The rule is checked here only so that an unmatched name is reported at once; the copy checks
    // it again.
    if (rule_for(name, rules) == nullptr) {
      out << "Quarn import: no import rule matches dropped file " << name << std::endl;
      continue;
    }
    // Paths are queued even while a copy runs; the next copy takes them.
    queue.waiting.push_back(path);
  }
  // With a copy still running, new paths stay in waiting, so no more than one copy runs at a time.
  if (queue.copy || queue.waiting.empty()) return copied;
  auto copy = std::make_shared<ImportQueue::Copy>();
  // files keeps a list for unfinished_imports_line, because the thread takes the waiting vector
  // itself.
  copy->files = queue.waiting;
  // The thread holds the shared record and its own copies of everything it reads, and it is
  // detached, so the player's end never waits on a hung disk.
  std::thread([copy, files = std::move(queue.waiting), user_directory, rules] {
    quarn::keep_end_signals_off_this_thread();
    std::ostringstream unmatched;  // every name matched a rule when it was taken
    copy->count = import_dropped_files(files, user_directory, rules, unmatched);
    copy->done.store(true, std::memory_order_release);
  }).detach();
  // The moved-from vector is cleared so that it is left in a known, empty state.
  queue.waiting.clear();
  queue.copy = std::move(copy);
  return copied;
}

std::optional<std::string> unfinished_imports_line(const ImportQueue& queue) {
  // The files of a copy that has finished are left out, since that copy ran to its end.
  std::vector<std::string> left = queue.copy && !queue.copy->done.load(std::memory_order_acquire)
                                      ? queue.copy->files
                                      : std::vector<std::string>{};
  left.insert(left.end(), queue.waiting.begin(), queue.waiting.end());
  if (left.empty()) return std::nullopt;
  std::string line = "Quarn import: the game ended before these dropped files were copied; drop them again:";
  for (const std::string& path : left) {
    line.push_back(' ');
    // Only each file's name is listed, not its full path.
    line.append(dropped_name(path));
  }
  return line;
}

}  // namespace quarn::display

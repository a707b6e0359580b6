#include "save_files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "game_files.h"
#include "qvn.h"
#include "quarn/end_signals.h"
#include "quarn/save_writer.h"

namespace szorbix {
namespace {

enum class Stage : uint8_t { kAtOnce, kHandedOff, kLast };
Stage g_stage = Stage::kAtOnce;

// The most of a file this layer keeps: more than any of the game's files may hold, so a file that is too
// long still reads as too long.
constexpr size_t kHeldLimit = 64 * 1024;
// The names one listing of the sandbox takes; a fuller listing may be cut, and its files are read one by one.
constexpr int32_t kListLimit = 1024;

void say_not_saved(const char* name, bool last) {
  std::printf(last ? "[szorbix] %s was not saved; the game is ending and the change is lost.\n"
                   : "[szorbix] %s was not saved; the change is kept and tried again at the next save.\n",
              name);
  std::fflush(stdout);
}

// Writes the file whole through the runtime; true only when all of it replaced the old file.
bool write_whole(const char* name, const void* bytes, size_t size) {
  FILE* file = qvn_file_open(name, "wb");
  if (file == nullptr) return false;
  const bool wrote = qvn_file_write(bytes, 1, size, file) == size;
  return qvn_file_close_checked(file) && wrote;
}

// The file as the disk has it now (up to the limit), or nothing when it cannot be opened.
std::optional<std::vector<uint8_t>> read_from_disk(const std::string& name, size_t limit = kHeldLimit) {
  FILE* file = qvn_file_open(name.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes(limit);
  bytes.resize(qvn_file_read(bytes.data(), 1, bytes.size(), file));
  qvn_file_close(file);
  return bytes;
}

// Never destroyed: the program may end while a write is under way, and its end must not wait for it.
quarn::SaveWriter& writer() {
  static quarn::SaveWriter& w = *new quarn::SaveWriter(
      [](const std::string& name, const std::vector<uint8_t>& bytes) -> std::optional<std::string> {
        if (write_whole(name.c_str(), bytes.data(), bytes.size())) return std::nullopt;
        return std::string("not written");
      },
      [](const std::string& name, const std::string&, const std::string&) { say_not_saved(name.c_str(), false); },
      std::chrono::seconds(10));
  return w;
}

// Reads the files asked of it, one at a time, on a thread of its own. Each question carries the start it
// belongs to, so an answer that comes after a fresh start is not taken for one of its files. Never
// destroyed: its thread may be held in the disk when the program ends.
class Loader {
 public:
  struct Answer {
    std::string name;
    uint64_t start = 0;
    std::optional<std::vector<uint8_t>> bytes;
  };

  // False when its thread cannot be started: the file is then never read while the game plays.
  bool ask(const std::string& name, uint64_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] {
          quarn::keep_end_signals_off_this_thread();
          run();
        });
      } catch (const std::system_error&) {
        return false;
      }
    }
    asked_.push_back(Answer{name, start, std::nullopt});
    wake_.notify_one();
    return true;
  }

  std::vector<Answer> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(answers_, {});
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !asked_.empty(); });
      Answer a = std::move(asked_.front());
      asked_.pop_front();
      lock.unlock();
      a.bytes = read_from_disk(a.name);
      lock.lock();
      answers_.push_back(std::move(a));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Answer> asked_;
  std::vector<Answer> answers_;
  std::thread thread_;
};

Loader& loader() {
  static Loader& l = *new Loader;
  return l;
}

// What this layer holds of the game's files (main thread only): a file's bytes as last read or written,
// or nothing when it is missing.
struct Held {
  bool holding = false;  // the game's files were read at start
  uint64_t start = 0;    // counts fresh starts, for the loader's answers
  std::map<std::string, std::optional<std::vector<uint8_t>>> files;
  std::set<std::string> asked;  // asked of the loader, not answered yet
  uint64_t questions = 0;
};
Held& held() {
  static Held& h = *new Held;
  return h;
}

void take_answers() {
  Held& h = held();
  for (Loader::Answer& a : loader().take()) {
    if (a.start != h.start) continue;
    h.asked.erase(a.name);
    // A write made since the question is newer than what the disk gave.
    h.files.try_emplace(a.name, std::move(a.bytes));
  }
}

void remember_written(const char* name, const void* bytes, size_t size) {
  if (!held().holding) return;
  const auto* from = static_cast<const uint8_t*>(bytes);
  held().files[name] = std::vector<uint8_t>(from, from + std::min(size, kHeldLimit));
}

std::optional<size_t> copy_out(const std::vector<uint8_t>& bytes, uint8_t* out, size_t capacity) {
  const size_t n = std::min(capacity, bytes.size());
  if (n > 0) std::memcpy(out, bytes.data(), n);
  return n;
}

}  // namespace

std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity) {
  Held& h = held();
  if (!h.holding) {
    if (const std::optional<std::vector<uint8_t>> pending = writer().held(name)) return copy_out(*pending, out, capacity);
    const std::optional<std::vector<uint8_t>> bytes = read_from_disk(name, capacity);
    if (!bytes) return std::nullopt;
    return copy_out(*bytes, out, capacity);
  }
  take_answers();
  auto it = h.files.find(name);
  if (it == h.files.end()) {
    // Before the game plays a read may wait; from then on the loader reads it.
    if (g_stage != Stage::kAtOnce) {
      if (h.asked.count(name) == 0 && loader().ask(name, h.start)) {
        h.asked.insert(name);
        ++h.questions;
      }
      return std::nullopt;
    }
    it = h.files.emplace(name, read_from_disk(name)).first;
  }
  if (!it->second) return std::nullopt;
  return copy_out(*it->second, out, capacity);
}

void hold_game_files() {
  Held& h = held();
  h.holding = true;
  h.files.clear();
  h.asked.clear();
  h.questions = 0;
  ++h.start;
  // One listing tells which of the game's many possible files are there; only those are opened.
  std::unique_ptr<char[][256]> listed(new char[kListLimit][256]);
  const int32_t count = qvn_file_list(".", listed.get(), kListLimit);
  std::set<std::string> present;
  for (int32_t i = 0; i < count; ++i) present.insert(listed[i]);
  // An empty listing may be one that failed, and a full one may be cut: then every file is tried.
  const bool listing_whole = count > 0 && count < kListLimit;
  for (const std::string& name : game_file_names()) {
    if (listing_whole && present.count(name) == 0) {
      h.files[name] = std::nullopt;
    } else {
      h.files[name] = read_from_disk(name);
    }
  }
}

bool save_file_pending(const char* name) {
  take_answers();
  return held().asked.count(name) != 0;
}

uint64_t save_loader_questions() { return held().questions; }

void hand_off_saves() { g_stage = Stage::kHandedOff; }

void set_last_saves(bool on) {
  const std::vector<quarn::SaveWriter::Held> pending = writer().stop();
  g_stage = on ? Stage::kLast : Stage::kAtOnce;
  if (!on) {
    Held& h = held();
    h.holding = false;
    h.files.clear();
    h.asked.clear();
    ++h.start;
    return;
  }
  for (const quarn::SaveWriter::Held& s : pending) {
    if (!write_whole(s.name.c_str(), s.bytes.data(), s.bytes.size())) say_not_saved(s.name.c_str(), true);
  }
}

bool write_save_file(const char* name, const void* bytes, size_t size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (g_stage == Stage::kHandedOff && writer().hand_off(name, std::vector<uint8_t>(from, from + size))) {
    remember_written(name, bytes, size);
    return true;
  }
  if (write_whole(name, bytes, size)) {
    remember_written(name, bytes, size);
    return true;
  }
  say_not_saved(name, g_stage == Stage::kLast);
  return false;
}

SaveWriterState save_writer_state() {
  const quarn::SaveWriter::State s = writer().state();
  return SaveWriterState{s.tries, s.held, s.writing, s.settled};
}

}  // namespace szorbix

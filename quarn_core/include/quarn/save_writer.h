// A writer of saves off the thread that asks for them, so that a frame never waits for the disk: each save
// is handed over as the whole new contents of a file and written by the writer's own thread, one file at a
// time. Saves of one file fold into one: the newest contents asked are the ones written, and older ones are
// never written after newer ones. A write that fails is kept, said once, and tried again when the next save
// is handed over or after a pause (the disk may have come back). Until a file is written, `held` gives what
// was handed over. `stop` ends the thread once the write under way is over and gives back what is still
// held, for the program's end to write itself. Header only: the game and the host each have one.
#pragma once

#include "quarn/end_signals.h"
#include "quarn/end_work.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quarn {

class SaveWriter {
 public:
  // Writes the contents whole under the name; nothing on success, else why not.
  using Write = std::function<std::optional<std::string>(const std::string& name, const std::vector<uint8_t>&)>;
  // Says that a write failed, with the note handed over with the contents (called on the writer's thread,
  // once for each contents that fails).
  using Failed = std::function<void(const std::string& name, const std::string& note, const std::string& why)>;

  struct Held {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string note;
  };
  // For tests: the writes finished (each try counts), the files held, whether a write is under way, and
  // whether the writer is settled (no write under way and every file it holds waits after a failed try).
  struct State {
    uint64_t tries = 0;
    size_t held = 0;
    bool writing = false;
    bool settled = true;
  };

  SaveWriter(Write write, Failed failed, std::chrono::milliseconds retry_pause)
      : write_(std::move(write)), failed_(std::move(failed)), retry_pause_(retry_pause) {}
  ~SaveWriter() { stop(); }
  SaveWriter(const SaveWriter&) = delete;
  SaveWriter& operator=(const SaveWriter&) = delete;

  // Hands the contents over, with a note for the line that says a write failed; false (nothing taken) only
  // when the writer's thread cannot be started.
  bool hand_off(const std::string& name, std::vector<uint8_t> bytes, std::string note = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] {
          keep_end_signals_off_this_thread();
          const EndWorkThread end_work;  // the end waits for its write under way
          run();
        });
      } catch (const std::system_error&) {
        return false;
      }
    }
    auto held = find(name);
    if (held == held_.end()) {
      held_.push_back(File{name, {}, {}, 0, false, false});
      held = held_.end() - 1;
    }
    held->bytes = std::move(bytes);
    held->note = std::move(note);
    held->serial = ++serial_;
    held->failed = false;
    // A new save: the files whose writes failed are tried again with it.
    for (File& f : held_) f.waiting = false;
    lock.unlock();
    wake_.notify_all();
    return true;
  }

  // The contents handed over and not yet written.
  std::optional<std::vector<uint8_t>> held(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = find(name);
    if (it == held_.end()) return std::nullopt;
    return it->bytes;
  }

  // Ends the thread once the write under way is over; what is still held comes back, in the order the
  // files were first handed over, and the writer holds nothing.
  std::vector<Held> stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    std::vector<Held> out;
    for (File& f : held_) out.push_back(Held{std::move(f.name), std::move(f.bytes), std::move(f.note)});
    held_.clear();
    return out;
  }

  State state() {
    const std::lock_guard<std::mutex> lock(mutex_);
    State s;
    s.tries = tries_;
    s.held = held_.size();
    s.writing = writing_;
    s.settled = !writing_ && std::all_of(held_.begin(), held_.end(), [](const File& f) { return f.waiting; });
    return s;
  }

 private:
  struct File {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string note;
    uint64_t serial = 0;   // of its newest hand-off: a write of older contents does not finish it
    bool failed = false;   // a try of these contents failed and said so
    bool waiting = false;  // not tried again before the next hand-off or the retry pause
  };

  std::vector<File>::iterator find(const std::string& name) {
    return std::find_if(held_.begin(), held_.end(), [&name](const File& f) { return f.name == name; });
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop_) return;
      const auto due = std::find_if(held_.begin(), held_.end(), [](const File& f) { return !f.waiting; });
      if (due == held_.end()) {
        if (held_.empty()) {
          wake_.wait(lock);
        } else if (wake_.wait_for(lock, retry_pause_) == std::cv_status::timeout) {
          for (File& f : held_) f.waiting = false;
        }
        continue;
      }
      const std::string name = due->name;
      const std::vector<uint8_t> bytes = due->bytes;
      const uint64_t serial = due->serial;
      writing_ = true;
      lock.unlock();
      const std::optional<std::string> error = write_(name, bytes);
      lock.lock();
      writing_ = false;
      ++tries_;
      const auto held = find(name);
      // Newer contents handed over meanwhile are written next, whatever came of these.
      if (held == held_.end() || held->serial != serial) continue;
      if (!error) {
        held_.erase(held);
      } else {
        held->waiting = true;
        if (!held->failed) {
          held->failed = true;
          failed_(name, held->note, *error);
        }
      }
    }
  }

  const Write write_;
  const Failed failed_;
  const std::chrono::milliseconds retry_pause_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<File> held_;  // in the order the files were first handed over
  std::thread thread_;
  bool stop_ = false;
  bool writing_ = false;
  uint64_t serial_ = 0;
  uint64_t tries_ = 0;
};

}  // namespace quarn

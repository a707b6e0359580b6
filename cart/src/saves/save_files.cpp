#include "save_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qvn.h"
#include "quarn/save_writer.h"

namespace szorbix {
namespace {

enum class Stage : uint8_t { kAtOnce, kHandedOff, kLast };
Stage g_stage = Stage::kAtOnce;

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

}  // namespace

std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity) {
  if (const std::optional<std::vector<uint8_t>> held = writer().held(name)) {
    const size_t n = std::min(capacity, held->size());
    if (n > 0) std::memcpy(out, held->data(), n);
    return n;
  }
  FILE* file = qvn_file_open(name, "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = qvn_file_read(out, 1, capacity, file);
  qvn_file_close(file);
  return got;
}

void hand_off_saves() { g_stage = Stage::kHandedOff; }

void set_last_saves(bool on) {
  const std::vector<quarn::SaveWriter::Held> held = writer().stop();
  g_stage = on ? Stage::kLast : Stage::kAtOnce;
  if (!on) return;
  for (const quarn::SaveWriter::Held& s : held) {
    if (!write_whole(s.name.c_str(), s.bytes.data(), s.bytes.size())) say_not_saved(s.name.c_str(), true);
  }
}

bool write_save_file(const char* name, const void* bytes, size_t size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  if (g_stage == Stage::kHandedOff && writer().hand_off(name, std::vector<uint8_t>(from, from + size))) return true;
  if (write_whole(name, bytes, size)) return true;
  say_not_saved(name, g_stage == Stage::kLast);
  return false;
}

SaveWriterState save_writer_state() {
  const quarn::SaveWriter::State s = writer().state();
  return SaveWriterState{s.tries, s.held, s.writing, s.settled};
}

}  // namespace szorbix

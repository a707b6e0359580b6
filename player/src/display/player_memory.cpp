/*
 * Reads and writes the player's remembered display preferences as RON text. decode keeps the three
 * known fields and passes over any other, and read_player_memory turns a failed decode into the
 * empty memory. write_player_memory always writes the header and all three fields in one order,
 * with pair_text giving "None" or "(a, b)". load_player_memory reads the file in 4 KiB chunks and
 * stops past 1 MiB or on invalid UTF-8; store_player_memory hands the text to save_file_whole.
 */
#include "display/player_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/save_file.h"
#include "quarn/ron.h"
#include "quarn/scale_mode_ron.h"
#include "quarn/utf8.h"

namespace quarn::display {

namespace {

// The file is a few lines; anything far larger is not ours and is not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

PlayerMemory decode(const RonIn& in) {
  PlayerMemory memory;
  // A field whose value is None sets nothing, so its member stays empty as if absent.
  in.for_each_field("PlayerMemory", [&](std::string_view name, const RonIn& value) {
    if (name == "scale_mode") {
      // A mode is also taken by its bare name when the file does not enable implicit_some.
      if (value.value().kind == RonKind::Compound) {
        memory.scale_mode = normalized(read_scale_mode(value));
      } else if (auto some = value.as_option()) {
        memory.scale_mode = normalized(read_scale_mode(*some));
      }
    } else if (name == "launch_window") {
      if (auto some = value.as_option()) {
        const std::vector<RonIn> pair = some->as_tuple(2);
        memory.launch_window = std::pair{pair[0].as_u32(), pair[1].as_u32()};
      }
    } else if (name == "window_centre") {
      if (auto some = value.as_option()) {
        const std::vector<RonIn> pair = some->as_tuple(2);
        memory.window_centre = std::pair{pair[0].as_i32(), pair[1].as_i32()};
      }
    }
  });
  return memory;
}

template <class T>
std::string pair_text(const std::optional<std::pair<T, T>>& pair) {
  // For example {1280, 720} gives "(1280, 720)"; an empty pair gives "None".
  if (!pair) return "None";
  std::string text = "(";
  text += std::to_string(pair->first);
  text += ", ";
  text += std::to_string(pair->second);
  text += ")";
  return text;
}

}  // namespace

PlayerMemory read_player_memory(std::string_view text) {
  RonResult<PlayerMemory> result = ron_decode<PlayerMemory>(text, decode);
  return result ? *result.value : PlayerMemory{};
}

std::string write_player_memory(const PlayerMemory& memory) {
  std::string text =
      "#![enable(implicit_some)]\n"
      "#![enable(unwrap_newtypes)]\n"
      "#![enable(unwrap_variant_newtypes)]\n"
      "(\n";
  // The mode is normalized on writing as on reading, so a written file reads back equal.
  text += "    scale_mode: " + (memory.scale_mode ? scale_mode_ron(normalized(*memory.scale_mode)) : "None") + ",\n";
  text += "    launch_window: " + pair_text(memory.launch_window) + ",\n";
  text += "    window_centre: " + pair_text(memory.window_centre) + ",\n";
  text += ")";
  return text;
}

PlayerMemory load_player_memory(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  // The last short read fails but leaves gcount above zero, so its tail is still kept: a 5000-byte
  // file is taken as 4096 bytes, then 904.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so at most one chunk past the limit is held.
    if (text.size() > kMaxFileBytes) return {};
  }
  // bad() marks a read error; the end-of-file state the loop stops on is not one.
  if (in.bad() || !is_valid_utf8(text)) return {};
  return read_player_memory(text);
}

std::optional<std::string> store_player_memory(const std::filesystem::path& path, const PlayerMemory& memory) {
  return platform::save_file_whole(path, write_player_memory(memory));
}

}  // namespace quarn::display

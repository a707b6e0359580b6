#include "display/player_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "quarn/ron.h"
#include "quarn/scale_mode_ron.h"

namespace quarn::display {

namespace {

// The file is a few lines; anything far larger is not ours and is not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

PlayerMemory decode(const RonIn& in) {
  PlayerMemory memory;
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
  if (!pair) return "None";
  std::string text = "(";
  text += std::to_string(pair->first);
  text += ", ";
  text += std::to_string(pair->second);
  text += ")";
  return text;
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The whole buffer, retrying interrupted writes; a write that takes nothing is an error.
std::optional<std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return "failed to write whole buffer";
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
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
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) return {};
  }
  if (in.bad() || !is_valid_utf8(text)) return {};
  return read_player_memory(text);
}

std::optional<std::string> store_player_memory(const std::filesystem::path& path, const PlayerMemory& memory) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return os_error_text(errno);
  std::optional<std::string> error = write_all(fd, write_player_memory(memory));
  while (!error && ::fsync(fd) != 0) {
    if (errno != EINTR) error = os_error_text(errno);
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  if (error) return error;
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace quarn::display

/*
 * Reports which buttons a connecting pad already holds by reading its Linux input node.
 * probe_pad_node opens the node by path, reads its key bits to turn SDL's button indexes into key
 * codes, and takes its name. probe_held_buttons then scans the input folder for nodes with the
 * same ids and name. Only when exactly one node matches is its key state read and turned into
 * flags. Every device call goes through an EvdevAccess, and an Fd closes each descriptor unless it
 * is released to the caller.
 */
#include "platform/evdev_probe.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "quarn/utf8.h"

namespace quarn::platform {

namespace {

// This is the size EvdevAccess::key_state fills: 96 × 8 = 768 bits, which is why
// held_from_key_state tests only codes below 768.
constexpr size_t kKeyStateBytes = 96;  // key codes 0..767
// One bit for each code from 0 to KEY_MAX inclusive, hence the extra byte.
constexpr size_t kKeyBitBytes = KEY_MAX / 8 + 1;

// Bits go low bit first within each byte: code 305 is bit 1 (305 % 8) of byte 38 (305 / 8).
bool test_bit(const uint8_t* bits, size_t bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

// A node's descriptor, handed back to whoever opened it.
class Fd {
 public:
  Fd(int fd, const EvdevAccess& evdev) : fd_(fd), evdev_(evdev) {}
  ~Fd() {
    if (fd_ >= 0) evdev_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor closes nothing once the descriptor is handed out.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  // The holder keeps only a reference, so the access must outlive every Fd made with it.
  const EvdevAccess& evdev_;
};

// The node's name, bytes before the first zero read as UTF-8 with bad sequences replaced; nothing on failure.
std::optional<std::string> evdev_name(const EvdevAccess& evdev, int fd) {
  char name[128] = {};
  if (!evdev.name(fd, name)) return std::nullopt;
  // strnlen keeps the read within the 128 bytes even when the device filled the buffer without a
  // zero.
  return utf8_lossy(std::string_view(name, strnlen(name, sizeof name)));
}

}  // namespace

std::vector<uint16_t> key_codes_in_sdl_order(const uint8_t* key_bits) {
  std::vector<uint16_t> key_of_button;
  // Keys at or above BTN_JOYSTICK take the first indexes; lower keys are numbered only after all
  // of them.
  for (size_t k = BTN_JOYSTICK; k < KEY_MAX; ++k) {
    if (test_bit(key_bits, k)) key_of_button.push_back(static_cast<uint16_t>(k));
  }
  for (size_t k = 0; k < BTN_JOYSTICK; ++k) {
    if (test_bit(key_bits, k)) key_of_button.push_back(static_cast<uint16_t>(k));
  }
  return key_of_button;
}

std::vector<PadCode> pad_codes_of_binds(const std::array<SDL_GameControllerButtonBind, kPadSourceCount>& binds,
                                        const std::vector<uint16_t>& key_of_button) {
  std::vector<PadCode> codes;
  for (size_t b = 0; b < kPadSourceCount; ++b) {
    const SDL_GameControllerButtonBind& bind = binds[b];
    const auto button = static_cast<uint8_t>(b);
    // An index past the node's keys leaves the row out. So does an empty list, which is what a
    // failed key-bit read gives.
    if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON && bind.value.button >= 0 &&
        static_cast<size_t>(bind.value.button) < key_of_button.size()) {
      codes.push_back({button, EV_KEY, key_of_button[static_cast<size_t>(bind.value.button)]});
    } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
      // Each hat has an X and a Y code, so hat n is given its X code, ABS_HAT0X + 2n; the bind's
      // direction is not used.
      codes.push_back({button, EV_ABS, static_cast<uint16_t>(ABS_HAT0X + 2 * bind.value.hat.hat)});
    } else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS) {
      // The axis index is used as the ABS code as it stands.
      codes.push_back({button, EV_ABS, static_cast<uint16_t>(bind.value.axis)});
    }
  }
  return codes;
}

const EvdevAccess& linux_evdev() {
  static const EvdevAccess access{
      [](int dir_fd, const char* name) { return ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
      [](int fd, input_id& id) { return ::ioctl(fd, EVIOCGID, &id) >= 0; },
      [](int fd, char (&name)[128]) { return ::ioctl(fd, EVIOCGNAME(sizeof name), name) >= 0; },
      [](int fd, uint8_t* bits, size_t size) {
        return ::ioctl(fd, EVIOCGBIT(EV_KEY, static_cast<unsigned>(size)), bits) >= 0;
      },
      [](int fd, uint8_t (&state)[96]) { return ::ioctl(fd, EVIOCGKEY(sizeof state), state) >= 0; },
      [](int fd) { ::close(fd); },
  };
  return access;
}

HeldFlags held_from_key_state(const std::vector<PadCode>& codes, const uint8_t (&key_state)[96]) {
  HeldFlags held{};
  for (const PadCode& c : codes) {
    // Only EV_KEY entries can set a flag; hat and axis codes never do.
    if (c.type == EV_KEY && c.code < kKeyStateBytes * 8 && c.pad_button < held.size() && test_bit(key_state, c.code)) {
      held[c.pad_button] = 1;
    }
  }
  return held;
}

int find_pad_device(DIR* listing, uint16_t vendor, uint16_t product, const std::string& device_name,
                    const EvdevAccess& evdev) {
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!is_valid_utf8(name) || !name.starts_with("event")) continue;
    // A node that does not match is closed before the next entry is read.
    Fd node(evdev.open_node(::dirfd(listing), entry->d_name), evdev);
    if (node.get() < 0) continue;
    input_id id{};
    if (!evdev.id(node.get(), id) || id.vendor != vendor || id.product != product) continue;
    // A failed name read gives nothing, which never equals a name, so that node is skipped.
    if (evdev_name(evdev, node.get()) != device_name) continue;
    return node.release();
  }
  return -1;
}

std::optional<HeldFlags> probe_held_buttons(const std::vector<PadCode>& codes, uint16_t vendor, uint16_t product,
                                            const std::string& device_name, const char* input_dir,
                                            const EvdevAccess& evdev) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(input_dir), ::closedir);
  if (!listing) return std::nullopt;
  // The second search goes on in the same listing, from the entry after this match.
  const Fd first(find_pad_device(listing.get(), vendor, product, device_name, evdev), evdev);
  if (first.get() < 0) return std::nullopt;
  // Two identical pads cannot be told apart: probe neither.
  if (const Fd second(find_pad_device(listing.get(), vendor, product, device_name, evdev), evdev);
      second.get() >= 0) {
    return std::nullopt;
  }
  uint8_t key_state[kKeyStateBytes] = {};
  // A failed key-state read gives nothing rather than all-clear flags.
  if (!evdev.key_state(first.get(), key_state)) return std::nullopt;
  return held_from_key_state(codes, key_state);
}

std::optional<HeldFlags> probe_pad_node(const char* path,
                                        const std::array<SDL_GameControllerButtonBind, kPadSourceCount>& binds,
                                        uint16_t vendor, uint16_t product, const EvdevAccess& evdev) {
  const Fd node(evdev.open_node(AT_FDCWD, path), evdev);
  if (node.get() < 0) return std::nullopt;
  // The node's key bits turn SDL's button index back into the key code.
  std::vector<PadCode> codes;
  uint8_t key_bits[kKeyBitBytes] = {};
  // When the bits cannot be read, the code list stays empty: the probe still runs, but no flag can
  // be set.
  if (evdev.key_bits(node.get(), key_bits, sizeof key_bits)) {
    codes = pad_codes_of_binds(binds, key_codes_in_sdl_order(key_bits));
  }
  const std::optional<std::string> name = evdev_name(evdev, node.get());
  if (!name) return std::nullopt;
  // The node is found again by the folder scan, so the probe is given up when another node has the
  // same ids and name.
  return probe_held_buttons(codes, vendor, product, *name, "/dev/input", evdev);
}

}  // namespace quarn::platform

/*
 * Serves the cartridge's mailboxes in console memory, once per call, in a fixed order. The order
 * is the two file slots, the palette request, the syscall box, and last the volume registers. Each
 * box is read only when its command byte is set and is acknowledged by clearing that byte, so one
 * request is served once. Results go back into memory, into the shared HostSlots for the frame
 * loop, or to host callbacks. Nothing is served until the slots hold both memory and cart files.
 */
#include "host/mailbox_service.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "assets/palette.h"
#include "host/path_rules.h"
#include "user_folders.h"
#include "host_slots.h"
#include "quarn/console_memory.h"

namespace quarn {

namespace {

// Copying avoids an unaligned float read and keeps the raw bits.
float read_f32(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

int32_t read_i32(const uint8_t* p) { return static_cast<int32_t>(quarn_load_u32le(p)); }

// NaN becomes silence, and anything else is held to 0..1.
float clamp_gain(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// A file slot: state byte, u32 WRAM offset in and byte count out, then the name.
void serve_file_slot(uint8_t* memory, uint32_t slot_offset, const CartFiles& files,
                     std::optional<std::string> (*key_of)(const std::string& name)) {
  uint8_t* slot = memory + slot_offset;
  // Only command 1 is served. The value field is reused: it holds the offset on the way in and the
  // byte count on the way out, which is 0 on any failure.
  if (slot[QUARN_MAILBOX_COMMAND] != 1) return;
  uint32_t offset = quarn_load_u32le(slot + QUARN_FILE_MAILBOX_VALUE);
  uint32_t copied = 0;
  if (std::optional<std::string> name = read_slot_name(slot, QUARN_FILE_MAILBOX_NAME)) {
    if (std::optional<std::string> key = key_of(*name)) copied = copy_cart_file_to_wram(memory, files, *key, offset);
  }
  quarn_store_u32le(slot + QUARN_FILE_MAILBOX_VALUE, copied);
  slot[QUARN_MAILBOX_COMMAND] = 0;
}

// Every map name gets a key: "title" gives "data/maps/title.map".
std::optional<std::string> map_file_key(const std::string& name) { return "data/maps/" + name + ".map"; }

std::optional<std::string> data_file_key(const std::string& name) {
  // Only names under "data/" that are a plain file name, other than font.rom, may be read through
  // the data slot.
  if (name.size() < 5 || name.compare(0, 5, "data/") != 0) return std::nullopt;
  std::string rest = name.substr(5);
  if (!is_plain_file_name(rest) || rest == "font.rom") return std::nullopt;
  return name;
}

void serve_palette_request(uint8_t* memory, const CartFiles& files, uint32_t dirty_before) {
  uint8_t* slot = memory + QUARN_PALETTE_REQUEST_SLOT_OFFSET;
  if (slot[0] != 1) return;
  std::optional<std::string> name = read_slot_name(slot, 1);
  // The request is cleared before loading, so a failing name is warned about once, not every
  // frame.
  slot[0] = 0;
  if (!name) return;
  PaletteResult palette = load_palette(files, *name);
  if (!palette.image) {
    std::printf("Warning: qvn_load_palette(\"%s\"): %s; keeping the current palette.\n", name->c_str(),
                palette.error.text().c_str());
    return;
  }
  // A palette the cartridge changed since the last call wins over the requested one.
  if (dirty_before == 0) std::memcpy(memory + QUARN_HARDWARE_PALETTE_OFFSET, palette.image->data(), kPaletteBytes);
}

void serve_syscall(uint8_t* memory, HostSlots& slots) {
  uint8_t* box = memory + QUARN_SYSCALL_MAILBOX_OFFSET;
  uint8_t command = box[QUARN_MAILBOX_COMMAND];
  // Command 0 means no request is waiting.
  if (command == 0) return;
  // Both arguments are read whatever the command; each case uses the one it needs.
  float f = read_f32(box + QUARN_SYSCALL_ARG_F32);
  int32_t i = read_i32(box + QUARN_SYSCALL_ARG_I32);
  switch (command) {
    case QUARN_SYSCALL_SET_SECOND_GAIN:
      if (slots.second_gain) slots.second_gain->store(clamp_gain(f));
      break;
    case QUARN_SYSCALL_SET_MUSIC_GAIN:
      if (slots.music_gain) slots.music_gain->store(clamp_gain(f));
      break;
    case QUARN_SYSCALL_REQUEST_FULLSCREEN:
      slots.fullscreen_request = i;
      break;
    case QUARN_SYSCALL_REQUEST_SCALE:
      slots.scale_request = i;
      break;
    case QUARN_SYSCALL_REQUEST_QUIT:
      slots.quit = true;
      break;
    case QUARN_SYSCALL_SET_VSYNC:
      system_block(memory).vsync = i != 0 ? 1 : 0;
      break;
    case QUARN_SYSCALL_REQUEST_CAPTURE:
      slots.capture = true;
      break;
    case QUARN_SYSCALL_REQUEST_VIDEO_BACKEND:
      slots.video_backend_request = i;
      break;
    case QUARN_SYSCALL_OPEN_USER_FOLDER: {
      std::optional<std::string> folder = read_slot_name(box, QUARN_SYSCALL_ARG_TEXT);
      // Only a plain folder name is accepted, and only when the host supplied both the user
      // directory and an opener.
      if (folder && is_plain_file_name(*folder) && slots.user_directory && slots.open_folder) {
        // Made and reached without following a link below the user's own folders: a link planted to
        // somewhere else is not opened. A folder the user linked is shown where it really is. Beside the
        // frame loop: the folder's disk may never answer.
        auto open = [user_directory = std::filesystem::path(*slots.user_directory), folder = *folder,
                     opener = slots.open_folder] {
          const platform::Fallible<UniqueFd> opened = open_user_folder(user_directory, folder, true);
          if (opened) opener(reached_folder_path(user_directory / folder, *opened.value).string());
        };
        // Given a runner, the opening runs off the frame loop; otherwise it runs here and this
        // frame waits for it.
        if (slots.beside_frame_loop) {
          slots.beside_frame_loop(std::move(open));
        } else {
          open();
        }
      }
      break;
    }
    case QUARN_SYSCALL_BAR_PAIR:
      // The result is discarded.
      if (std::optional<std::string> text = read_slot_name(box, QUARN_SYSCALL_ARG_TEXT)) (void)split_at_bar(*text);
      break;
    case QUARN_SYSCALL_KEEP_DISPLAY_AWAKE:
      if (slots.keep_display_awake) slots.keep_display_awake(i != 0);
      break;
    case QUARN_SYSCALL_CYCLE_SCALE:
      slots.cycle_scale = true;
      break;
    // Unknown commands are still cleared below, so they are not seen again.
    default:
      break;
  }
  box[QUARN_MAILBOX_COMMAND] = 0;
}

}  // namespace

uint32_t copy_cart_file_to_wram(uint8_t* memory, const CartFiles& files, const std::string& key, uint32_t offset) {
  // An empty file set, an unknown key, or a file that does not fit copies nothing and reports 0.
  if (files.empty()) return 0;
  const CartFile* file = find_cart_file(files, key);
  if (file == nullptr) return 0;
  uint64_t n = file->size();
  // Offset and length both come from outside: the sum is taken in 64 bits.
  if (n > UINT32_MAX || uint64_t{offset} + n > QUARN_WRAM_SIZE) return 0;
  file->copy_to(memory + QUARN_WRAM_OFFSET + offset);
  return static_cast<uint32_t>(n);
}

void serve_mailboxes_once() {
  HostSlots& slots = host_slots();
  uint8_t* memory = slots.memory;
  // Nothing is served before the host has bound memory and the cart files.
  if (memory == nullptr || !slots.cart_files) return;
  const CartFiles& files = *slots.cart_files;

  serve_file_slot(memory, QUARN_MAP_FILE_SLOT_OFFSET, files, map_file_key);
  serve_file_slot(memory, QUARN_DATA_FILE_MAILBOX_OFFSET, files, data_file_key);

  SystemBlock& sys = system_block(memory);
  // The dirty flag is taken and cleared before the palette request, so a palette the cartridge
  // wrote since the last call blocks this request's copy once.
  uint32_t dirty = sys.palette_dirty;
  if (dirty != 0) sys.palette_dirty = 0;
  serve_palette_request(memory, files, dirty);

  serve_syscall(memory, slots);

  // The volume registers are stored every call, after the syscall box, so their values are what
  // both gains hold when this returns.
  const uint8_t* volumes = memory + QUARN_VOLUME_REGISTERS_OFFSET;
  if (slots.music_gain) slots.music_gain->store(clamp_gain(read_f32(volumes)));
  if (slots.second_gain) slots.second_gain->store(clamp_gain(read_f32(volumes + 4)));
}

}  // namespace quarn

// A C entry point for the frame loop and the cartridge side.
extern "C" void serve_host_mailboxes(void) { quarn::serve_mailboxes_once(); }

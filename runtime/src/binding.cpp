// Binding to the console memory, the host-request client and the system requests.
#include <fcntl.h>

#include <atomic>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"
#include "saves.h"
#include "sandbox_walk.h"

uint8_t* qvn_memory = nullptr;
uint8_t* qvn_vram = nullptr;
uint8_t* qvn_vram_mask = nullptr;

namespace qvn {
namespace {

constexpr size_t kPathBufferSize = 1024;
constexpr size_t kJoinedPathLimit = 2047;

struct BindingState {
  Views views;
  char root[kPathBufferSize] = {};
  char second[kPathBufferSize] = {};
};
BindingState g_binding;

void copy_path(char (&dst)[kPathBufferSize], const char* src) {
  if (src == nullptr) return;
  size_t n = strnlen(src, kPathBufferSize - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

void write_f32(uint8_t* p, float v) { memcpy(p, &v, sizeof v); }

void syscall(uint8_t command, int32_t arg) {
  uint8_t* box = g_binding.views.syscall;
  memcpy(box + QUARN_SYSCALL_ARG_I32, &arg, sizeof arg);
  host_request(box, command);
}

void syscall(uint8_t command) { host_request(g_binding.views.syscall, command); }

}  // namespace

const Views& views() { return g_binding.views; }
const char* sandbox_root() { return g_binding.root; }

bool sandbox_path_allowed(const char* path) {
  if (path == nullptr || strstr(path, "..") != nullptr) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  return path[0] == '\0' || path[1] != ':';
}

bool sandbox_join(const char* path, char* out, size_t out_size) {
  if (!sandbox_path_allowed(path)) return false;
  size_t root_len = strlen(g_binding.root);
  size_t path_len = strlen(path);
  // root + "/" + path, all lengths in 64 bits so a long path cannot wrap the sum.
  uint64_t joined = uint64_t{root_len} + 1 + path_len;
  if (joined > kJoinedPathLimit || joined + 1 > out_size) return false;
  memcpy(out, g_binding.root, root_len);
  out[root_len] = '/';
  memcpy(out + root_len + 1, path, path_len + 1);
  return true;
}

void host_request(uint8_t* mailbox, uint8_t command) {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::atomic_ref<uint8_t> byte(mailbox[QUARN_MAILBOX_COMMAND]);
  byte.exchange(command, std::memory_order_seq_cst);
  // The host serves inside the call and clears the byte; there is deliberately no time-out.
  while (byte.load(std::memory_order_seq_cst) != 0) serve_host_mailboxes();
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void reset_binding_state() {
  g_binding = BindingState{};
  qvn_memory = nullptr;
  qvn_vram = nullptr;
  qvn_vram_mask = nullptr;
}

}  // namespace qvn

extern "C" {

void qvn_host_set_paths(const char* root, const char* second) {
  qvn::copy_path(qvn::g_binding.root, root);
  qvn::copy_path(qvn::g_binding.second, second);
  // A save that an earlier run's end cut short may have left its copy under a temporary name: the run that
  // wrote it is gone, and the copy goes now, before the game reads or writes its files.
  if (const qvn::Fd dir = qvn::open_root(O_PATH); dir.ok()) qvn::remove_abandoned_temporaries(dir.get());
}

void qvn_host_attach(uint8_t* memory) {
  if (memory == nullptr) return;
  qvn::Views& v = qvn::g_binding.views;
  v.base = memory;
  v.palette = memory + QUARN_HARDWARE_PALETTE_OFFSET;
  v.data_file = memory + QUARN_DATA_FILE_MAILBOX_OFFSET;
  v.syscall = memory + QUARN_SYSCALL_MAILBOX_OFFSET;
  v.system = quarn_system_block(memory);
  v.keys = memory + QUARN_KEY_REGISTERS_OFFSET;
  v.pads = memory + QUARN_PAD_REGISTERS_OFFSET;
  v.mouse = memory + QUARN_MOUSE_REGISTERS_OFFSET;
  v.fonts = memory + QUARN_FONT_SLOTS_OFFSET;
  v.wram = memory + QUARN_WRAM_OFFSET;
  qvn_memory = memory;
  qvn_vram = memory + QUARN_VRAM_SHEET_OFFSET;
  qvn_vram_mask = memory + QUARN_VRAM_MASK_OFFSET;
  qvn_framebuffer = memory + QUARN_FRAMEBUFFERS_OFFSET;

  // Only the control words: the host has already filled the sheet, palette, fonts and publish block.
  qvn::write_f32(memory + QUARN_VOLUME_REGISTERS_OFFSET, 1.0f);
  qvn::write_f32(memory + QUARN_VOLUME_REGISTERS_OFFSET + 4, 1.0f);
  memory[QUARN_MUSIC_MODE_BYTE_OFFSET] = 0;
  QuarnSystemBlock& sys = *v.system;
  sys.buffer_mode = 2;
  sys.orientation = 0;
  sys.width = 1280;
  sys.height = 720;
  sys.reserved_30 = 0;
  sys.fullscreen = 0;
  sys.cursor_visible = 1;
  sys.platform_kind = 3;
  sys.workstation = 0;
  sys.reserved_4c = 0;
  sys.reserved_50 = 0;

  qvn_memory_reset();
  qvn_text_scan_fonts();
  qvn_gfx_reset_clip();
}

void qvn_sys_set_fullscreen(int32_t on) { qvn::syscall(QUARN_SYSCALL_REQUEST_FULLSCREEN, on); }
void qvn_sys_request_quit(void) { qvn::syscall(QUARN_SYSCALL_REQUEST_QUIT); }
void qvn_sys_set_vsync(int32_t on) { qvn::syscall(QUARN_SYSCALL_SET_VSYNC, on); }
void qvn_sys_keep_display_awake(int32_t on) { qvn::syscall(QUARN_SYSCALL_KEEP_DISPLAY_AWAKE, on); }
void qvn_sys_cycle_scale(void) { qvn::syscall(QUARN_SYSCALL_CYCLE_SCALE); }

bool qvn_sys_is_workstation(void) { return qvn::views().system->workstation == 1; }
int32_t qvn_sys_import_counter(void) { return static_cast<int32_t>(qvn::views().system->import_counter); }
bool qvn_sys_is_web(void) { return qvn::views().system->platform_kind == 4; }
bool qvn_sys_is_fullscreen(void) { return qvn::views().system->fullscreen != 0; }
bool qvn_sys_vsync_on(void) { return qvn::views().system->vsync != 0; }

}  // extern "C"

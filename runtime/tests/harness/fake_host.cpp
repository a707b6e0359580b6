/*
 * Plays the host's side of the mailboxes for tests. The runtime's serve_host_mailboxes call
 * reaches the single FakeHost, which does nothing until it has a memory block. Once bound, each
 * call is counted and runs the on_serve hook. While idle_calls lasts, nothing else happens. After
 * that, a data-file request is answered from the data_files map into work RAM, and a system
 * request is recorded. Each served mailbox has its command byte cleared, which tells the runtime
 * the request is done. The weak cart_end counts its calls and runs a hook.
 */
#include <cstring>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace qvn_test {
namespace {

// A mailbox text: up to its NUL or byte 254 of the slot.
std::string slot_text(const uint8_t* slot, size_t offset) {
  const char* p = reinterpret_cast<const char*>(slot + offset);
  // strnlen stops at the end of the slot's text area, so a text with no NUL is cut there rather
  // than read past it. The offset must not lie beyond QUARN_MAILBOX_TEXT_END.
  return std::string(p, strnlen(p, QUARN_MAILBOX_TEXT_END - offset));
}

void serve_data_file(FakeHost& host, uint8_t* box) {
  const uint32_t offset = quarn_load_u32le(box + QUARN_FILE_MAILBOX_VALUE);
  const std::string name = slot_text(box, QUARN_FILE_MAILBOX_NAME);
  uint32_t result = 0;
  auto it = host.data_files.find(name);
  // The file is copied only when all of it fits in work RAM from the requested offset. Widening to
  // 64 bits keeps offset plus size from wrapping. An unknown name, or a file that does not fit,
  // answers 0 bytes.
  if (it != host.data_files.end() && uint64_t{offset} + it->second.size() <= QUARN_WRAM_SIZE) {
    memcpy(host.memory + QUARN_WRAM_OFFSET + offset, it->second.data(), it->second.size());
    result = uint32_t(it->second.size());
  }
  quarn_store_u32le(box + QUARN_FILE_MAILBOX_VALUE, result);
  box[QUARN_MAILBOX_COMMAND] = 0;
}

void serve_syscall(FakeHost& host, uint8_t* box) {
  SyscallRecord r{box[QUARN_MAILBOX_COMMAND], 0.0f, 0, slot_text(box, QUARN_SYSCALL_ARG_TEXT)};
  memcpy(&r.f32, box + QUARN_SYSCALL_ARG_F32, sizeof r.f32);
  memcpy(&r.i32, box + QUARN_SYSCALL_ARG_I32, sizeof r.i32);
  // Vsync is the only request that changes state: it stores 0 or 1 in the system block. Every
  // other command is only recorded.
  if (r.command == QUARN_SYSCALL_SET_VSYNC) quarn_system_block(host.memory)->vsync = r.i32 != 0 ? 1 : 0;
  host.syscalls.push_back(r);
  box[QUARN_MAILBOX_COMMAND] = 0;
}

}  // namespace

FakeHost& fake_host() {
  static FakeHost host;
  return host;
}

void FakeHost::serve() {
  if (memory == nullptr) return;
  ++serve_calls;
  if (on_serve) on_serve(memory);
  // A test can make the host look slow this way: the call is counted and on_serve runs, but no
  // mailbox is answered until idle_calls reaches zero.
  if (idle_calls > 0) {
    --idle_calls;
    return;
  }
  uint8_t* data_box = memory + QUARN_DATA_FILE_MAILBOX_OFFSET;
  // The data-file box is served only for command 1, while the syscall box is served for any
  // nonzero command.
  if (data_box[QUARN_MAILBOX_COMMAND] == 1) serve_data_file(*this, data_box);
  uint8_t* sys_box = memory + QUARN_SYSCALL_MAILBOX_OFFSET;
  if (sys_box[QUARN_MAILBOX_COMMAND] != 0) serve_syscall(*this, sys_box);
}

}  // namespace qvn_test

extern "C" void serve_host_mailboxes(void) { qvn_test::fake_host().serve(); }

// The shutdown entry a cartridge defines, for runtime tests that link no cartridge. Weak, so a test
// binary that does link the game takes the game's.
extern "C" __attribute__((weak)) void cart_end(void) {
  qvn_test::FakeHost& host = qvn_test::fake_host();
  ++host.cart_end_calls;
  if (host.on_cart_end) host.on_cart_end();
}

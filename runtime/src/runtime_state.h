// State the runtime's areas share with each other: the console-memory views, the sandbox root, the host
// request client and the reset of every area's process-wide state. Not part of the cartridge interface.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "quarn/console_memory.h"
#include "qvn.h"

namespace qvn {

// Views onto the console memory, all null until `qvn_host_attach`.
struct Views {
  uint8_t* base = nullptr;
  uint8_t* palette = nullptr;
  uint8_t* data_file = nullptr;
  uint8_t* syscall = nullptr;
  QuarnSystemBlock* system = nullptr;
  uint8_t* keys = nullptr;
  uint8_t* pads = nullptr;
  uint8_t* mouse = nullptr;
  uint8_t* fonts = nullptr;
  uint8_t* wram = nullptr;
};

// A 64-bit result cut to the i32 range, for sums of the cartridge's coordinates and sizes.
inline int32_t fit_i32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

const Views& views();

// The draw state the primitives use: the cartridge's own, with its clip rectangle cut to the draw target
// (screen width by screen height), since a cartridge may write anything into it.
DrawState drawing_state();
inline bool attached() { return views().base != nullptr; }

// Sandbox root given by the host (the user directory), always NUL-terminated.
const char* sandbox_root();

// The sandbox path rule alone: false for a null path, one that holds "..", begins with '/' or '\', or has
// ':' as its second character. The data loader applies it to cartridge data names as well.
bool sandbox_path_allowed(const char* path);

// Joins a cartridge path to the sandbox root as root + "/" + path. Refuses (false) a null path, one that
// holds "..", begins with '/' or '\', or has ':' as its second character, and a joined path that does
// not fit in out_size bytes with its NUL or is longer than 2,047 characters. An empty path names the root.
bool sandbox_join(const char* path, char* out, size_t out_size);

// Runs one synchronous request: the arguments are already in the mailbox; exchanges its command byte and
// calls the host until the byte reads 0.
void host_request(uint8_t* mailbox, uint8_t command);

// Switches of the leveled log. Nothing in the runtime turns the log on; they start off.
struct LogSwitches {
  bool on = false;
  uint32_t min_level = 0;
  bool timestamps = false;
  bool echo = false;
  char path[256] = {};       // sandbox path of the log file; empty: no file
  void* mutex = nullptr;     // a std::mutex, or null for none
};
LogSwitches& log_switches();

// How the file calls resolve a checked path below a folder of the sandbox: by the kernel's resolution,
// told to follow no link, or, where the kernel lacks that, component by component refusing every link.
// The kernel's is the default; tests force the walk.
enum class BeneathWalk : uint8_t { kKernel, kNoSymlinks };
void set_beneath_walk(BeneathWalk walk);

// How a file written whole is kept until its commit: as an unnamed file where the file system has them
// (the default), else as a locked named temporary; tests force the named one.
enum class SaveMethod : uint8_t { kUnnamedWhereSupported, kNamedTemporary };
void set_save_method(SaveMethod method);
// Tests stand in for a file system without unnamed files: the unnamed method then meets that file
// system's refusal and takes the named one. Reset clears it.
void set_unnamed_files_missing(bool missing);
// Lets go of the files that `freopen` took over from the runtime's streams (a save among them is given
// up). The file calls other than read and write run it first, and so does every tick.
void let_go_of_handed_over_files();
// Whether the stream is one of the runtime's own (not one that freopen took).
bool runtime_stream(FILE* stream);
// Whether a wide-character call on the stream is refused: true for a stream of the runtime's own, whose
// error flag and close then report the failure (errno EOPNOTSUPP); false for any other stream.
bool refuse_wide_call(FILE* stream);
// The stream's own lock (flockfile), which the runtime's reads and writes of the stream's fields are made
// under; ThreadSanitizer, which does not see the C library's locks, is told of it.
void lock_stream(FILE* stream);
void unlock_stream(FILE* stream);
// Set the stream's error flag, as a failed transfer does; set or clear its end-of-file flag alone.
void mark_error(FILE* stream);
void set_end_of_file(FILE* stream, bool at_end);

// The wide scanf calls on a runtime stream (stream_scan.cpp): the C library's scan of that name, run on a
// stream of the C library's own that each runtime stream keeps for its scans.
using Scan = int (*)(FILE* stream, const wchar_t* format, va_list list);
int scan_runtime_stream(FILE* stream, Scan scan, const wchar_t* format, va_list list);
struct ScanBridge;
void drop_scan_bridge(ScanBridge* bridge);
// The scans rely on the C library's stream layout, checked once before the first scan; where it differs
// they are refused (EOF, errno EOPNOTSUPP, one line said). Tests make the check find a difference: another
// version of the library, or a wide record laid out otherwise. Setting it (kNone too) has the check made
// again at the next scan; reset sets kNone.
enum class LibraryLayoutFault : uint8_t { kNone, kVersion, kWideRecord };
void set_library_layout_fault(LibraryLayoutFault fault);
// What a scan needs of a runtime stream, asked with its lock held: whether it is open for reading, whether
// its position can be told, the descriptor it reads (-1 in a forked child's copy of a save being written,
// which reads nothing: errno EBADF then) and the place of its bridge, which its close drops.
struct ScanSource {
  bool reads = false;
  bool seekable = false;
  int fd = -1;
  ScanBridge** bridge = nullptr;
};
ScanSource scan_source(FILE* stream);

}  // namespace qvn

// The C library's own definition of a name, found by the dynamic loader (wide_calls.cpp). A program linked
// static fails to link in it: the runtime's streams and wide calls need the dynamic loader.
extern "C" void* qvn_runtime_needs_dynamic_linking(const char* name);

namespace qvn {

// The C library's definition of a name, as a function of the given type; null where it has none.
template <typename Call>
Call library_call(const char* name) {
  return reinterpret_cast<Call>(qvn_runtime_needs_dynamic_linking(name));
}

}  // namespace qvn

namespace qvn {

// Each area's part of the reset; `reset_process_state` runs them all.
void reset_actions_state();
void reset_binding_state();
void reset_files_state();
void reset_gfx_state();
void reset_input_state();
void reset_log_state();
void reset_music_state();
void reset_publish_state();
void reset_random_state();
void reset_text_state();
void reset_terminal_state();
void reset_bindui_state();

// Puts every piece of process-wide runtime state back to its start value (detached, no paths, 1280 x 720,
// unseeded random numbers that read the environment again). For tests only.
void reset_process_state();

// A font slot found valid by `qvn_text_scan_fonts`: its header and size table, or nulls when empty.
struct ScannedFont {
  const uint8_t* header = nullptr;
  const uint8_t* sizes = nullptr;
  uint32_t size_count = 0;
};
const ScannedFont& scanned_font(uint32_t slot);

// The cell a font draws at a size, as measuring and drawing pick it.
struct TextCell {
  int32_t width = 0;
  int32_t height = 0;
};
TextCell text_cell(uint8_t font, uint8_t size);
// The largest size the font holds below the one it draws `size` at, or 0 when it holds none: a screen
// short of room steps a text down through these.
uint8_t text_size_below(uint8_t font, uint8_t size);

}  // namespace qvn

// The game's save files in the sandbox: read whole with one byte of room to spare, so a file longer than
// the longest valid one shows, and written whole through the runtime, which replaces the old file only
// when everything reached the disk.
//
// While the game plays, a save never waits for the disk on the frame loop: it is handed to the save
// writer, a thread of this layer, which writes the files one at a time. Saves of one file fold into one:
// the newest bytes asked are the ones written, and an older value is never written after a newer one. A
// write that fails is kept and tried again when the next save is handed over, or after a pause (the disk
// may come back); until it is written, reading the file gives the bytes handed over. At the game's end the
// writer stops and everything still pending, and every later save, is written at once; what cannot be
// written then is said to be lost.
//
// Nor does a read wait for the disk while the game plays: the game's files are read once at start, and
// every later read is answered from what this layer holds, which every save keeps up to date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace szorbix {

// Up to `capacity` bytes of the file into `out`; the count read, or nothing when the file cannot be opened.
// A file with a save pending reads as the bytes handed over.
//
// Once the game's files are held (`hold_game_files`), a read never reaches the disk on the caller's
// thread while the game plays: every file of the game's list, and every file read or written since, is
// answered from what this layer keeps (its bytes as last read or written, or that it is missing). Any other
// file is asked of the loader, a thread of this layer, and reads as missing until its answer has come
// (`save_file_pending` tells); the caller goes on with its defaults and reads it again on a later frame.
std::optional<size_t> read_save_file(const char* name, uint8_t* out, size_t capacity);

// Reads every file of the game's list (game_files.h) once, at start: one listing of the sandbox, then the
// files it names. The game plays on what this read, and on what it writes from then on.
void hold_game_files();

// Whether a read of the file waits for the loader's answer: it reads as missing until then.
bool save_file_pending(const char* name);

// True when the bytes are the file's from now on: written whole (before the game plays, and at its end),
// or, while it plays, handed to the writer, which owns them from then on (it keeps them through failed
// writes, says so in one line, and at the end writes them or says they are lost). The caller counts them
// saved. False only for a write made at once that failed: the previous file is still there, whole, one line
// says so, and the caller keeps the change and tries again at its next save, if one is to come.
bool write_save_file(const char* name, const void* bytes, size_t size);

// The game plays: from here on saves are handed to the writer.
void hand_off_saves();

// On at the game's end, when no later save will come: the writer stops (after the write it is doing), what
// it still held is written at once, and a save that fails from then on says its change is lost. Off (a
// fresh start): the writer stops, and saves are written at once as before the game plays; what it held is
// dropped, which only a test's reset may do, and so are the files held and the loader's questions.
void set_last_saves(bool on);

// What the writer is doing, for tests: the writes it finished (each try counts), the files it holds, whether
// a write is under way, and whether it is settled (no write under way and every file it holds waits after a
// failed try).
struct SaveWriterState {
  uint64_t tries = 0;
  size_t held = 0;
  bool writing = false;
  bool settled = true;
};
SaveWriterState save_writer_state();

// The files asked of the loader since the game's files were held, for tests.
uint64_t save_loader_questions();

}  // namespace szorbix

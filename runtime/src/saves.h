// The save layer: a file the cartridge writes whole ("w") takes its name complete or not at all, and its
// unfinished copy cannot outlive the program that wrote it. Where the file system has unnamed files the
// copy is one (O_TMPFILE in the save's folder): a killed writer leaves nothing. Elsewhere it is a named
// temporary in a form no cartridge path can take (it holds ".."), locked while it is written; the next
// save begun in that folder removes those whose writer is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "sandbox_walk.h"

namespace qvn {

// A save being written: its folder, its name and, while the copy has a name of its own, that name.
struct Save {
  Fd dir;
  std::string leaf;
  std::string temporary;
  dev_t copy_dev = 0;  // the copy's file, while it is written
  ino_t copy_ino = 0;
};

// Begins the save of `leaf` in `dir` (taken over): the descriptor of its new, empty copy, open with
// `access` (O_WRONLY or O_RDWR) and locked, or none when the old file is not a regular file the user may
// write or the copy cannot be made. The old file is untouched.
Fd begin_save(Fd dir, const char* leaf, int access, Save& save);

// Makes the written copy `fd` the save: synced to the disk, then given the save's name in one step. True
// when the save now holds it; on false the old file is as it was. `fd` stays open (its lock held) for
// the caller to close.
bool commit_save(int fd, Save& save);

// Gives up a save: its copy's temporary name goes (an unnamed copy goes with its descriptor).
void abandon_save(Save& save);

// Forgets a save without touching a file: what a process that did not begin it does with its copy of it
// (a forked child's close), so that the copy stays its writer's.
void release_save(Save& save);

// ".NAME..qvn-save-xxxxxxxx" (NAME cut to 200 bytes, eight lower-case hex digits): the name a copy takes
// while it is written or linked, and the only names the clean-up removes.
std::string save_temporary_name(const char* leaf, uint32_t tag);
bool is_save_temporary_name(const char* name);

// Whether the file is the copy of a save this program is writing: a lock alone does not tell where the file
// system emulates it with locks of the whole program (NFS).
bool copy_in_progress(dev_t dev, ino_t ino);

// Removes, in the folder `dir`, the save temporaries whose writer is gone: a regular file with one link,
// by a temporary's name, whose lock can be taken and that is no copy of this program's. Never follows a
// link.
void remove_abandoned_temporaries(int dir);

}  // namespace qvn

// One watch over every way a run ends: the quit, an ending signal, a lost display. Once an end has begun, a
// watchdog ends the process when the end has made no progress for kEndStall: a slow disk under the game's
// saves makes its end slow but moving, and it completes; a step that never returns (a driver on a dead
// connection, a stuck file system, a wedged device) is cut, with one line. Progress is every step the end
// marks (its stage lines, the host's own saves and teardown), every step of the game's saves counted by the
// runtime, and how far the threads that carry the end (the main thread, and the writers of saves noted in
// quarn/end_work.h) have come: every call that had to wait and finished, and the time they ran or waited to
// run. A disk that takes seconds a call moves the end on at each call, and an end that computes, or waits for
// the CPU on a loaded machine, moves; a thread held in a call does not.
#pragma once

#include <chrono>
#include <cstdint>

namespace quarn::platform {

inline constexpr std::chrono::seconds kEndStall{10};

enum class EndCause : int { Quit = 1, EndingSignal = 2, DisplayLost = 3 };

// Starts the watch's thread, which sleeps until an end begins; once, early in the run, before the ending
// signals are caught. `save_steps` counts the finished steps of the game's saves.
void start_end_watch(uint64_t (*save_steps)());

// An end has begun; the first cause is the one kept. Safe in a signal handler.
void begin_end(EndCause cause);

// A step of the end is done. Safe in a signal handler.
void mark_end_progress();

// The game's own end has run and its files are saved: an end cut after this loses only the host's own
// settings (the window's size, place and scale), and says so.
void note_cartridge_saved();

// The game's end has run and its files are saved; the run ends with `status`. An end cut after this ends
// the process with that status, having lost nothing.
void note_game_saved(int status);

// The run's end is complete: nothing more is watched (the process's own exit is not the game's).
void end_watch_done();

}  // namespace quarn::platform

// The last step of every way the player's run ends. A thread held by a disk that does not answer (a folder
// listing, a dropped file's copy) can keep the process from ending however it exits; the run therefore lets
// go of the user folder and tells its supervisor first, so a new launch starts at once.
#pragma once

namespace quarn::platform {

// The folder's lock goes, and the supervisor hears that the run ends with `status`. Waits on nothing.
void let_go_of_the_run(int status);

// The window's connection to the display: shut as the process ends now, so that the window goes at once even
// while a thread held by a disk keeps the process itself from ending.
void note_window_connection(int fd);

// Ends the process with `status` now: what is left of the host's unfinished saves is removed (given at most a
// second: the disk may never answer), the run lets go, and the process ends without its exit steps.
[[noreturn]] void end_process_now(int status);

}  // namespace quarn::platform

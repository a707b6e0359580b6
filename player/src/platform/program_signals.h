// What a program this process starts (the crash dialog, the desktop opener, the supervised child) is given of
// the signals: every disposition and the signal mask as they were when this process began, whatever it
// changed for itself since (a file-size limit's SIGXFSZ ignored, SIGPIPE caught, the ending signals blocked
// on its threads). A signal ignored when the process began (nohup's SIGHUP) stays ignored; one blocked then
// stays blocked.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace quarn::platform {

inline constexpr const char* kSignalsAtStartVariable = "QUARN_SIGNALS_AT_START";

// The executable's entry, first thing, before it changes any signal: notes them as this process's start,
// and names them in kSignalsAtStartVariable for the player module (which has its own copy of this code).
void note_signals_at_start();
// The player module, first thing: takes what the executable noted (the name goes), or notes the signals as
// they are now when nothing was handed on.
void take_signals_at_start();

// The signals ignored, and those blocked, when this process began (as they are now when nothing noted them).
const sigset_t& signals_ignored_at_start();
const sigset_t& signals_blocked_at_start();

// Sets `attributes` so that the program starts with the signals as they were when this process began: the
// default disposition for every signal not ignored then, and the mask of then. 0, or the error number.
int give_signals_at_start(posix_spawnattr_t& attributes);

}  // namespace quarn::platform

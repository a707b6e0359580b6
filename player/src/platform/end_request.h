// The ending signals (SIGTERM, SIGINT, SIGHUP) as a quit request: the game saves and ends as when its window
// is closed. A file-size limit makes a write fail, reported as any failed write, instead of ending the
// process (SIGXFSZ).
//
// The signals are taken by a thread of their own. Every other thread keeps them blocked (they are blocked on
// the first thread before any other starts, and every thread inherits that), so the kernel never hands one
// to a thread waiting in a call that does not return (a file system that does not answer, a driver on a
// dead connection): there it would never be acted on, and the end it asks for would never begin.
#pragma once

namespace quarn::platform {

// Installs the handlers and starts the thread that takes the signals; for the first thread, before any other
// starts. A signal that was ignored when the process started (nohup) stays ignored.
void catch_end_signals();

// True once one of the ending signals has arrived.
bool end_requested();

}  // namespace quarn::platform

// The ending signals (SIGTERM, SIGINT, SIGHUP) as a quit request: the game saves and ends as when its window
// is closed. A file-size limit makes a write fail, reported as any failed write, instead of ending the
// process (SIGXFSZ).
#pragma once

namespace quarn::platform {

// Installs the handlers; a signal that was ignored when the process started (nohup) stays ignored.
void catch_end_signals();

// True once one of the ending signals has arrived.
bool end_requested();

}  // namespace quarn::platform

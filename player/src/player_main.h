#pragma once

namespace quarn {

// The player, once the executable's entry (main.cpp) has decided that this process runs it (the supervised
// child, or a process that could not supervise one): fatal-error hook, window start and the main task's loop.
int player_main(int argc, char** argv);

}  // namespace quarn

#pragma once

namespace quarn {

// The process entry: supervision decision, fatal-error hook, window start and the main task's loop.
int player_main(int argc, char** argv);

}  // namespace quarn

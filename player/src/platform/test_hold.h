// Holds for tests that must act at a known moment of a run (lose the display between a frame's draw and its
// present, say). QUARN_TEST_HOLD, read once, lists points in the order the run reaches them, separated by
// commas: each stage name (held right after its line) and the frame points "poll" (before the window's
// events are read), "draw" (before the picture is drawn), "present" (before it is shown),
// "window_system" (the window system started, no window yet) and "released" (the end has let go of
// everything the task held). At the next point of the list the process
// writes "[quarn:hold] <point>" and stops itself (SIGSTOP) until continued; a point written "<point>:hang"
// instead keeps the main thread there for ever, as a driver that never returns would. A point written
// "<point>@<n>" is held the first time the run reaches it after the game's nth update: the game's time is
// counted in updates, so a test acts at the same moment of the game on any machine. Unset, nothing holds.
#pragma once

#include <string_view>

namespace quarn::platform {

void hold_for_test(std::string_view point);
// Counts one update of the game, for the points held after a number of them.
void count_update_for_test();

}  // namespace quarn::platform

// Work that may wait on a disk for ever (a full network mount, a disk asleep) is done where nothing waits for
// it: on a thread of its own, which nothing joins.
#pragma once

#include <chrono>
#include <functional>

namespace quarn::platform {

// Runs `step` on a detached thread that keeps the ending signals off (they go to a thread that acts on them);
// where no thread can be made, here.
void run_detached(std::function<void()> step);

// Runs `step` as run_detached does and waits for it at most `bound`, counted in short looks (a process
// stopped meanwhile is not counted as waiting): whether it finished. One that did not is left to itself.
bool run_within(std::function<void()> step, std::chrono::milliseconds bound);

}  // namespace quarn::platform

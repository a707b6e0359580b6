// Work that may wait on a disk for ever (a full network mount, a disk asleep) is done where nothing waits for
// it: on a thread of its own, which nothing joins.
#pragma once

#include <functional>

namespace quarn::platform {

// Runs `step` on a detached thread that keeps the ending signals off (they go to a thread that acts on them);
// where no thread can be made, here.
void run_detached(std::function<void()> step);

}  // namespace quarn::platform

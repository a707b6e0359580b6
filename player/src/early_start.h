// Start-up work that needs neither the window nor the main thread runs beside the window's opening: the
// console memory is allocated and the cartridge unpacked and loaded into it on a thread of its own.
// Start-up takes the result at the step where this work belongs and prints what it said there, so the
// stage lines and messages keep their order.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "assets/cartridge_load.h"
#include "quarn/console_memory_block.h"

namespace quarn {

struct EarlyStart {
  ConsoleMemoryBlock memory;
  bool loaded = false;  // the cartridge steps ran
  CartridgeLoad cartridge;
  std::string out;  // what the cartridge steps printed for standard output
};

// Allocates the console memory and runs the cartridge steps on the built-in bundle or the "--play" file
// of `arguments`, the program name first.
EarlyStart run_early_start(const std::vector<std::string>& arguments);

// run_early_start on a thread of its own (or, when no thread can be started, at the future's get()); an
// allocation failure is thrown again by get().
std::future<EarlyStart> begin_early_start(std::vector<std::string> arguments);

}  // namespace quarn

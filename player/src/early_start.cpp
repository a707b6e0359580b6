#include "early_start.h"

#include <malloc.h>

#include <sstream>

#include "assets/builtin_cart_bundle.h"
#include "assets/page_store.h"

namespace quarn {

EarlyStart run_early_start(const std::vector<std::string>& arguments) {
  EarlyStart start;
  start.memory = allocate_console_memory();
  std::ostringstream out;
  start.cartridge = load_cartridge(arguments, builtin_cart_bundle(), start.memory.get(), out);
  start.out = std::move(out).str();
  start.loaded = true;
  // Unpacked, the built-in bundle is never read again.
  if (!start.cartridge.from_play_file) release_file_pages(builtin_cart_bundle());
  // Unpacking left this thread's heap with the freed buffers of the whole bundle: their pages go back to
  // the system now rather than staying resident for the rest of the run.
  malloc_trim(0);
  return start;
}

std::future<EarlyStart> begin_early_start(std::vector<std::string> arguments) {
  return std::async([arguments = std::move(arguments)] { return run_early_start(arguments); });
}

}  // namespace quarn

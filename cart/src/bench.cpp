#include "bench.h"

// The bench's actions and its console arrive with the workstation bench system.
namespace szorbix {

void print_bench_console_help() {}

}  // namespace szorbix

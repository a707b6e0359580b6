// The workstation bench: playtest actions and the console that lists them.
#pragma once

namespace szorbix {

void print_bench_console_help();

}  // namespace szorbix

/*
 * Bench actions are reached by Ctrl plus a digit key. bench_key reports which action's digit went
 * down this tick, or 0. It does so only when the bench is enabled: always on a workstation, and
 * elsewhere only once both the bench-mode and hidden-name flags are set. One name table, indexed
 * by action minus one, serves both bench_action_name and the workstation console listing.
 */
#include <cstdio>

#include "controls.h"
#include "motion_script.h"
#include "qvn.h"

namespace szorbix {

// ---- Playtest bench switches ---------------------------------------------------------------------

namespace {

// Off a workstation, both flags must be set through their setters before bench_enabled can return
// true.
bool g_bench_mode = false;
bool g_hidden_name = false;

constexpr uint32_t kKeyLeftControl = QVN_KEY_LEFT_CONTROL;
constexpr uint32_t kKeyRightControl = QVN_KEY_RIGHT_CONTROL;

constexpr const char* kBenchNames[kBenchActions] = {
    "MAX LOADOUT \xE2\x80\x94 WAR.I. PLASMA, max bullets/armour/ships (and DAMAGE and MISSILES under ENHANCED), "
    "+10,000 credits",
    "SKIP LEVEL  \xE2\x80\x94 clear the board, fly the next one in",
    "OPEN SHOP   \xE2\x80\x94 with a spending stipend",
    "METEOR STORM",
    "MEMORY STATION",
    "NEXT WEAPON \xE2\x80\x94 cycles back to SINGLE SHOOT past the top",
    "WARP MALFUNCTION \xE2\x80\x94 the warped-beast arena",
    "CASH SUCKER \xE2\x80\x94 summon the raider, with a purse to rob",
    "CROSSING TARGET \xE2\x80\x94 launch the state-0x17 mother ship",
    "GUARDIAN \xE2\x80\x94 fly to the next type-3 boss board",
};

// Action n is on digit key n, action 10 on '0'.
char bench_digit(int action) { return action == 10 ? '0' : static_cast<char>('0' + action); }

}  // namespace

void set_bench_mode_flag(bool flag) { g_bench_mode = flag; }
void set_hidden_name_flag(bool flag) { g_hidden_name = flag; }

bool bench_enabled() { return qvn_sys_is_workstation() || (g_bench_mode && g_hidden_name); }

int bench_key() {
  if (!bench_enabled()) return 0;
  // Either Control key is enough. Actions are tried from 1 upward, so the lowest action whose
  // digit went down this tick wins.
  if (!qvn_key_held(kKeyLeftControl) && !qvn_key_held(kKeyRightControl)) return 0;
  for (int action = 1; action <= kBenchActions; ++action) {
    if (key_went_down(static_cast<uint32_t>(bench_digit(action)))) return action;
  }
  return 0;
}

const char* bench_action_name(int action) {
  // Action 0 (no key) and any other out-of-range action give an empty name rather than reading
  // outside the table.
  return action >= 1 && action <= kBenchActions ? kBenchNames[action - 1] : "";
}

void print_bench_console() {
  if (!qvn_sys_is_workstation()) return;
  std::printf("SZORBIX playtest console (workstation only):\n");
  for (int action = 1; action <= kBenchActions; ++action) {
    std::printf("  Ctrl+%c  %s\n", bench_digit(action), kBenchNames[action - 1]);
  }
}

}  // namespace szorbix

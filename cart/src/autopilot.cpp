#include "autopilot.h"

#include "prefs.h"

// The autopilot's play arrives with its own system; until then it never switches on.
namespace szorbix {

void autopilot_reset(AutopilotState* state) {
  *state = AutopilotState{};
  state->pending_shop_entry = -1;
}
void toggle_autopilot(AutopilotState*, GameState*) {}
// Two players on the board at once read their own controls, unless the autopilot flies player two.
bool autopilot_separate_input(const AutopilotState* state, int32_t players_mode) {
  return players_mode == kTwoAtOnce && !state->active;
}
void autopilot_tick(AutopilotState*, GameState*, InputFrame*) {}
void print_autopilot_help() {}
void set_autopilot_edition_flag(bool) {}

}  // namespace szorbix

#include "autopilot.h"

// The autopilot's play arrives with its own system; until then it never switches on.
namespace szorbix {

void autopilot_reset(AutopilotState* state) {
  *state = AutopilotState{};
  state->pending_shop_entry = -1;
}
void toggle_autopilot(AutopilotState*, GameState*) {}
bool autopilot_separate_input(const AutopilotState*, int32_t) { return false; }
void autopilot_tick(AutopilotState*, GameState*, InputFrame*) {}
void print_autopilot_help() {}
void set_autopilot_edition_flag(bool) {}

}  // namespace szorbix

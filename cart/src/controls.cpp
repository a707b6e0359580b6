#include "controls.h"

// The actions, their bindings and their file arrive with the controls system; until then no action is
// ever held or pressed.
namespace szorbix {

void controls_init() {}
void poll_controls() {}
bool action_held(int, int) { return false; }
bool action_pressed(int, int) { return false; }
void print_controls_help() {}

}  // namespace szorbix

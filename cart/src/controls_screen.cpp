#include "controls_screen.h"

// The screen itself arrives with its own system; opening it does nothing yet.
namespace szorbix {

void open_controls_screen(int) {}
void close_controls_screen(bool) {}
void controls_overlay_reset() {}

}  // namespace szorbix

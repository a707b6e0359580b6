// The controls screen, shown as a panel of the developer terminal.
#pragma once

namespace szorbix {

void open_controls_screen(int pad);
// The overlay's bookkeeping for this update: closes the screen once the terminal has closed.
void close_controls_screen(bool terminal_open);
void controls_overlay_reset();

}  // namespace szorbix

#include "side_panels.h"

// The panels arrive with the side-panel systems.
namespace szorbix {

void side_panel_init(SidePanel& panel) { panel = SidePanel{}; }
void side_panel_step(GameState&) {}
void draw_wide_frame(GameState&) {}
void draw_side_panels(GameState&, int) {}

}  // namespace szorbix

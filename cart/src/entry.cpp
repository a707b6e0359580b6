#include "szorbix/entry.h"

// The game is not in yet: the entry points keep the host's frame loop honest and draw nothing.
extern "C" {
void cart_init(void) {}
void cart_update(float) {}
void cart_draw(void) {}
void cart_end(void) {}
}

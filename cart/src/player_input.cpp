#include "player_input.h"

// Sampling and the latch arrive with the per-tick input system; until then frames stay empty.
namespace szorbix {

void sample_input_frame(InputFrame* frame, bool) { *frame = InputFrame{}; }
void input_latch_clear(InputLatch* latch) { *latch = InputLatch{}; }
void input_latch_add(InputLatch*, const InputFrame*) {}
void input_latch_apply(InputLatch*, InputFrame*) {}
uint8_t read_typed_char() { return 0; }
bool input_fire_pressed(const InputFrame* frame) { return frame->p1_fire_pressed || frame->p2_fire_pressed; }
void print_bench_keys_help() {}

}  // namespace szorbix

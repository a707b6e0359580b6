// One reset for every piece of the runtime's process-wide state, so each test starts from a fresh process.
#include "runtime_state.h"

namespace qvn {

void reset_process_state() {
  reset_actions_state();
  reset_binding_state();
  reset_files_state();
  reset_gfx_state();
  reset_input_state();
  reset_log_state();
  reset_music_state();
  reset_publish_state();
  reset_random_state();
  reset_text_state();
  reset_terminal_state();
  reset_bindui_state();
}

}  // namespace qvn

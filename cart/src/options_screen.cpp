#include "options_screen.h"

// The screen arrives with the preferences system; until then it stays for one tick and closes at the next, asking for no save.
namespace szorbix {

void options_screen_init(OptionsScreen& screen) { screen = OptionsScreen{}; }
void options_screen_open(OptionsScreen& screen, const PrefsImage&) {
  screen.active = 1;
  screen.steps = 0;
}
bool options_screen_update(OptionsScreen& screen, const InputFrame&, PrefsImage&) {
  if (screen.active && screen.steps++ == 0) return true;
  screen.active = 0;
  return false;
}
void options_screen_draw(OptionsScreen&) {}
bool options_screen_wants_save(const OptionsScreen& screen) { return screen.save_on_close != 0; }

}  // namespace szorbix

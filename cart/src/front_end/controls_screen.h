// The controls screen, shown as a panel of the developer terminal: it rebinds every game action to keys
// and mouse buttons and remaps every input of every connected pad, then saves the controls file.
#pragma once

#include <cstdint>

namespace szorbix {

enum ControlsPageKind : int32_t {
  kPagePad = 0,
  kPageControllers = 1,
  kPageKeyboard = 2,
  kPageAbout = 3,
};

struct ControlsPage {
  int32_t kind;
  int32_t number;  // the pad slot of a pad page, the player (0 or 1) of a keyboard page
};

struct ControlsScreen {
  uint8_t open;
  uint8_t terminal_was_closed;  // closing the screen closes the terminal again
  ControlsPage page;
  int32_t row;
  int32_t column;  // binding slot 0 or 1 on keyboard pages
  uint8_t capturing;
  uint32_t key_to_release;  // input counts again once this key is up (0 = none)
  char message[48];
  float message_time;
  float repeat[4];  // up, down, left, right: seconds to the next repeat, below 0 while not held
  char about[257];
};

// Opens on the page of `pad` when it is connected, else on player one's keyboard page.
void open_controls_screen(int pad);
// The overlay's bookkeeping for this update: closes the screen once the terminal has closed.
void close_controls_screen(bool terminal_open);
void controls_overlay_reset();

// The terminal panel's callbacks.
bool controls_screen_update(float dt);
void controls_screen_draw(int32_t x, int32_t y, int32_t w, int32_t h);

const ControlsScreen& controls_screen();

}  // namespace szorbix

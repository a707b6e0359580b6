#include "input/focus_keys.h"

#include <algorithm>
#include <cstdint>

#include "window_shell.h"

namespace quarn::input {

namespace {

bool is_carried(const FocusKeys& focus, SDL_Scancode scancode) {
  return std::find(focus.carried.begin(), focus.carried.end(), scancode) != focus.carried.end();
}

void drop_carried(FocusKeys& focus, SDL_Scancode scancode) {
  focus.carried.erase(std::remove(focus.carried.begin(), focus.carried.end(), scancode), focus.carried.end());
}

}  // namespace

void focus_lost(FocusKeys& focus, std::vector<ShellKeyEvent>& keys, const std::function<bool(SDL_Scancode)>& down) {
  focus.away = true;
  for (auto it = keys.rbegin(); it != keys.rend() && !it->down && !it->focus_release; ++it) {
    // A key the keyboard says is up was let go by the user just before the focus went: that key-up is theirs.
    if (!down(it->scancode)) continue;
    it->focus_release = true;
    if (!is_carried(focus, it->scancode)) focus.carried.push_back(it->scancode);
  }
}

void focus_gained(FocusKeys& focus) { focus.away = false; }

void note_key_event(FocusKeys& focus, ShellKeyEvent& event) {
  if (!is_carried(focus, event.scancode)) return;
  if (event.down && !event.repeat) {
    // While the focus is away the window sees no keys; a down now is the key held on.
    event.focus_return = true;
  } else if (event.down) {
    return;
  }
  drop_carried(focus, event.scancode);
}

void let_go_of_released(FocusKeys& focus, std::vector<ShellKeyEvent>& keys,
                        const std::function<bool(SDL_Scancode)>& down) {
  if (focus.carried.empty()) return;
  std::vector<SDL_Scancode> still;
  for (SDL_Scancode scancode : focus.carried) {
    if (down(scancode)) {
      still.push_back(scancode);
    } else {
      ShellKeyEvent up;
      up.scancode = scancode;
      up.down = false;
      up.text_index = UINT32_MAX;  // after the frame's text
      keys.push_back(up);
    }
  }
  focus.carried = std::move(still);
}

}  // namespace quarn::input

// Keys across a loss and return of the keyboard focus. When the window loses the focus, SDL lets go of every
// key it holds (key-ups just before the focus-lost event), and when the focus comes back it reports a key
// still down only when it next goes down (a modifier at once, another key with the keyboard's next repeat).
// Those are not the user's: a key held through the focus change stays one press, and a key let go while the
// focus is away is let go then, by the keyboard's own state asked at every poll (the window sees no key-up
// of its own meanwhile), so that a press once the focus is back is a new one.
#pragma once

#include <SDL.h>

#include <functional>
#include <vector>

namespace quarn {
struct ShellKeyEvent;
}

namespace quarn::input {

struct FocusKeys {
  bool away = false;
  // Keys down when the focus went, not yet seen down again nor let go.
  std::vector<SDL_Scancode> carried;
};

// The focus went: the key-ups that came just before it (the end of `keys`) are SDL's, not the user's, for the
// keys that `down` (the keyboard's own state) says are still down; the others the user let go of.
void focus_lost(FocusKeys& focus, std::vector<ShellKeyEvent>& keys, const std::function<bool(SDL_Scancode)>& down);
// The focus came back.
void focus_gained(FocusKeys& focus);
// A key event of the frame, before it joins `keys`: the first down of a carried key after the focus came
// back is that key held on, not a new press.
void note_key_event(FocusKeys& focus, ShellKeyEvent& event);
// After every poll, the focus away or back: every carried key that `down` (the keyboard's own state) says is
// up was let go since the focus went; it gets its key-up at the end of `keys`.
void let_go_of_released(FocusKeys& focus, std::vector<ShellKeyEvent>& keys,
                        const std::function<bool(SDL_Scancode)>& down);

}  // namespace quarn::input

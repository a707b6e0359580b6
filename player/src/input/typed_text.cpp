/*
 * Keeps typed bytes in a vector read from a moving front, and fills it in typing order from a
 * frame's text and key events.
 */
#include "input/typed_text.h"

#include <algorithm>

namespace quarn::input {

void TextQueue::push(uint8_t byte) {
  // Before adding, a taken front of at least half the storage is dropped: 10 stored with front_ at
  // 5 shrink to 5 with front_ at 0.
  if (front_ > 0 && front_ * 2 >= bytes_.size()) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(front_));
    front_ = 0;
  }
  bytes_.push_back(byte);
}

std::span<const uint8_t> TextQueue::front(size_t n) const {
  return std::span<const uint8_t>(bytes_).subspan(front_, std::min(n, size()));
}

void TextQueue::pop(size_t n) {
  front_ += std::min(n, size());
  // Once everything is taken the storage empties and the front returns to 0.
  if (front_ == bytes_.size()) {
    bytes_.clear();
    front_ = 0;
  }
}

namespace {

// The characters SDL reports only as key-downs.
char32_t control_character(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_BACKSPACE:
      return 8;
    case SDL_SCANCODE_TAB:
      return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      return 13;
    default:
      return 0;
  }
}

void append_character(TextQueue& queue, char32_t c) {
  // Carriage return becomes line feed; anything outside printable ASCII, 8, 9 and 10 is dropped.
  if (c == 13) c = 10;
  if ((c >= 32 && c <= 126) || c == 8 || c == 9 || c == 10) queue.push(static_cast<uint8_t>(c));
}

}  // namespace

void append_typed_text(TextQueue& queue, const ShellEvents& events) {
  size_t next = 0;  // next text character not yet appended
  for (const ShellKeyEvent& key : events.keys) {
    const char32_t c = key.down ? control_character(key.scancode) : 0;
    if (c == 0) continue;
    const size_t before = std::min<size_t>(key.text_index, events.text.size());
    // Text typed before this key-down goes first, so Backspace, Tab and Enter keep their place
    // among the characters.
    for (; next < before; ++next) append_character(queue, events.text[next]);
    append_character(queue, c);
  }
  for (; next < events.text.size(); ++next) append_character(queue, events.text[next]);
}

}  // namespace quarn::input

// Typed text on its way to the cartridge: the characters of a frame, in the order they were typed, wait in
// a queue that each tick drains into the text ring, 254 bytes at most per tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "window_shell.h"

namespace quarn::input {

// A byte queue whose front is taken in pieces. Taking is linear in the bytes taken, and a long paste costs
// linear time overall: the taken front is dropped only once it is at least half of the storage.
class TextQueue {
 public:
  void push(uint8_t byte);
  size_t size() const { return bytes_.size() - front_; }
  std::span<const uint8_t> front(size_t n) const;
  void pop(size_t n);

 private:
  std::vector<uint8_t> bytes_;
  size_t front_ = 0;
};

// Adds a frame's typed characters in order: printable ASCII as one byte each, Backspace, Tab and Enter
// (which the shell reports only as key-downs, repeats included) as 8, 9 and 10, everything else dropped.
void append_typed_text(TextQueue& queue, const ShellEvents& events);

}  // namespace quarn::input

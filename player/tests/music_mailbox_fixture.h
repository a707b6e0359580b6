// The music mailbox as a frame serves it, for the tests of its songs: the console memory, the cartridge's
// files (with its theme), a music folder of the test's own and an audio output that keeps what it is sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/music_mailbox.h"
#include "music_test_support.h"
#include "quarn/audio/engine.h"
#include "quarn/console_memory_block.h"

namespace quarn {

class MusicMailboxFixture : public ::testing::Test {
 protected:
  // The memory, the theme and the output; a new empty music folder named after `name`.
  void open_mailbox(const std::string& name) {
    memory_ = allocate_console_memory();
    files_["data/mod/theme.mod"] = tiny_mod("theme");
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    music_ = ::mkdtemp(pattern.data());
    output_.running = true;
    output_.send = [this](audio::AudioCommand c) { sent_.push_back(std::move(c)); };
  }

  uint8_t* box() { return memory_.get() + QUARN_MUSIC_MAILBOX_OFFSET; }

  void post_play(uint32_t request, const std::string& name) {
    std::memset(box(), 0, 256);
    std::memcpy(box() + 1, &request, 4);
    std::memcpy(box() + 5, name.data(), std::min<size_t>(name.size(), 251));
    box()[0] = 1;
  }

  // One frame's service.
  void serve_once() { serve_music_mailbox(memory_.get(), files_, music_, output_, queue_); }

  ConsoleMemoryBlock memory_;
  CartFiles files_;
  std::filesystem::path music_;
  MusicOutput output_;
  std::vector<audio::AudioCommand> sent_;
  MusicQueue queue_;
};

}  // namespace quarn

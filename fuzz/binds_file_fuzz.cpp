// The bindings file reader on arbitrary bytes: never reads out of bounds, and what it takes in is saved
// to a file that reads back and saves to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh start of the actions with `bytes` as the bindings file, two pads plugged in; returns the file
// that a save then writes.
std::vector<uint8_t> start_and_save(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes), size);
  qvn::reset_actions_state();
  qvn_input_begin_frame();
  qvn_binds_save();
  return read_all(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static object, so its sandbox directory is removed when the process ends.
  static qvn_test::ConsoleHarness harness(true, qvn_test::SandboxPlace::kMemory);
  static const bool pads_plugged = [] {
    // Two controller models plugged in, so live profiles mix with those from the file.
    for (uint32_t pad = 0; pad < 2; ++pad) {
      uint8_t* reg = harness.base() + QUARN_PAD_REGISTERS_OFFSET + pad * QUARN_PAD_SLOT_SIZE;
      reg[QUARN_PAD_CONNECTED] = 1;
      reg[QUARN_PAD_IDENTITY] = static_cast<uint8_t>(pad + 1);
    }
    return true;
  }();
  (void)pads_plugged;
  const std::string path = harness.sandbox() + "/qvn_binds.dat";
  const std::vector<uint8_t> first = start_and_save(path, data, size);
  if (start_and_save(path, first.data(), first.size()) != first) std::abort();
  return 0;
}

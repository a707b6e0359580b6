// The controls file on arbitrary bytes: a start-up reads it (or keeps the shipped controls), and whatever
// it took saves to a file that a second start-up reads back and saves to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "controls.h"
#include "qvn_harness.h"

namespace {

std::vector<uint8_t> start_and_save(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
  szorbix::controls_init();
  szorbix::save_controls_file();
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static object, so its sandbox directory goes when the process ends.
  static qvn_test::ConsoleHarness harness(true, qvn_test::SandboxPlace::kMemory);
  const std::string path = harness.sandbox() + "/" + szorbix::kControlsFileName;
  const std::vector<uint8_t> first = start_and_save(path, data, size);
  if (start_and_save(path, first.data(), first.size()) != first) std::abort();
  return 0;
}

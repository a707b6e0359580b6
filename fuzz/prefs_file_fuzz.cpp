// The preferences file on arbitrary bytes: only an image of exactly 36 bytes is taken, whole; anything
// else leaves the defaults. What is taken saves back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prefs.h"
#include "qvn_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace szorbix;
  // A static object, so its sandbox directory goes when the process ends.
  static qvn_test::ConsoleHarness harness(true, qvn_test::SandboxPlace::kMemory);
  const std::string path = harness.sandbox() + "/ZORBIX.PREFERENCES";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  PrefsImage image = prefs_defaults();
  const bool taken = load_prefs_file(image);
  if (taken != (size == kPrefsSize)) std::abort();
  if (!taken) {
    if (!prefs_equal(image, prefs_defaults())) std::abort();
    return 0;
  }
  if (std::memcmp(image.bytes.data(), data, kPrefsSize) != 0 || !save_prefs_file(image)) std::abort();
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (saved != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}

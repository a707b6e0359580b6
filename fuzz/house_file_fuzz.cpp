// The house-settings file on arbitrary bytes: the reader and the file load agree, a taken file holds only
// values in range, and what is taken saves as a current file that reads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "house_settings.h"
#include "qvn_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace szorbix;
  // A static object, so its sandbox directory goes when the process ends.
  static qvn_test::ConsoleHarness harness(true, qvn_test::SandboxPlace::kMemory);
  reset_house_state();
  house_defaults();
  HouseValues defaults{};
  for (int i = 0; i < kHouseSettingCount; ++i) defaults[size_t(i)] = uint8_t(house_get(i));
  const auto read = decode_house_file(std::span(data, size), defaults);
  if (read && size > size_t(kHouseFileSize)) std::abort();

  const std::string path = harness.sandbox() + "/SZORBIX.HOUSE";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (load_house_file() != read.has_value()) std::abort();
  if (!read) return 0;
  for (int i = 0; i < kHouseSettingCount; ++i) {
    if (house_get(i) != read->values[size_t(i)] || house_get(i) >= house_value_count(i)) std::abort();
  }
  const HouseImage image = encode_house_file(read->values);
  const auto again = decode_house_file(std::span(image.data(), image.size()), defaults);
  if (!again || !again->current_version || again->values != read->values) std::abort();
  return 0;
}

#include "launch_options.h"

#include "house_settings.h"
#include "qvn.h"

namespace szorbix {
namespace {

constexpr uint32_t kValueBuffer = 16;
constexpr uint32_t kKeyBuffer = 32;

}  // namespace

LaunchSource runtime_launch_source() { return {qvn_launch_count, qvn_launch_get, qvn_launch_key}; }

void apply_launch_options(const LaunchSource& source) {
  for (int option = 0; option < kLaunchOptionCount; ++option) {
    char value[kValueBuffer] = {};
    const int32_t got = source.get(launch_option_name(option), value, sizeof value);
    if (got == -1) continue;  // absent
    // Any other refusal means the value did not fit: no option word is that long.
    if (got < 0 || !match_launch_value(option, value)) {
      report_bad_launch_value(option);
      continue;
    }
    report_launch_option(option, value);
  }
  const int32_t count = source.count();
  for (int32_t i = 0; i < count; ++i) {
    char key[kKeyBuffer] = {};
    if (source.key(i, key, sizeof key) == -1) continue;
    // A key too long for the buffer comes back empty and is reported as "an option".
    if (parse_launch_option(key) < 0) report_unknown_launch_key(key);
  }
}

}  // namespace szorbix

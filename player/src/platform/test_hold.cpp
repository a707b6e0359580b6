#include "platform/test_hold.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stage_log.h"

namespace quarn::platform {

namespace {

struct HoldPoint {
  std::string name;
  bool hang = false;
};

struct HoldPlan {
  std::vector<HoldPoint> points;
  size_t next = 0;
};

HoldPlan read_hold_plan() {
  HoldPlan plan;
  const char* text = std::getenv("QUARN_TEST_HOLD");
  std::string_view rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    constexpr std::string_view kHang = ":hang";
    const bool hang = item.size() > kHang.size() && item.substr(item.size() - kHang.size()) == kHang;
    if (hang) item.remove_suffix(kHang.size());
    if (!item.empty()) plan.points.push_back({std::string(item), hang});
  }
  return plan;
}

}  // namespace

void hold_for_test(std::string_view point) {
  static HoldPlan plan = read_hold_plan();
  if (plan.next >= plan.points.size() || plan.points[plan.next].name != point) return;
  const bool hang = plan.points[plan.next++].hang;
  {
    std::lock_guard guard(stderr_lock());
    write_stderr("[quarn:hold] " + std::string(point) + "\n");
  }
  if (hang) {
    for (;;) ::pause();
  }
  ::raise(SIGSTOP);
}

}  // namespace quarn::platform

/*
 * Holds the run at points listed in QUARN_TEST_HOLD, which is parsed once, on the first check.
 * hold_for_test compares only the list's next point with the point reached and with the updates
 * that count_update_for_test has counted. So points are held in list order, and each is held at
 * most once.
 */
#include "platform/test_hold.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stage_log.h"

namespace quarn::platform {

namespace {

struct HoldPoint {
  std::string name;
  std::string said;  // as the plan wrote it
  uint64_t after_updates = 0;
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
    if (item.empty()) continue;
    // Example: "draw@240:hang" leaves name "draw", after_updates 240 and hang set, while said
    // keeps "draw@240" for the log line. A bare ":hang" is no longer than the suffix, so it stays
    // a point named ":hang".
    HoldPoint point{std::string(item), std::string(item), 0, hang};
    const size_t at = item.find('@');
    if (at != std::string_view::npos) {
      point.name = std::string(item.substr(0, at));
      // A count that does not parse as a number gives 0, so the point holds the first time it is
      // reached.
      point.after_updates = std::strtoull(std::string(item.substr(at + 1)).c_str(), nullptr, 10);
    }
    plan.points.push_back(std::move(point));
  }
  return plan;
}

HoldPlan& hold_plan() {
  static HoldPlan plan = read_hold_plan();
  return plan;
}

std::atomic<uint64_t> g_updates{0};

}  // namespace

void count_update_for_test() { g_updates.fetch_add(1, std::memory_order_relaxed); }

void hold_for_test(std::string_view point) {
  HoldPlan& plan = hold_plan();
  if (plan.next >= plan.points.size()) return;
  const HoldPoint& next = plan.points[plan.next];
  if (next.name != point || g_updates.load(std::memory_order_relaxed) < next.after_updates) return;
  ++plan.next;
  const bool hang = next.hang;
  {
    std::lock_guard guard(stderr_lock());
    write_stderr("[quarn:hold] " + next.said + "\n");
  }
  if (hang) {
    for (;;) ::pause();
  }
  ::raise(SIGSTOP);
}

}  // namespace quarn::platform

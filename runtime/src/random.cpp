// The console's pseudo-random numbers: a MINSTD generator seeded through SplitMix64, from the clock or,
// for reproducible runs, from QUARN_ENTROPY_SEED.
#include <cstdlib>
#include <ctime>

#include "qvn.h"
#include "runtime_state.h"

namespace qvn {
namespace {

constexpr int32_t kStartState = 322420463;
constexpr uint64_t kModulus = 0x7FFFFFFF;

struct RandomState {
  int32_t state = kStartState;
  uint64_t counter = 0;
  bool env_read = false;
  bool env_present = false;
  uint64_t env_seed = 0;
};
RandomState g_random;

// Only a text that is wholly a decimal unsigned 64-bit number counts: no sign, blanks or overflow.
bool parse_decimal_u64(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t digit = uint64_t(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

uint64_t clock_entropy() {
  int local = 0;
  struct timespec ts;
  uint64_t t = clock_gettime(CLOCK_REALTIME, &ts) == 0
                   ? uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)
                   : uint64_t(time(nullptr));
  return t ^ uint64_t(reinterpret_cast<uintptr_t>(&local)) ^ (uint64_t(clock()) << 32) ^ g_random.counter;
}

}  // namespace

void reset_random_state() { g_random = RandomState{}; }

}  // namespace qvn

extern "C" {

void qvn_random_seed(void) {
  using namespace qvn;
  if (!g_random.env_read) {
    g_random.env_read = true;
    g_random.env_present = parse_decimal_u64(getenv("QUARN_ENTROPY_SEED"), &g_random.env_seed);
  }
  g_random.counter += 0x9E3779B97F4A7C15u;
  uint64_t z = g_random.env_present ? g_random.counter ^ g_random.env_seed : clock_entropy();
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9u;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBu;
  z ^= z >> 31;
  uint32_t x = uint32_t(z >> 32) ^ uint32_t(z);
  uint32_t state = uint32_t(x % kModulus);
  g_random.state = state == 0 ? kStartState : int32_t(state);
}

int32_t qvn_random(void) {
  using namespace qvn;
  g_random.state = int32_t(uint64_t(g_random.state) * 48271u % kModulus);
  return g_random.state;
}

int32_t qvn_random_range(int32_t lo, int32_t hi) {
  if (hi <= lo) return lo;
  // The span of lo..hi reaches 2^32 over all of i32: taken in 64 bits it never wraps to 0.
  const uint64_t span = uint64_t(int64_t{hi} - int64_t{lo}) + 1u;
  const uint64_t r = uint64_t(qvn_random()) % span;
  return int32_t(uint32_t(lo) + uint32_t(r));
}

}  // extern "C"

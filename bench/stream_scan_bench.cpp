// fwscanf on a runtime stream beside the C library's own stream of the same file: many small scans (a
// save of 100,000 numbers read one by one; a file holding "5" scanned and rewound again and again) and one
// large one (a scan through a long word to the number after it). The measure is the process's CPU time
// (clock_gettime's CLOCK_PROCESS_CPUTIME_ID, so that any thread a scan started counts too); the small scans
// should cost no more than five times the C library's.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "qvn_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSmallScans = 100'000;
constexpr double kSmallScanLimit = 5.0;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU time of `work` on each stream of the file: the runtime's (opened by its sandbox name) and the C
// library's (opened by its path); the sums of what each read must agree.
struct Timing {
  double runtime = 0;
  double library = 0;
};

Timing time_both(const qvn_test::ConsoleHarness& h, const char* name, const std::function<long(FILE*)>& work) {
  Timing t;
  long sums[2] = {};
  for (int side = 0; side < 2; ++side) {
    FILE* stream = side == 0 ? qvn_file_open(name, "rb") : fopen((fs::path(h.sandbox()) / name).c_str(), "r");
    if (stream == nullptr) {
      fprintf(stderr, "cannot open %s\n", name);
      exit(1);
    }
    const double start = cpu_seconds();
    sums[side] = work(stream);
    (side == 0 ? t.runtime : t.library) = cpu_seconds() - start;
    fclose(stream);
  }
  if (sums[0] != sums[1]) {
    fprintf(stderr, "%s: the runtime stream read %ld, the C library's %ld\n", name, sums[0], sums[1]);
    exit(1);
  }
  return t;
}

void report(const char* what, int scans, const Timing& t, double limit) {
  const double ratio = t.runtime / t.library;
  printf("%-44s runtime %8.4f s (%7.3f us a scan)  C library %8.4f s (%7.3f us a scan)  %5.2fx", what, t.runtime,
         t.runtime / scans * 1e6, t.library, t.library / scans * 1e6, ratio);
  if (limit > 0) printf("  (limit %.0fx: %s)", limit, ratio <= limit ? "within" : "OVER");
  printf("\n");
}

}  // namespace

int main() {
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
    fprintf(stderr, "no C.UTF-8 locale\n");
    return 1;
  }
  qvn_test::ConsoleHarness h;
  const fs::path root(h.sandbox());
  {
    std::ofstream save(root / "save", std::ios::binary);
    for (int i = 0; i < kSmallScans; ++i) save << (i * 7919 % 1'000'000) << (i % 10 == 9 ? "\n" : " ");
    std::ofstream(root / "five", std::ios::binary) << "5";
    std::ofstream(root / "long", std::ios::binary) << std::string(32 << 20, 'z') << " 77";
  }
  const Timing save = time_both(h, "save", [](FILE* f) {
    long sum = 0;
    for (int i = 0, n = 0; i < kSmallScans && fwscanf(f, L"%d", &n) == 1; ++i) sum += n;
    return sum;
  });
  report("100,000 numbers of a save, one scan each", kSmallScans, save, kSmallScanLimit);
  const Timing five = time_both(h, "five", [](FILE* f) {
    long sum = 0;
    for (int i = 0, n = 0; i < kSmallScans; ++i) {
      rewind(f);
      if (fwscanf(f, L"%d", &n) == 1) sum += n;
    }
    return sum;
  });
  report("\"5\" scanned and rewound, 100,000 times", kSmallScans, five, kSmallScanLimit);
  const Timing large = time_both(h, "long", [](FILE* f) {
    int n = 0;
    return fwscanf(f, L"%*ls %d", &n) == 1 ? long(n) : -1L;
  });
  report("one scan through a 32 MiB word", 1, large, 0);
  return save.runtime <= kSmallScanLimit * save.library && five.runtime <= kSmallScanLimit * five.library ? 0 : 2;
}

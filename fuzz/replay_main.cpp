// Runs a fuzz target over its seed folder without libFuzzer, so the test build replays every target's
// seeds: each file, in name order, as one input in a buffer of exactly its size (so a read past the end
// is an overflow the sanitizers see), then the empty input. A missing or empty folder fails: every
// target keeps seeds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void run_one(const std::vector<char>& bytes) {
  auto copy = std::make_unique<uint8_t[]>(std::max<size_t>(bytes.size(), 1));
  std::copy(bytes.begin(), bytes.end(), copy.get());
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SEED_FOLDER\n", argv[0]);
    return 2;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) seeds.push_back(entry.path());
  }
  if (error || seeds.empty()) {
    fprintf(stderr, "no seeds in %s%s%s\n", folder.c_str(), error ? ": " : "", error ? error.message().c_str() : "");
    return 1;
  }
  std::sort(seeds.begin(), seeds.end());
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && in.fail()) {
      fprintf(stderr, "cannot read %s\n", seed.c_str());
      return 1;
    }
    printf("%s (%zu bytes)\n", seed.filename().c_str(), bytes.size());
    fflush(stdout);
    run_one(bytes);
  }
  run_one({});
  printf("%zu seeds and the empty input replayed\n", seeds.size());
  return 0;
}

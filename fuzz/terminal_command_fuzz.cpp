// The developer terminal's command line on any text: each input line runs as if typed (but quit, which
// ends the process), against a real sandbox, and the terminal is drawn after it. The sandbox is erased
// and the terminal started afresh for every input.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "qvn_harness.h"

namespace {

bool is_quit(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
  return line.compare(i, 4, "quit") == 0 &&
         (i + 4 == line.size() || isspace(static_cast<unsigned char>(line[i + 4])));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvn_test::ConsoleHarness harness(true, qvn_test::SandboxPlace::kMemory);
  qvn_file_format();
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  qvn_terminal_init(nullptr);
  qvn_terminal_open();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int lines = 0; start <= input.size() && lines < 64; ++lines) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    line = line.substr(0, line.find('\0'));
    start = end + 1;
    if (is_quit(line)) continue;
    qvn_terminal_exec(line.c_str());
    qvn_terminal_update(1.0f / 120.0f);
    qvn_terminal_draw();
  }
  qvn_terminal_close();
  return 0;
}

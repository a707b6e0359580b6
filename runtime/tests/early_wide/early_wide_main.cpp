// A program linking the runtime that writes wide text before the runtime's initialisers ran: from a C
// constructor (early_wide.c) and from a C++ global writing to std::wcerr, both placed first. It then
// shows that the runtime's wide-character calls are its: they refuse a runtime stream. Its standard error
// is what the test reads.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>

#include <unistd.h>

#include "qvn.h"

namespace {

struct EarlyWideWriter {
  EarlyWideWriter() {
    const std::ios_base::Init streams;  // this runs before the iostreams are otherwise set up
    std::wcerr << L"C++ global: wcerr " << 2 << std::endl;
  }
};
__attribute__((init_priority(101))) EarlyWideWriter early_wide_writer;

}  // namespace

int main() {
  char root[] = "/tmp/qvn_early_wide_XXXXXX";
  if (mkdtemp(root) == nullptr) return 2;
  qvn_host_set_paths(root, nullptr);
  FILE* f = qvn_file_open("wide.txt", "wb");
  if (f == nullptr) return 3;
  errno = 0;
  const bool refused = fputws(L"lost", f) < 0 && errno == EOPNOTSUPP;
  const bool closed = qvn_file_close_checked(f);
  qvn_file_remove("wide.txt");
  rmdir(root);
  fwprintf(stderr, L"main: %ls\n", refused && !closed ? L"a runtime stream refused wide text" : L"not refused");
  return 0;
}

/* A C constructor that writes wide text to standard error before any initialiser of the runtime ran. */
#include <stdio.h>
#include <wchar.h>

__attribute__((constructor(101))) static void write_wide_text_first(void) {
  fputws(L"C constructor: fputws\n", stderr);
  fwprintf(stderr, L"C constructor: fwprintf %d\n", 1);
}

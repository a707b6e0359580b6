/* A cartridge linked static: wide text on a plain file, beside the runtime's files. Linked by
 * static_link.cmake, which expects either the link to fail, saying the runtime needs dynamic linking, or
 * this program to write its text whole. */
#include <stdio.h>
#include <wchar.h>

#include "qvn.h"

void serve_host_mailboxes(void) {}

int main(int argc, char** argv) {
  FILE* plain;
  int ok;
  if (argc != 2) return 2;
  qvn_file_close(qvn_file_open("save.dat", "rb")); /* the runtime's streams are in the program */
  plain = fopen(argv[1], "w");
  if (plain == NULL) return 3;
  ok = fputws(L"wide text\n", plain) >= 0 && fwprintf(plain, L"%d\n", 42) == 3;
  return fclose(plain) == 0 && ok ? 0 : 1;
}

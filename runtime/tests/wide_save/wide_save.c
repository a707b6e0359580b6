/* A cartridge that keeps its best score in a save written with the runtime and reads it back with fwscanf,
 * built as gnu89 C with the GNU extensions and as C++98 (wide_save.cpp), whose fwscanf is the C library's
 * plain name. Exits 0 when it reads back what it wrote and then reads on from there with byte calls. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <wchar.h>

#include "qvn.h"

void serve_host_mailboxes(void) {}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  char root[512];
  char path[600];
  FILE* save;
  int score = 0;
  wchar_t name[16];
  int ok;
  /* The name is written in UTF-8 and read back as wide characters. */
  if (setlocale(LC_CTYPE, "C.UTF-8") == NULL) return 2;
  snprintf(root, sizeof root, "%s/qvn-wide-save-XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  if (mkdtemp(root) == NULL) return 3;
  snprintf(path, sizeof path, "%s/best.txt", root);
  qvn_host_set_paths(root, ".");

  save = qvn_file_open("best.txt", "w");
  ok = save != NULL && fprintf(save, "best 48213 by Zo\xc3\xab\nlevel 7\n") > 0 && qvn_file_close_checked(save);
  save = ok ? qvn_file_open("best.txt", "r") : NULL;
  ok = save != NULL && fwscanf(save, L"best %d by %15ls", &score, name) == 2;
  if (!ok || score != 48213 || wcscmp(name, L"Zo\x00eb") != 0) fprintf(stderr, "wide save: read %d\n", score);
  ok = ok && score == 48213 && wcscmp(name, L"Zo\x00eb") == 0 && fgetc(save) == '\n' && fgetc(save) == 'l';
  ok = save != NULL && qvn_file_close_checked(save) && ok;
  remove(path);
  rmdir(root);
  return ok ? 0 : 1;
}

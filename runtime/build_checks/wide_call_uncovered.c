/* A wide-character call the runtime does not stand in for: the build check must refuse it (a test). */
#include <stdio.h>
#include <wchar.h>

int qvn_probe_uncovered(FILE* stream) { return fwide(stream, 1); }

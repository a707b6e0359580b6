/* A call of every wide-character stream call the runtime stands in for, compiled with the flags the
 * cartridges get, in each language mode and fortify level the build lists (runtime/CMakeLists.txt): as C
 * here, as C with the GNU extensions (wide_call_probe_gnu.c) and as C++ (wide_call_probe.cpp). The build
 * then reads which names the C library's headers sent them to (plain, C99 or C23 scanf names, fortified
 * names) and fails when the runtime does not define one of them (check_wide_calls.cmake). */
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

int qvn_probe_scan(FILE* stream, const wchar_t* format, va_list list) {
  int n = 0;
  return fwscanf(stream, L"%d", &n) + vfwscanf(stream, format, list);
}

int qvn_probe_print(FILE* stream, const wchar_t* format, va_list list) {
  return fwprintf(stream, L"%d", 1) + vfwprintf(stream, format, list);
}

/* The same on the standard streams. */
int qvn_probe_standard(const wchar_t* format, va_list list, wchar_t c) {
  int n = 0;
  return wscanf(L"%d", &n) + vwscanf(format, list) + wprintf(L"%d", 1) + vwprintf(format, list) +
         (int)(getwchar() + putwchar(c));
}

/* A buffer whose size the compiler knows and a count it does not: the fortified form checks one with the other. */
int qvn_probe_lines(FILE* stream, int n) {
  wchar_t line[16];
  return (fgetws(line, n, stream) != NULL) + fputws(line, stream);
}

int qvn_probe_characters(FILE* stream, wchar_t c) {
  return (int)(fgetwc(stream) + getwc(stream) + fputwc(c, stream) + putwc(c, stream) + ungetwc((wint_t)c, stream));
}

#ifdef _GNU_SOURCE
int qvn_probe_unlocked(FILE* stream, int n, wchar_t c) {
  wchar_t line[16];
  return (fgetws_unlocked(line, n, stream) != NULL) + fputws_unlocked(line, stream) +
         (int)(fgetwc_unlocked(stream) + getwc_unlocked(stream) + fputwc_unlocked(c, stream) +
               putwc_unlocked(c, stream) + getwchar_unlocked() + putwchar_unlocked(c));
}
#endif

#ifdef __cplusplus
}
#endif

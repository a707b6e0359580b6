/* The calls of the table, compiled as C, as gnu89 with the GNU extensions, as C++98 and C++20 (through
 * wide_routes.cpp), each plain and fortified; QVN_WIDE_ROUTE_MODE names the mode. */
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include "wide_routes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A count the compiler cannot see, so fortified builds check it against the buffer at run time. */
static volatile int line_size = 4;

/* Reaches the v-forms of printing through a va_list: a given stream goes to vfwprintf, a null one
   to vwprintf on stdout, so one helper serves both the 'f' and 'o' routes. */
static int print_list(FILE* stream, const wchar_t* format, ...) {
  va_list list;
  int n;
  va_start(list, format);
  n = stream != NULL ? vfwprintf(stream, format, list) : vwprintf(format, list);
  va_end(list);
  return n;
}

/* The scanning counterpart of print_list: a null stream makes it read stdin through vwscanf. */
static int scan_list(FILE* stream, const wchar_t* format, ...) {
  va_list list;
  int n;
  va_start(list, format);
  n = stream != NULL ? vfwscanf(stream, format, list) : vwscanf(format, list);
  va_end(list);
  return n;
}

/* The calls on the given stream. */
static int call_fwprintf(FILE* f) { return fwprintf(f, L"%d-%ls", 42, L"wide") == 7; }
/* "<%d>" with 7 prints "<7>", which is three wide characters. */
static int call_vfwprintf(FILE* f) { return print_list(f, L"<%d>", 7) == 3; }
static int call_fputws(FILE* f) { return fputws(L"text", f) >= 0; }
static int call_fputwc_putwc(FILE* f) { return fputwc(L'a', f) == L'a' && putwc(L'b', f) == L'b'; }
/* The first read takes '0' from the input; the pushed-back 'q' must be the next character getwc
   returns. */
static int call_fgetwc_ungetwc(FILE* f) { return fgetwc(f) == L'0' && ungetwc(L'q', f) == L'q' && getwc(f) == L'q'; }
/* line_size is 4, so fgetws reads at most 3 characters plus the terminator: "012" from the input
   "0123456789", well within the 8-wide buffer. */
static int call_fgetws(FILE* f) {
  wchar_t line[8];
  return fgetws(line, line_size, f) != NULL && wcscmp(line, L"012") == 0;
}
static int call_fwscanf(FILE* f) {
  int n = 0;
  /* "%3d" takes "012", which is 12, and leaves '3' as the next byte, the route's next field. */
  return fwscanf(f, L"%3d", &n) == 1 && n == 12;
}
static int call_vfwscanf(FILE* f) {
  int n = 0;
  /* "%4d" takes "0123", which is 123, and leaves '4' unread. */
  return scan_list(f, L"%4d", &n) == 1 && n == 123;
}

/* The same on a standard stream: the caller makes the stream stdout or stdin for the call. */
static int call_wprintf(FILE* f) {
  (void)f;
  return wprintf(L"%d-%ls", 42, L"wide") == 7;
}
static int call_vwprintf(FILE* f) {
  (void)f;
  return print_list(NULL, L"<%d>", 7) == 3;
}
static int call_putwchar(FILE* f) {
  (void)f;
  return putwchar(L'z') == L'z';
}
static int call_getwchar(FILE* f) {
  (void)f;
  return getwchar() == L'0';
}
static int call_wscanf(FILE* f) {
  int n = 0;
  (void)f;
  /* "%2d" reads "01" from stdin, which is 1, and leaves '2' next. */
  return wscanf(L"%2d", &n) == 1 && n == 1;
}
static int call_vwscanf(FILE* f) {
  int n = 0;
  (void)f;
  /* "%5d" reads "01234", which is 1234, and leaves '5' next. */
  return scan_list(NULL, L"%5d", &n) == 1 && n == 1234;
}

#ifdef _GNU_SOURCE
/* The unlocked forms, which the GNU extensions (and C++) declare. */
static int call_fputws_unlocked(FILE* f) { return fputws_unlocked(L"text", f) >= 0; }
static int call_fputwc_putwc_unlocked(FILE* f) {
  return fputwc_unlocked(L'a', f) == L'a' && putwc_unlocked(L'b', f) == L'b';
}
/* There is no unget here, so the two reads see '0' and then '1' in turn. */
static int call_fgetwc_getwc_unlocked(FILE* f) { return fgetwc_unlocked(f) == L'0' && getwc_unlocked(f) == L'1'; }
static int call_fgetws_unlocked(FILE* f) {
  wchar_t line[8];
  return fgetws_unlocked(line, line_size, f) != NULL && wcscmp(line, L"012") == 0;
}
static int call_putwchar_unlocked(FILE* f) {
  (void)f;
  return putwchar_unlocked(L'z') == L'z';
}
static int call_getwchar_unlocked(FILE* f) {
  (void)f;
  return getwchar_unlocked() == L'0';
}
#endif

/* There are 14 entries, or 20 with _GNU_SOURCE. The `written` field is set only for writing calls.
   The `next` field is nonzero only for the four scanf entries, and each holds the first byte left
   after the widths traced above. */
static const QvnWideRoute routes[] = {
    {"fwprintf", 'f', call_fwprintf, "42-wide", 0},
    {"vfwprintf", 'f', call_vfwprintf, "<7>", 0},
    {"fputws", 'f', call_fputws, "text", 0},
    {"fputwc and putwc", 'f', call_fputwc_putwc, "ab", 0},
    {"fgetwc, ungetwc and getwc", 'f', call_fgetwc_ungetwc, NULL, 0},
    {"fgetws", 'f', call_fgetws, NULL, 0},
    {"fwscanf", 'f', call_fwscanf, NULL, '3'},
    {"vfwscanf", 'f', call_vfwscanf, NULL, '4'},
    {"wprintf", 'o', call_wprintf, "42-wide", 0},
    {"vwprintf", 'o', call_vwprintf, "<7>", 0},
    {"putwchar", 'o', call_putwchar, "z", 0},
    {"getwchar", 'i', call_getwchar, NULL, 0},
    {"wscanf", 'i', call_wscanf, NULL, '2'},
    {"vwscanf", 'i', call_vwscanf, NULL, '5'},
#ifdef _GNU_SOURCE
    {"fputws_unlocked", 'f', call_fputws_unlocked, "text", 0},
    {"fputwc_unlocked and putwc_unlocked", 'f', call_fputwc_putwc_unlocked, "ab", 0},
    {"fgetwc_unlocked and getwc_unlocked", 'f', call_fgetwc_getwc_unlocked, NULL, 0},
    {"fgetws_unlocked", 'f', call_fgetws_unlocked, NULL, 0},
    {"putwchar_unlocked", 'o', call_putwchar_unlocked, "z", 0},
    {"getwchar_unlocked", 'i', call_getwchar_unlocked, NULL, 0},
#endif
};

/* The two levels make QVN_WIDE_ROUTE_MODE expand before ## pastes it; pasting directly would join
   the macro's name itself. */
#define QVN_JOIN(a, b) a##b
#define QVN_TABLE(mode) QVN_JOIN(qvn_wide_routes_, mode)

/* With QVN_WIDE_ROUTE_MODE set to cpp20 this defines qvn_wide_routes_cpp20, one of the names the
   header declares. The entry count is written through count. */
const QvnWideRoute* QVN_TABLE(QVN_WIDE_ROUTE_MODE)(size_t* count) {
  *count = sizeof routes / sizeof routes[0];
  return routes;
}

#ifdef __cplusplus
}
#endif

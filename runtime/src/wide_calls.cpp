// The C library's wide-character stream calls, as the program sees them. The runtime's streams are the C
// library's own cookie streams, on which it takes no wide characters and fails these calls without a
// trace: a save written with fwprintf would commit an empty file. Each call here refuses a stream of the
// runtime's, marking it so that its close reports the failure and keeps the old file, and passes every
// other stream on to the C library's own call of that name. The build checks that every name the C
// library's headers send these calls to is here (wide_call_probe.c, check_wide_calls.cmake).
// These are the C library's own names defined anew: its fortified headers' inline forms of them must not
// be in the way, whatever the program's flags.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "runtime_state.h"

extern "C" {
// The names the headers give these calls: fwscanf and vfwscanf by their C99 names, or from glibc 2.38 on
// by their C23 ones; the others by these in fortified builds.
int __isoc99_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc99_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __isoc23_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc23_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...);
int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args);
wchar_t* __fgetws_chk(wchar_t* out, size_t size, int n, FILE* stream);
wchar_t* __fgetws_unlocked_chk(wchar_t* out, size_t size, int n, FILE* stream);
}

namespace {

// The C library's own call of a name: the next definition after this program's.
template <typename Call>
Call library_call(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// One call: `failed` on a runtime stream (or where the library's call cannot be found), else the library's.
#define QVN_WIDE_CALL(result, name, failed, params, stream, args)                            \
  result name params {                                                                      \
    if (qvn::refuse_wide_call(stream)) return failed;                                       \
    static const auto library = library_call<decltype(&name)>(#name);                       \
    return library != nullptr ? library args : failed;                                      \
  }

// A call with a variable argument list, passed to its va_list form.
#define QVN_WIDE_VARIADIC(name, list_form, params, args)                                    \
  int name params {                                                                         \
    va_list list;                                                                           \
    va_start(list, format);                                                                 \
    const int result = list_form args;                                                      \
    va_end(list);                                                                           \
    return result;                                                                          \
  }

extern "C" {

QVN_WIDE_CALL(wint_t, fgetwc, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, getwc, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, fgetwc_unlocked, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, getwc_unlocked, WEOF, (FILE * stream), stream, (stream))
QVN_WIDE_CALL(wint_t, fputwc, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, putwc, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, fputwc_unlocked, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, putwc_unlocked, WEOF, (wchar_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wint_t, ungetwc, WEOF, (wint_t c, FILE* stream), stream, (c, stream))
QVN_WIDE_CALL(wchar_t*, fgetws, nullptr, (wchar_t* out, int n, FILE* stream), stream, (out, n, stream))
QVN_WIDE_CALL(wchar_t*, fgetws_unlocked, nullptr, (wchar_t* out, int n, FILE* stream), stream, (out, n, stream))
QVN_WIDE_CALL(wchar_t*, __fgetws_chk, nullptr, (wchar_t* out, size_t size, int n, FILE* stream), stream,
              (out, size, n, stream))
QVN_WIDE_CALL(wchar_t*, __fgetws_unlocked_chk, nullptr, (wchar_t* out, size_t size, int n, FILE* stream), stream,
              (out, size, n, stream))
QVN_WIDE_CALL(int, fputws, -1, (const wchar_t* text, FILE* stream), stream, (text, stream))
QVN_WIDE_CALL(int, fputws_unlocked, -1, (const wchar_t* text, FILE* stream), stream, (text, stream))
QVN_WIDE_CALL(int, vfwprintf, -1, (FILE * stream, const wchar_t* format, va_list list), stream,
              (stream, format, list))
QVN_WIDE_CALL(int, __vfwprintf_chk, -1, (FILE * stream, int flag, const wchar_t* format, va_list list), stream,
              (stream, flag, format, list))
QVN_WIDE_CALL(int, __isoc99_vfwscanf, EOF, (FILE * stream, const wchar_t* format, va_list list), stream,
              (stream, format, list))
QVN_WIDE_CALL(int, __isoc23_vfwscanf, EOF, (FILE * stream, const wchar_t* format, va_list list), stream,
              (stream, format, list))

QVN_WIDE_VARIADIC(fwprintf, vfwprintf, (FILE * stream, const wchar_t* format, ...), (stream, format, list))
QVN_WIDE_VARIADIC(__fwprintf_chk, __vfwprintf_chk, (FILE * stream, int flag, const wchar_t* format, ...),
                  (stream, flag, format, list))
QVN_WIDE_VARIADIC(__isoc99_fwscanf, __isoc99_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))
QVN_WIDE_VARIADIC(__isoc23_fwscanf, __isoc23_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))

}  // extern "C"

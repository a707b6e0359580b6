// The C library's wide-character stream calls, as the program sees them. The runtime's streams are the C
// library's own cookie streams, on which it takes no wide characters and fails these calls without a
// trace: a save written with fwprintf would commit an empty file. Each call here refuses a stream of the
// runtime's, marking it so that its close reports the failure and keeps the old file, and passes every
// other stream on to the C library's own call of that name. The scanf calls alone read a runtime stream,
// through a stream of the C library's own that the stream keeps for them (stream_scan.cpp). The forms
// on the standard streams (wprintf, putwchar, getwchar, wscanf, ...) are their stream forms on stdout or
// stdin as they stand at the call: inside the C library they reach its own stream calls, never these. The
// build checks that every name the C library's headers send these calls to, in every language mode and
// fortify level, and every such name the C library exports, is here (wide_call_probe.c,
// check_wide_calls.cmake).
// These are the C library's own names defined anew: its fortified headers' inline forms of them must not
// be in the way, whatever the program's flags.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "runtime_state.h"

extern "C" {
// The names the headers give these calls: the scanf calls by their plain names (C before C99, C++ before
// C++11, and the GNU extensions), their C99 names, or from glibc 2.38 on their C23 ones; the others by the
// fortified names in fortified builds.
int __isoc99_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc99_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __isoc99_wscanf(const wchar_t* format, ...);
int __isoc99_vwscanf(const wchar_t* format, va_list args);
int __isoc23_fwscanf(FILE* stream, const wchar_t* format, ...);
int __isoc23_vfwscanf(FILE* stream, const wchar_t* format, va_list args);
int __isoc23_wscanf(const wchar_t* format, ...);
int __isoc23_vwscanf(const wchar_t* format, va_list args);
int __fwprintf_chk(FILE* stream, int flag, const wchar_t* format, ...);
int __vfwprintf_chk(FILE* stream, int flag, const wchar_t* format, va_list args);
int __wprintf_chk(int flag, const wchar_t* format, ...);
int __vwprintf_chk(int flag, const wchar_t* format, va_list args);
wchar_t* __fgetws_chk(wchar_t* out, size_t size, int n, FILE* stream);
wchar_t* __fgetws_unlocked_chk(wchar_t* out, size_t size, int n, FILE* stream);
// The plain scanf names, which the headers send to the C99 ones in this file's language mode.
int plain_fwscanf(FILE* stream, const wchar_t* format, ...) __asm__("fwscanf");
int plain_vfwscanf(FILE* stream, const wchar_t* format, va_list args) __asm__("vfwscanf");
int plain_wscanf(const wchar_t* format, ...) __asm__("wscanf");
int plain_vwscanf(const wchar_t* format, va_list args) __asm__("vwscanf");
}  // extern "C"

// The C library's own definition of a name is the next one after this program's, and only the dynamic
// loader can name it: in a program linked static every wide call would fail, on every stream. A word of
// this file holds the address of the loader's own function, which a static link does not have, so such a
// link fails instead, naming the word's section: "(.data.rel.ro.qvn_runtime_needs_dynamic_linking+0x0):
// undefined reference to `__tls_get_addr'". The section is kept whatever the linker drops. A linker that
// lets the reference through (gold, which leaves that one name undefined in a static program) leaves the
// word null: the program then stops at its first wide call or file open, saying why.
__asm__(".pushsection .data.rel.ro.qvn_runtime_needs_dynamic_linking,\"awR\",@progbits\n"
        ".balign 8\n"
        ".globl qvn_dynamic_loader_word\n"
        ".hidden qvn_dynamic_loader_word\n"
        "qvn_dynamic_loader_word:\n"
        ".dc.a __tls_get_addr\n"
        ".popsection");
extern "C" __attribute__((visibility("hidden"))) const void* const qvn_dynamic_loader_word;

namespace {

constexpr char kLinkedStatic[] =
    "qvn runtime: this program is linked static, but the runtime's files and wide-character calls need the "
    "dynamic loader (qvn_runtime_needs_dynamic_linking): link it without -static\n";

// The exit status of a program that was linked static, as the shell gives a command it cannot run.
constexpr int kLinkedStaticStatus = 127;

}  // namespace

extern "C" void* qvn_runtime_needs_dynamic_linking(const char* name) {
  if (qvn_dynamic_loader_word == nullptr) {
    ssize_t written = write(STDERR_FILENO, kLinkedStatic, sizeof kLinkedStatic - 1);
    (void)written;
    _exit(kLinkedStaticStatus);
  }
  return name != nullptr ? dlsym(RTLD_NEXT, name) : nullptr;
}

// One call: `failed` on a runtime stream (or where the library's call cannot be found), else the library's
// call of the name `symbol`.
#define QVN_WIDE_CALL_NAMED(result, name, symbol, failed, params, stream, args)              \
  result name params {                                                                      \
    if (qvn::refuse_wide_call(stream)) return failed;                                       \
    static const auto library = qvn::library_call<decltype(&name)>(symbol);                      \
    return library != nullptr ? library args : failed;                                      \
  }
#define QVN_WIDE_CALL(result, name, failed, params, stream, args) \
  QVN_WIDE_CALL_NAMED(result, name, #name, failed, params, stream, args)

// A scanf call, which reads a runtime stream through a stream of the C library's own. The C99 and C23 names
// differ from the plain one in what %a reads: the scan there is the library's call of the same name.
#define QVN_WIDE_SCAN(name, symbol)                                                         \
  int name(FILE* stream, const wchar_t* format, va_list list) {                             \
    static const auto library = qvn::library_call<qvn::Scan>(symbol);                            \
    if (library == nullptr) {                                                               \
      qvn::refuse_wide_call(stream);                                                        \
      return EOF;                                                                           \
    }                                                                                       \
    if (qvn::runtime_stream(stream)) return qvn::scan_runtime_stream(stream, library, format, list); \
    return library(stream, format, list);                                                   \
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

// A call on a standard stream: its stream form on that stream.
#define QVN_WIDE_STANDARD(result, name, params, stream_form) \
  result name params { return stream_form; }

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
QVN_WIDE_SCAN(plain_vfwscanf, "vfwscanf")
QVN_WIDE_SCAN(__isoc99_vfwscanf, "__isoc99_vfwscanf")
QVN_WIDE_SCAN(__isoc23_vfwscanf, "__isoc23_vfwscanf")

QVN_WIDE_VARIADIC(fwprintf, vfwprintf, (FILE * stream, const wchar_t* format, ...), (stream, format, list))
QVN_WIDE_VARIADIC(__fwprintf_chk, __vfwprintf_chk, (FILE * stream, int flag, const wchar_t* format, ...),
                  (stream, flag, format, list))
QVN_WIDE_VARIADIC(plain_fwscanf, plain_vfwscanf, (FILE * stream, const wchar_t* format, ...), (stream, format, list))
QVN_WIDE_VARIADIC(__isoc99_fwscanf, __isoc99_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))
QVN_WIDE_VARIADIC(__isoc23_fwscanf, __isoc23_vfwscanf, (FILE * stream, const wchar_t* format, ...),
                  (stream, format, list))

QVN_WIDE_STANDARD(wint_t, getwchar, (void), fgetwc(stdin))
QVN_WIDE_STANDARD(wint_t, getwchar_unlocked, (void), fgetwc_unlocked(stdin))
QVN_WIDE_STANDARD(wint_t, putwchar, (wchar_t c), fputwc(c, stdout))
QVN_WIDE_STANDARD(wint_t, putwchar_unlocked, (wchar_t c), fputwc_unlocked(c, stdout))
QVN_WIDE_STANDARD(int, vwprintf, (const wchar_t* format, va_list list), vfwprintf(stdout, format, list))
QVN_WIDE_STANDARD(int, __vwprintf_chk, (int flag, const wchar_t* format, va_list list),
                  __vfwprintf_chk(stdout, flag, format, list))
QVN_WIDE_STANDARD(int, plain_vwscanf, (const wchar_t* format, va_list list), plain_vfwscanf(stdin, format, list))
QVN_WIDE_STANDARD(int, __isoc99_vwscanf, (const wchar_t* format, va_list list),
                  __isoc99_vfwscanf(stdin, format, list))
QVN_WIDE_STANDARD(int, __isoc23_vwscanf, (const wchar_t* format, va_list list),
                  __isoc23_vfwscanf(stdin, format, list))

QVN_WIDE_VARIADIC(wprintf, vfwprintf, (const wchar_t* format, ...), (stdout, format, list))
QVN_WIDE_VARIADIC(__wprintf_chk, __vfwprintf_chk, (int flag, const wchar_t* format, ...), (stdout, flag, format, list))
QVN_WIDE_VARIADIC(plain_wscanf, plain_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))
QVN_WIDE_VARIADIC(__isoc99_wscanf, __isoc99_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))
QVN_WIDE_VARIADIC(__isoc23_wscanf, __isoc23_vfwscanf, (const wchar_t* format, ...), (stdin, format, list))

}  // extern "C"

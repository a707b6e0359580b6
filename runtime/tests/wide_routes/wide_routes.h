/* Every wide-character call a program can make on a stream, compiled once for each language mode the
 * build lists (runtime/CMakeLists.txt): the C library's headers send the same call to other names in each. */
#ifndef QVN_WIDE_ROUTES_H
#define QVN_WIDE_ROUTES_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The file a reading call reads. */
#define QVN_WIDE_ROUTE_INPUT "0123456789"

typedef struct QvnWideRoute {
  const char* name;
  /* How the call reaches the stream: 'f' given it, 'o' as the program's stdout, 'i' as its stdin (which
   * the caller makes it for the call). */
  char reaches;
  /* Makes the call on the stream; 1 when it did what it was asked. */
  int (*call)(FILE* stream);
  /* What a writing call leaves in a file opened "w"; null for a reading call, on a file holding the input. */
  const char* written;
  /* For the scanf calls, which read a runtime stream as the C library's own: the byte a read gets after
   * the call. 0 for the calls refused on a runtime stream. */
  char next;
} QvnWideRoute;

/* The language modes: each object's table is named qvn_wide_routes_<mode>. */
#define QVN_WIDE_ROUTE_MODES(X) \
  X(c11) X(c11_fortified) X(gnu89) X(gnu89_fortified) X(cpp98) X(cpp98_fortified) X(cpp20) X(cpp20_fortified)

#define QVN_WIDE_ROUTE_TABLE(mode) const QvnWideRoute* qvn_wide_routes_##mode(size_t* count);
QVN_WIDE_ROUTE_MODES(QVN_WIDE_ROUTE_TABLE)
#undef QVN_WIDE_ROUTE_TABLE

#ifdef __cplusplus
}
#endif

#endif

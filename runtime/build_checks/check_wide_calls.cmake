# Fails when a probe object calls a C library name that the runtime does not define (the C library's
# headers sent one of the wide-character calls the runtime stands in for to a name it does not know), or
# when the C library exports a wide-character stream call the runtime does not define: wide calls on its
# streams would fail silently again.
# -DNM=<nm> -DLIBC=<libc.so.6> -DRUNTIME=<the runtime's archive> -DPROBES=<object>,<object>... [-DSTAMP=<file>]
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" probes "${PROBES}")

function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F ]* ([A-Za-z]) ([^ @]+)")
      list(APPEND names "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

symbols(library --dynamic --defined-only ${LIBC})
symbols(runtime --defined-only ${RUNTIME})
set(uncovered)
# Every wide-character stream call the C library exports, whether a probe reached it or not: the plain,
# the standard-stream, the unlocked, the C99 and C23 scanf and the fortified names.
foreach(name IN LISTS library)
  if(name MATCHES "^(__isoc(99|23)_)?v?f?w(printf|scanf)$|^__v?f?wprintf_chk$|^(__)?(f?get|f?put|unget)w(c|s|char)(_unlocked)?(_chk)?$"
     AND NOT name IN_LIST runtime)
    list(APPEND uncovered "${name}")
  endif()
endforeach()
foreach(probe IN LISTS probes)
  symbols(called --undefined-only ${probe})
  foreach(name IN LISTS called)
    # Only the C library's names count; the stack protector's is none of the probe's calls.
    if(name IN_LIST library AND NOT name STREQUAL "__stack_chk_fail" AND NOT name IN_LIST runtime)
      list(APPEND uncovered "${name}")
    endif()
  endforeach()
endforeach()
if(uncovered)
  list(REMOVE_DUPLICATES uncovered)
  list(JOIN uncovered ", " names)
  message(FATAL_ERROR "The C library sends wide-character stream calls to ${names}, which the runtime does not "
                      "define: its streams would fail them silently. Define them in runtime/src/wide_calls.cpp.")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()

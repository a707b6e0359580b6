# Links static_wide.c static with the runtime. Passes when the link fails saying the runtime needs dynamic
# linking, or when it links and the program writes its wide text whole; fails on any other outcome (a
# program that links and loses its text). Says "SKIPPED" where the system has no static C or C++ library.
# -DCXX=<compiler> -DSOURCE=<static_wide.c> -DINCLUDE=<qvn.h's folder> -DRUNTIME=<archive> -DWORK=<folder>
cmake_minimum_required(VERSION 3.20)
# The runtime is C++: the link needs the static C++ library too.
foreach(library libc.a libstdc++.a)
  execute_process(COMMAND ${CXX} -print-file-name=${library} OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message("SKIPPED: this system has no ${library} to link static with")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CXX} -x c -std=c11 -c ${SOURCE} -I${INCLUDE} -o ${WORK}/static_wide.o
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  message(FATAL_ERROR "compiling ${SOURCE} failed:\n${out}")
endif()
execute_process(COMMAND ${CXX} -static -pthread ${WORK}/static_wide.o ${RUNTIME} -o ${WORK}/static_wide
  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(failed)
  if(out MATCHES "qvn_runtime_needs_dynamic_linking[^\n]*undefined reference")
    message("The static link failed, saying why: qvn_runtime_needs_dynamic_linking")
    return()
  endif()
  message(FATAL_ERROR "The static link failed without saying that the runtime needs dynamic linking:\n${out}")
endif()
execute_process(COMMAND ${WORK}/static_wide ${WORK}/wide.txt RESULT_VARIABLE status)
file(READ ${WORK}/wide.txt text)
if(NOT status EQUAL 0 OR NOT text STREQUAL "wide text\n42\n")
  message(FATAL_ERROR "The program linked static and lost its wide text (exit ${status}, file \"${text}\")")
endif()

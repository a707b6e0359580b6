# Writes OUTPUT, a source file defining the build id of the ELF file MODULE as text, read with READELF.
execute_process(COMMAND ${READELF} -n ${MODULE} OUTPUT_VARIABLE notes RESULT_VARIABLE failed)
if(failed OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
  message(FATAL_ERROR "${MODULE} has no build id")
endif()
file(WRITE ${OUTPUT} "// Generated from the player module of this build.\n"
  "extern const char* const kPlayerModuleBuildId;\n"
  "const char* const kPlayerModuleBuildId = \"${CMAKE_MATCH_1}\";\n")

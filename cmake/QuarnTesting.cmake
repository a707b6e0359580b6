# The test binaries whose tests start threads: the audio engine and its output, the player's start-up (in
# the whole player and beside the window's opening) and frame loop, display-awake, captures, the music
# mailbox's song loading, the cartridge's PCM records read by another thread, the game's save writer and its
# file loader, and the runtime's wide calls (scans from many threads, beside forks and flushes of every stream).
# Their tests carry the label "threads"; the ThreadSanitizer build (QUARN_THREAD_SANITIZE) builds and runs
# only these.
set(QUARN_THREAD_TESTS
    audio_sink_test audio_commands_test audio_mix_test audio_pcm_test
    player_window_test display_loss_test player_end_test frame_loop_test assets_loading_test
    platform_display_awake_test platform_capture_test music_mailbox_test music_stall_test
    pcm_test save_writer_test game_reads_test wide_calls_test)

# quarn_add_gtest(NAME SOURCES src... [LIBS lib...] [LABELS label...] [ENV VAR=value...])
# Builds one GoogleTest binary and registers its tests with CTest (listed when the tests run, so a build
# never has to start the binary).
include(GoogleTest)

function(quarn_add_gtest name)
  if(NOT QUARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(name IN_LIST QUARN_THREAD_TESTS)
    list(APPEND ARG_LABELS threads)
  elseif(QUARN_THREAD_SANITIZE)
    # Defined, so that the folders can still refer to it, but neither built nor run.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(props)
  if(ARG_ENV)
    list(APPEND props ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# quarn_add_gtests_in(DIR LIBS lib... [ENV VAR=value...])
# Every DIR/*_test.cpp becomes its own test binary, named after the file, linked to LIBS.
function(quarn_add_gtests_in dir)
  if(NOT QUARN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;ENV" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    quarn_add_gtest(${name} SOURCES ${src} LIBS ${ARG_LIBS} ENV ${ARG_ENV})
  endforeach()
endfunction()

# Shared build settings: warnings, sanitizers, test registration and resource embedding.

add_compile_options(-Wall -Wextra)
# A warning in the project's own code fails the build under CI (CI=true) or when asked for; headers
# of the libraries underneath come in as system headers and are not judged.
option(ZQ_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (always on when CI=true)" OFF)
if(ZQ_WARNINGS_AS_ERRORS OR "$ENV{CI}" STREQUAL "true")
  add_compile_options(-Werror)
endif()
if(ZQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zq_add_gtest(<target> LABEL <unit|integration|ui> [SERIAL] SOURCES ... LIBS ...)
# One test executable per layer; every TEST inside it becomes a CTest test with the label. SERIAL runs
# each of them with no other test beside it: a whole simulated machine whose processes must answer
# within the system's own time limits (5 s for the helper's first heartbeat) gets the processor.
function(zq_add_gtest target)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ZQ_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests"
                                               ZQ_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()

# zq_embed_file(<target> <file> <symbol>)
# Compiles <file> into <target> as `extern const unsigned char <symbol>[]` and
# `extern const std::size_t <symbol>_size`, rebuilt whenever the file changes.
function(zq_embed_file target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/ZQEmbed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/ZQEmbed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Helpers shared by every folder's CMakeLists.

# Our own code builds with warnings as errors; third-party headers are
# included as system headers so their warnings stay out of it.
function(radio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# radio_library(NAME SOURCES ... [DEPS ...])
function(radio_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  radio_warnings(${name})
endfunction()

# radio_test(NAME SOURCES ... [DEPS ...]): one gtest program, its tests
# registered with CTest; it takes test settings from its environment. Discovery runs before the tests, not at build time,
# so a build never runs sanitized binaries.
function(radio_test name)
  if(NOT RADIO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE test_seams_on ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # ctest starts the program once per test: linked at a fixed address, a
  # sanitized test program has no millions of relocations to apply at each
  # start, which halves the time it takes to start.
  target_link_options(${name} PRIVATE -no-pie)
  radio_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "RADIO_TEST_TMP=${PROJECT_BINARY_DIR}/testtmp" ${ARG_PROPERTIES})
endfunction()

# radio_bench(NAME SOURCES ... [DEPS ...])
function(radio_bench name)
  if(NOT RADIO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE test_seams_off ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  radio_warnings(${name})
endfunction()

# radio_folder(NAME [DEPS ...] [TEST_DEPS ...] [TEST_PROPERTIES ...]): the folder's library from
# every .cc beside its CMakeLists (tests excluded) and one test program from
# every *_test.cc. Globbing keeps parallel work on one folder free of edits
# to a shared file list.
function(radio_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(NOT sources)
    return()
  endif()
  radio_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  if(tests)
    radio_test(${name}_test SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS} PROPERTIES ${ARG_TEST_PROPERTIES})
  endif()
endfunction()

# Helpers shared by every folder's CMakeLists.

# Our own code builds with warnings as errors; third-party headers are
# included as system headers so their warnings stay out of it.
function(radio_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# Floors run one way: code sees the headers of its own library and of the
# libraries it links, and nothing else. No target has the checkout's root on
# its include path. Each library has an include root of its own in the build
# tree, include/NAME, holding one link to its source folder (include/storage/
# storage -> storage/), and a root for the headers its build writes,
# generated/NAME (a folder's CMakeLists writes there before it declares its
# library). Both are exported with the library, so linking a library is what
# makes its headers reachable. The link is to the folder, not to each header,
# so a new header needs no list and no new configure. Include paths are all
# inside the build folder, which ccache (CCACHE_BASEDIR) rewrites relative to
# it, so checkouts still share compiled objects.
set(RADIO_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include)
set(RADIO_GENERATED_ROOTS ${PROJECT_BINARY_DIR}/generated)
# Behind every other include path, include/_floors holds a stand-in for each
# of our headers whose only content is an error naming the library it belongs
# to: an include that no linked library answers stops the build with that
# message rather than a bare "No such file".
set(RADIO_FLOOR_STANDINS ${RADIO_INCLUDE_ROOTS}/_floors)
add_compile_options(-idirafter${RADIO_FLOOR_STANDINS})

# radio_include_root(TARGET): TARGET's include roots, for the current source
# folder, exported with TARGET.
function(radio_include_root target)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  set(root ${RADIO_INCLUDE_ROOTS}/${target})
  set(link ${root}/${folder})
  # Only a missing or stale link is written again.
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL dir)
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(REMOVE ${link})
    file(CREATE_LINK ${dir} ${link} SYMBOLIC)
  endif()
  file(MAKE_DIRECTORY ${RADIO_GENERATED_ROOTS}/${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root} ${RADIO_GENERATED_ROOTS}/${target})

  # A header added later gets its stand-in at the configure its glob starts.
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${dir}/*.h)
  foreach(header IN LISTS headers)
    file(CONFIGURE OUTPUT ${RADIO_FLOOR_STANDINS}/${header} CONTENT
      "#error \"${header} belongs to the library ${target}, which the including target does not link. \
Link it (target_link_libraries) if the floors allow; dependencies point one way, \
core <- storage <- playback <- serverlink <- announce <- shell, and only the program and tests link platform: \
if ${target} is above the includer, what the includer needs moves down a floor instead.\"\n")
  endforeach()
endfunction()

# radio_library(NAME SOURCES ... [DEPS ...])
function(radio_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  radio_include_root(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  radio_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY RADIO_LIBRARIES ${name})
endfunction()

# The libraries TARGET links directly, of our own only.
function(radio_own_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  get_property(ours GLOBAL PROPERTY RADIO_LIBRARIES)
  set(result "")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link IN_LIST ours)
      list(APPEND result ${link})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Static libraries may link in a circle as far as CMake and the linker care,
# so "fixing" an upward include by linking upward would build. It does not
# here: configure stops at any library that reaches itself through its links
# (storage -> playback -> storage). Platform links up to the folders whose
# interfaces it implements and sits above every library: only the program
# and tests link it.
function(radio_check_floors)
  get_property(libraries GLOBAL PROPERTY RADIO_LIBRARIES)
  foreach(start IN LISTS libraries)
    radio_own_links(${start} first)
    if(NOT start MATCHES "^platform_")
      foreach(link IN LISTS first)
        if(link MATCHES "^platform_")
          message(FATAL_ERROR "the library ${start} links ${link}: platform is used only through interfaces "
            "declared where they are needed, and only the program and tests link it.")
        endif()
      endforeach()
    endif()
    # Breadth-first over paths from start; a path back to start is a circle.
    set(paths "")
    foreach(next IN LISTS first)
      list(APPEND paths "${start}>${next}")
    endforeach()
    set(visited "")
    while(paths)
      list(POP_FRONT paths path)
      string(REGEX MATCH "[^>]+$" last "${path}")
      if(last STREQUAL start)
        string(REPLACE ">" " -> " shown "${path}")
        message(FATAL_ERROR "libraries link in a circle: ${shown}. Dependencies point one way "
          "(core <- storage <- playback <- serverlink <- announce <- shell; platform only above): "
          "move the header the lower library needs down a floor instead of linking up.")
      endif()
      if(last IN_LIST visited)
        continue()
      endif()
      list(APPEND visited ${last})
      radio_own_links(${last} links)
      foreach(next IN LISTS links)
        list(APPEND paths "${path}>${next}")
      endforeach()
    endwhile()
  endforeach()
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

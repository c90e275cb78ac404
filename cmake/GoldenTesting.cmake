# The project's own GoogleTest programs: unit tests beside the code they
# test, and the end-to-end tests of e2e/ (whose function, golden_e2e_program,
# is defined there). Included by the top CMakeLists.txt after GoogleTest.

# How long CTest may take to list a program's tests. Under Wine, listing
# starts the program in the emulator when CTest starts, which takes longer.
if(WIN32)
  set(GOLDEN_TEST_DISCOVERY_TIMEOUT 120)
else()
  set(GOLDEN_TEST_DISCOVERY_TIMEOUT 60)
endif()

# golden_test_program(<target> SOURCES <file>... [LIBRARIES <library>...]
#                     [DEFINITIONS <name>=<value>...] [DEPENDS <target>...]
#                     [OWN_MAIN] [PROPERTIES <name> <value>...])
#
# One GoogleTest program, built with the project's warnings, that links
# LIBRARIES and GoogleTest's main (OWN_MAIN: GoogleTest alone, for sources
# that define main), is compiled with DEFINITIONS and built after DEPENDS.
# Each of its tests is a CTest test of its own, with PROPERTIES.
function(golden_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" ""
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;PROPERTIES")
  add_executable(${target} ${arg_SOURCES})
  if(arg_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  endif()
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  golden_warnings(${target})
  if(arg_PROPERTIES)
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT ${GOLDEN_TEST_DISCOVERY_TIMEOUT}
      PROPERTIES ${arg_PROPERTIES})
  else()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT ${GOLDEN_TEST_DISCOVERY_TIMEOUT})
  endif()
endfunction()

# golden_unit_tests(<target> [SOURCES <file>...] <golden_test_program
#                   arguments>...)
#
# The unit tests of the current source directory as one program (see
# golden_test_program). Without SOURCES, they are every *_test.cpp of the
# directory that is built on this system: a -posix_test.cpp only on POSIX,
# a -win32_test.cpp only on Windows. The tests find the source tree at
# PROJECT_SOURCE_DIR_FOR_TESTS.
function(golden_unit_tests target)
  set(sources)
  if(NOT "SOURCES" IN_LIST ARGN)
    file(GLOB sources CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
    if(WIN32)
      list(FILTER sources EXCLUDE REGEX "-posix_test\\.cpp$")
    else()
      list(FILTER sources EXCLUDE REGEX "-win32_test\\.cpp$")
    endif()
    list(PREPEND sources SOURCES)
  endif()
  golden_test_program(${target} ${sources} ${ARGN})
  target_compile_definitions(${target} PRIVATE
    PROJECT_SOURCE_DIR_FOR_TESTS="${PROJECT_SOURCE_DIR}")
endfunction()

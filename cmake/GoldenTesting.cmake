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

# golden_unit_tests(<target> SOURCES <file>... <golden_test_program
#                   arguments>...)
#
# Unit tests beside the code they test, as one program (see
# golden_test_program). An operating-system test is a -posix_test.cpp or a
# -win32_test.cpp: both kinds are named, and a build compiles those of its
# own system. The tests find the source tree at PROJECT_SOURCE_DIR_FOR_TESTS.
function(golden_unit_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" ""
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;PROPERTIES")
  golden_system_files(sources ${arg_SOURCES})
  set(own_main)
  if(arg_OWN_MAIN)
    set(own_main OWN_MAIN)
  endif()
  golden_test_program(${target} SOURCES ${sources} ${own_main}
    LIBRARIES ${arg_LIBRARIES} DEFINITIONS ${arg_DEFINITIONS}
    DEPENDS ${arg_DEPENDS} PROPERTIES ${arg_PROPERTIES})
  target_compile_definitions(${target} PRIVATE
    PROJECT_SOURCE_DIR_FOR_TESTS="${PROJECT_SOURCE_DIR}")
endfunction()

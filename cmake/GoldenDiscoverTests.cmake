# golden_discover_tests: one CTest test per case of a suite executable built
# on the project's runner (such as golden_morl).
#
#   golden_discover_tests(<target>
#     [EXTRA_ARGS <arg>...]
#     [WORKING_DIRECTORY <dir>]
#     [TEST_PREFIX <prefix>]
#     [TEST_SUFFIX <suffix>]
#     [PROPERTIES <name> <value>...]
#     [LABELS <label>...]
#     [TEST_LIST <variable>]
#     [DISCOVERY_TIMEOUT <seconds>]
#     [DISCOVERY_MODE <PRE_TEST|POST_BUILD>]
#     [SOURCE_DIR <dir>]
#     [CASE_SOURCES <file>...])
#
# The cases are what `<target> --list` prints, lines "<name>: test"; each
# becomes the test <prefix><name><suffix>, which runs
# `<target> --exact <name> <EXTRA_ARGS>`. A name that the executable no
# longer has fails its test: --exact then runs nothing, which would pass.
#
#   EXTRA_ARGS         arguments after the case name in every test (not in
#                      the listing).
#   WORKING_DIRECTORY  where the listing and the tests run; default: the
#                      current binary directory.
#   TEST_PREFIX, TEST_SUFFIX  put around each case name to name its test.
#   PROPERTIES         more test properties, set after the defaults below so
#                      that they win (for example TIMEOUT 600).
#   LABELS             labels besides "golden", which every test carries.
#   TEST_LIST          the variable that CTest sets to the registered test
#                      names, for later include files; default:
#                      <target>_TESTS.
#   DISCOVERY_TIMEOUT  seconds that the listing may take; default 60.
#   DISCOVERY_MODE     PRE_TEST (default): list when CTest starts, anew only
#                      when the executable is newer than the last list.
#                      POST_BUILD: list right after each link of the target
#                      (a failing listing then fails the build).
#   SOURCE_DIR         the directory against which the suite's relative
#                      source paths are read; default: PROJECT_SOURCE_DIR.
#   CASE_SOURCES       the suite's sources (relative to the current source
#                      directory), whose lines "GOLDEN_CASE(<name>)" name
#                      cases when no listing can (see below).
#
# Every test gets the properties LABELS, WORKING_DIRECTORY, TIMEOUT (default
# 300 s), FAIL_REGULAR_EXPRESSION (the header of a run of no case), and,
# where the suite's JSON listing places the case in a file that exists,
# DEF_SOURCE_LINE "<file>:<line>", which IDEs use to jump to the case.
#
# A hung tool fails its test with the suite's own message rather than by
# CTest's kill: every test's environment sets GOLDEN_CASE_TIMEOUT, the
# case's deadline, to its TIMEOUT (PROPERTIES' if given) minus 10 s, and at
# least 1 s. A value of the user's wins: GOLDEN_CASE_TIMEOUT in the
# environment of the ctest call (empty: no deadline), or in PROPERTIES, as
# in PROPERTIES ENVIRONMENT GOLDEN_CASE_TIMEOUT=60. With CMake 3.27 or later
# the tests also get TIMEOUT_SIGNAL_NAME SIGTERM and
# TIMEOUT_SIGNAL_GRACE_PERIOD 5, so that a test whose TIMEOUT comes first
# still ends its tools and removes its homes.
#
# A failed output comparison shows the difference from its golden file in
# CTest's output and an IDE's test explorer: every test's environment sets
# GOLDEN_DIFF=1. Here too a value of the user's wins: GOLDEN_DIFF in the
# environment of the ctest call (0: the report alone), or in PROPERTIES.
#
# Every test's environment also sets GOLDEN_CASE_OUTPUT_LIMIT=1G, the most
# that one tool run may write, so that a tool writing without end fails its
# test instead of taking the machine's memory; again a value of the user's
# in the environment of the ctest call (empty: no limit) or in PROPERTIES
# wins.
#
# The listing runs through the target's TEST_LAUNCHER and
# CROSSCOMPILING_EMULATOR (or the variables CMAKE_TEST_LAUNCHER and
# CMAKE_CROSSCOMPILING_EMULATOR when the target has none), and so do the
# tests. A listing that fails stops with the executable's path, its exit
# status and its output, and CTest runs nothing and fails.
#
# A filter that selects cases never ends green with nothing run. When there
# is no list of cases to register (the executable is not built, it lists no
# case, or its POST_BUILD listing failed), each case name known without a listing becomes a test that fails
# and says why: the names of the last list that had cases, and those of the
# GOLDEN_CASE lines of CASE_SOURCES. They carry the names, LABELS and
# PROPERTIES that the cases' tests would, so that `-R '^<name>$'`, `-L
# golden` and plain ctest each select a failing test. With no name known,
# one such test is named <target>_NOT_BUILT (or <target>_NOT_LISTED), which
# `-L` and plain ctest select. The names come from the source as well as
# from the last list: the first build has no last list, and the source
# cannot name a case that a macro of another name defines.
#
# CTests run at once (an IDE that refreshes while a terminal runs tests)
# may all list anew after a link: each writes the list to a file of its
# own and renames it over the old one, so that none reads a list half
# written. A list is read only when its last line says it is whole; one cut
# short (an interrupted build or ctest, a full disk) is replaced by a new
# listing at the next ctest, whose tests then run.

include_guard(GLOBAL)

set(_golden_case_listing_script
    "${CMAKE_CURRENT_LIST_DIR}/GoldenCaseListing.cmake")
include("${_golden_case_listing_script}")

# Appends to `settings` the line that sets _golden_<name> to `value`.
macro(_golden_setting name value)
  golden_bracket(quoted "${value}")
  string(APPEND settings "set(_golden_${name} ${quoted})\n")
endmacro()

function(golden_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE;SOURCE_DIR"
    "EXTRA_ARGS;PROPERTIES;LABELS;CASE_SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
      "golden_discover_tests: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "golden_discover_tests: no target named ${target}")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT arg_TEST_LIST)
    set(arg_TEST_LIST "${target}_TESTS")
  endif()
  if(NOT DEFINED arg_DISCOVERY_TIMEOUT)
    set(arg_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$" OR
     arg_DISCOVERY_TIMEOUT EQUAL 0)
    message(FATAL_ERROR "golden_discover_tests: DISCOVERY_TIMEOUT must be a "
                        "positive number of seconds, not "
                        "'${arg_DISCOVERY_TIMEOUT}'")
  endif()
  if(NOT arg_DISCOVERY_MODE)
    set(arg_DISCOVERY_MODE PRE_TEST)
  endif()
  if(NOT arg_DISCOVERY_MODE MATCHES "^(PRE_TEST|POST_BUILD)$")
    message(FATAL_ERROR "golden_discover_tests: DISCOVERY_MODE must be "
                        "PRE_TEST or POST_BUILD, not '${arg_DISCOVERY_MODE}'")
  endif()
  if(NOT arg_SOURCE_DIR)
    set(arg_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  endif()
  set(case_sources "")
  foreach(source IN LISTS arg_CASE_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY
               "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR
        "golden_discover_tests: CASE_SOURCES names ${source}, which does not "
        "exist")
    endif()
    list(APPEND case_sources "${source}")
  endforeach()
  list(LENGTH arg_PROPERTIES property_items)
  math(EXPR odd "${property_items} % 2")
  if(odd)
    message(FATAL_ERROR
      "golden_discover_tests: PROPERTIES needs a value for every name")
  endif()

  # Each call has files of its own, so that a target may be discovered
  # twice (say, with two prefixes).
  get_property(calls GLOBAL PROPERTY _golden_discover_calls_${target})
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_property(GLOBAL PROPERTY _golden_discover_calls_${target} ${calls})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_golden_${calls}")

  # A multi-config build lists each configuration's executable apart.
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(config_part "_$<CONFIG>")
    set(ctest_config_part "_\${CTEST_CONFIGURATION_TYPE}")
  else()
    set(config_part "")
    set(ctest_config_part "")
  endif()
  set(settings_file "${base}_settings${config_part}.cmake")
  set(tests_file "${base}_tests${config_part}.cmake")
  set(cases_file "${base}_cases${config_part}.txt")

  set(launcher_property "$<TARGET_PROPERTY:${target},TEST_LAUNCHER>")
  set(launcher
    "$<IF:$<BOOL:${launcher_property}>,${launcher_property},${CMAKE_TEST_LAUNCHER}>")
  set(emulator_property
    "$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>")
  set(emulator
    "$<IF:$<BOOL:${emulator_property}>,${emulator_property},${CMAKE_CROSSCOMPILING_EMULATOR}>")

  # Lists (launcher, emulator, EXTRA_ARGS, PROPERTIES, LABELS) keep their
  # items, escaped ";" included, through the bracket arguments.
  set(settings "# Generated by golden_discover_tests. Do not edit.\n")
  _golden_setting(target "${target}")
  _golden_setting(executable "$<TARGET_FILE:${target}>")
  _golden_setting(launcher "${launcher}")
  _golden_setting(emulator "${emulator}")
  _golden_setting(cmake_command "${CMAKE_COMMAND}")
  _golden_setting(working_directory "${arg_WORKING_DIRECTORY}")
  _golden_setting(source_dir "${arg_SOURCE_DIR}")
  _golden_setting(test_prefix "${arg_TEST_PREFIX}")
  _golden_setting(test_suffix "${arg_TEST_SUFFIX}")
  _golden_setting(test_list "${arg_TEST_LIST}")
  _golden_setting(discovery_timeout "${arg_DISCOVERY_TIMEOUT}")
  _golden_setting(timeout 300)
  _golden_setting(tests_file "${tests_file}")
  _golden_setting(cases_file "${cases_file}")
  _golden_setting(case_sources "${case_sources}")
  _golden_setting(listing_script "${_golden_case_listing_script}")
  _golden_setting(extra_args "${arg_EXTRA_ARGS}")
  _golden_setting(properties "${arg_PROPERTIES}")
  _golden_setting(labels "${arg_LABELS}")
  file(GENERATE OUTPUT "${settings_file}" CONTENT "${settings}")

  if(arg_DISCOVERY_MODE STREQUAL "PRE_TEST")
    set(call golden_case_listing_pre_test)
  else()
    set(call golden_case_listing_post_build)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DGOLDEN_SETTINGS=${settings_file}"
              -P "${_golden_case_listing_script}"
      BYPRODUCTS "${tests_file}"
      VERBATIM)
  endif()
  golden_bracket(script "${_golden_case_listing_script}")
  golden_bracket(quoted_base "${base}")
  set(include_file "${base}_include.cmake")
  string(CONCAT include_text
    "# Generated by golden_discover_tests. Do not edit.\n"
    "include(${script})\n"
    "set(_golden_base ${quoted_base})\n")
  if(multi_config)
    string(APPEND include_text
      "if(NOT CTEST_CONFIGURATION_TYPE)\n"
      "  message(WARNING \"golden_discover_tests: the cases of ${target} are \"\n"
      "    \"tests only with a configuration: ctest -C <config>\")\n"
      "  return()\n"
      "endif()\n")
  endif()
  string(APPEND include_text
    "${call}(\"\${_golden_base}_settings${ctest_config_part}.cmake\")\n")
  file(WRITE "${include_file}" "${include_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

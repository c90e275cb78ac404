# The discovery half of golden_discover_tests (GoldenDiscoverTests.cmake):
# lists the cases of a built suite executable and writes a CTest script that
# registers one test per case.
#
# Used two ways:
#   - included by CTest (DISCOVERY_MODE PRE_TEST) through the include file
#     that golden_discover_tests registers, which calls
#     golden_case_listing_pre_test(<settings file>);
#   - run as `cmake -D GOLDEN_SETTINGS=<settings file> -P <this file>`
#     after the build (DISCOVERY_MODE POST_BUILD).
# The settings file is generated at configure time and sets the variables
# named _golden_* below.

# Policies are recorded when a function is defined, so these hold for the
# functions below wherever they are called from, CTest included.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Moves the first line of the text in variable `text` (without its line
# break) into variable `line`.
macro(_golden_take_line text line)
  string(FIND "${${text}}" "\n" _golden_end)
  if(_golden_end EQUAL -1)
    set(${line} "${${text}}")
    set(${text} "")
  else()
    string(SUBSTRING "${${text}}" 0 ${_golden_end} ${line})
    math(EXPR _golden_next "${_golden_end} + 1")
    string(SUBSTRING "${${text}}" ${_golden_next} -1 ${text})
  endif()
endmacro()

# `text` as a bracket argument whose bracket the text cannot close.
function(golden_bracket out text)
  set(equals "=")
  while(1)
    string(FIND "${text}" "]${equals}]" found)
    if(found EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

# Every item of list `items` as a bracket argument, blank-separated. Items
# that held an escaped ";" keep it as a plain one.
function(_golden_bracket_items out items)
  set(text "")
  foreach(item IN LISTS items)
    golden_bracket(quoted "${item}")
    string(APPEND text " ${quoted}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The program and the arguments in front of every run of the executable:
# the test launcher, then the emulator, then the executable.
function(_golden_command_prefix out)
  set(${out} ${_golden_launcher} ${_golden_emulator} "${_golden_executable}"
      PARENT_SCOPE)
endfunction()

# Sets `out_names` to the case names that `<exe> --list` prints, one per
# line "<name>: test"; any other line is no case. Fails with the command,
# its exit status and its output when the listing fails.
function(_golden_list_names out_names)
  _golden_command_prefix(command)
  execute_process(
    COMMAND ${command} --list
    WORKING_DIRECTORY "${_golden_working_directory}"
    TIMEOUT ${_golden_discovery_timeout}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    string(JOIN " " shown ${command} --list)
    string(STRIP "${output}" output)
    string(STRIP "${errors}" errors)
    # A number is the exit status; otherwise the text says what ended the
    # run (a timeout, a signal).
    if(status MATCHES "^-?[0-9]+$")
      set(status "with exit status ${status}")
    else()
      set(status "(${status})")
    endif()
    message(FATAL_ERROR
      "golden_discover_tests: listing the cases of ${_golden_executable} "
      "failed ${status}.\n"
      "Command: ${shown}\n"
      "Standard output:\n${output}\n"
      "Standard error:\n${errors}\n")
  endif()
  # Walk the lines by hand: a list would split names at ";" and brackets.
  set(names "")
  set(count 0)
  while(NOT output STREQUAL "")
    _golden_take_line(output line)
    string(LENGTH "${line}" length)
    if(length GREATER 6)
      math(EXPR name_length "${length} - 6")
      string(SUBSTRING "${line}" ${name_length} -1 kind)
      if(kind STREQUAL ": test")
        string(SUBSTRING "${line}" 0 ${name_length} name)
        set(_golden_name_${count} "${name}" PARENT_SCOPE)
        math(EXPR count "${count} + 1")
      endif()
    endif()
  endwhile()
  set(${out_names} ${count} PARENT_SCOPE)
endfunction()

# Sets _golden_source_of_<key> in the caller, where <key> is the MD5 sum of
# a case name (any name makes a variable name so), to "<file>:<line>" for every
# case that the JSON listing places in a file that exists. The positions
# are a help for IDEs only: a listing that fails gives none, with a warning.
function(_golden_find_sources)
  _golden_command_prefix(command)
  execute_process(
    COMMAND "${_golden_cmake_command}" -E env RUNNER_UNSTABLE=1
            ${command} --list --format json -Z unstable-options
    WORKING_DIRECTORY "${_golden_working_directory}"
    TIMEOUT ${_golden_discovery_timeout}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(WARNING
      "golden_discover_tests: the JSON listing of ${_golden_executable} "
      "failed (exit status ${status}); the tests get no source positions.\n"
      "${errors}")
    return()
  endif()
  while(NOT output STREQUAL "")
    _golden_take_line(output line)
    string(JSON event ERROR_VARIABLE not_json GET "${line}" event)
    if(not_json OR NOT event STREQUAL "discovered")
      continue()
    endif()
    string(JSON name GET "${line}" name)
    string(JSON path GET "${line}" source_path)
    string(JSON start_line GET "${line}" start_line)
    # The suite names its source relative to the project directory, with
    # backslashes on every platform.
    string(REPLACE "\\" "/" path "${path}")
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${_golden_source_dir}/${path}")
    endif()
    if(EXISTS "${path}")
      string(MD5 key "${name}")
      set(_golden_source_of_${key} "${path}:${start_line}" PARENT_SCOPE)
    endif()
  endwhile()
endfunction()

# Lists the cases and writes the test script, or fails, leaving no script
# behind, so that a stale list is never used.
function(_golden_write_tests)
  file(REMOVE "${_golden_tests_file}")
  _golden_list_names(count)
  _golden_find_sources()

  _golden_command_prefix(prefix)
  _golden_bracket_items(command "${prefix}")
  _golden_bracket_items(extra_args "${_golden_extra_args}")
  golden_bracket(working_directory "${_golden_working_directory}")
  set(labels golden ${_golden_labels})
  golden_bracket(labels "${labels}")
  # --exact with a name the executable no longer has runs nothing and
  # exits 0: its header (console reports) or start event (JSON) fails the
  # test, while a non-zero exit status still fails it too.
  # (A bracket argument drops a line break at its start, hence the order.)
  golden_bracket(no_case_ran
    "\"event\": \"started\", \"test_count\": 0 };\nrunning 0 tests\n")
  # The caller's properties come last, so that they win.
  set(properties "")
  set(is_value FALSE)
  foreach(item IN LISTS _golden_properties)
    golden_bracket(quoted "${item}")
    if(is_value)
      string(APPEND properties " ${quoted}")
      set(is_value FALSE)
    else()
      string(APPEND properties "\n  ${quoted}")
      set(is_value TRUE)
    endif()
  endforeach()

  set(script "# Generated by golden_discover_tests. Do not edit.\n")
  set(tests "")
  set(index 0)
  while(index LESS count)
    set(name "${_golden_name_${index}}")
    set(test "${_golden_test_prefix}${name}${_golden_test_suffix}")
    golden_bracket(quoted_test "${test}")
    golden_bracket(quoted_name "${name}")
    string(APPEND script
      "add_test(${quoted_test}${command} --exact ${quoted_name}"
      "${extra_args})\n"
      "set_tests_properties(${quoted_test} PROPERTIES\n"
      "  WORKING_DIRECTORY ${working_directory}\n"
      "  LABELS ${labels}\n"
      "  TIMEOUT ${_golden_timeout}\n"
      "  FAIL_REGULAR_EXPRESSION ${no_case_ran}")
    string(MD5 key "${name}")
    if(DEFINED _golden_source_of_${key})
      golden_bracket(source "${_golden_source_of_${key}}")
      string(APPEND script "\n  DEF_SOURCE_LINE ${source}")
    endif()
    string(APPEND script "${properties})\n")
    string(REPLACE ";" "\\;" listed "${test}")
    list(APPEND tests "${listed}")
    math(EXPR index "${index} + 1")
  endwhile()
  golden_bracket(quoted_tests "${tests}")
  string(APPEND script "set(${_golden_test_list} ${quoted_tests})\n")
  file(WRITE "${_golden_tests_file}" "${script}")
endfunction()

# The include file's call at test time: registers the tests from the list
# written earlier, listing the cases anew first when the executable is newer
# than the list (or the settings are). An executable that is not built yet
# gets one test that cannot run, so the gap shows in CTest's results.
function(golden_case_listing_pre_test settings_file)
  if(NOT EXISTS "${settings_file}")
    message(FATAL_ERROR "golden_discover_tests: no settings at "
                        "${settings_file}; run CMake again")
  endif()
  include("${settings_file}")
  if(NOT EXISTS "${_golden_executable}")
    _golden_not_built()
    return()
  endif()
  if(NOT EXISTS "${_golden_tests_file}" OR
     "${_golden_executable}" IS_NEWER_THAN "${_golden_tests_file}" OR
     "${settings_file}" IS_NEWER_THAN "${_golden_tests_file}")
    _golden_write_tests()
  endif()
  _golden_include_tests()
endfunction()

# The include file's call after a POST_BUILD listing.
function(golden_case_listing_post_build settings_file)
  include("${settings_file}")
  if(EXISTS "${_golden_tests_file}")
    _golden_include_tests()
  else()
    _golden_not_built()
  endif()
endfunction()

# add_test and set inside a function reach CTest's tests either way; the
# test list variable goes to the directory scope of the include file.
macro(_golden_include_tests)
  include("${_golden_tests_file}")
  set(${_golden_test_list} "${${_golden_test_list}}" PARENT_SCOPE)
endmacro()

macro(_golden_not_built)
  add_test("${_golden_test_prefix}${_golden_target}_NOT_BUILT${_golden_test_suffix}"
           "${_golden_executable}")
  set(${_golden_test_list} "" PARENT_SCOPE)
endmacro()

cmake_policy(POP)

# Run after the build: `cmake -D GOLDEN_SETTINGS=<file> -P <this file>`.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED GOLDEN_SETTINGS)
  include("${GOLDEN_SETTINGS}")
  _golden_write_tests()
endif()

# The discovery half of golden_discover_tests (GoldenDiscoverTests.cmake):
# lists the cases of a built suite executable and writes a CTest script that
# registers one test per case.
#
# Used three ways:
#   - included by CTest through the include file that golden_discover_tests
#     registers, which calls golden_case_listing_pre_test(<settings file>)
#     (DISCOVERY_MODE PRE_TEST) or golden_case_listing_post_build;
#   - run as `cmake -D GOLDEN_SETTINGS=<settings file> -P <this file>`
#     after the build (DISCOVERY_MODE POST_BUILD);
#   - run as `cmake -D GOLDEN_FAILURE=<why> -P <this file>` by a test that
#     stands in for a case that cannot run: it fails saying why.
# The settings file is generated at configure time and sets the variables
# named _golden_* below.

# Policies are recorded when a function is defined, so these hold for the
# functions below wherever they are called from, CTest included.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# The last line of every whole list of tests: a reader includes no list
# without it.
set(_golden_end_marker "set(_golden_tests_complete TRUE)\n")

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

# The properties that every test of this call carries, placeholders too,
# as script text: the labels, then the caller's PROPERTIES, which so win.
function(_golden_shared_properties out)
  set(labels golden ${_golden_labels})
  golden_bracket(labels "${labels}")
  set(properties "\n  LABELS ${labels}")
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
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# Sets `out` to the script text that hands every test of `tests` a
# deadline per case below its TIMEOUT, GOLDEN_CASE_TIMEOUT, so that a hung
# tool fails its test with the suite's own message, its home removed,
# before CTest's kill comes: TIMEOUT minus 10 s, never below 1 s. The text
# runs each time CTest reads the tests, and so leaves the variable alone
# when the environment of the ctest call has it (set to empty: no
# deadline). A GOLDEN_CASE_TIMEOUT in the caller's PROPERTIES (ENVIRONMENT
# or ENVIRONMENT_MODIFICATION) wins too; CTest adds the items of an
# environment property to those set before, so the caller's others stay.
# From CMake 3.27 on, a test whose time runs out all the same gets SIGTERM
# and a grace period of 5 s first, in which the suite ends its tools and
# removes its homes (unless PROPERTIES names a TIMEOUT_SIGNAL_ property
# itself). Every test also gets GOLDEN_DIFF=1, so that CTest's output and an
# IDE's test explorer show how a failed output differs from its golden file,
# unless the environment of the ctest call or the caller's PROPERTIES set
# GOLDEN_DIFF, in the same way. And every test gets a limit on what each
# tool run may write, GOLDEN_CASE_OUTPUT_LIMIT=1G, so that a tool writing
# without end fails its test with the suite's own message instead of taking
# the machine's memory; the environment of the ctest call (set to empty: no
# limit) and the caller's PROPERTIES win here too.
function(_golden_run_settings_script out tests)
  set(timeout "${_golden_timeout}")
  set(user_sets FALSE)
  set(user_diff FALSE)
  set(user_limit FALSE)
  set(user_signal FALSE)
  set(name "")
  foreach(item IN LISTS _golden_properties)
    if(name STREQUAL "")
      set(name "${item}")
      continue()
    endif()
    if(name STREQUAL "TIMEOUT")
      set(timeout "${item}")
    elseif(name MATCHES "^TIMEOUT_SIGNAL_")
      set(user_signal TRUE)
    elseif(name MATCHES "^ENVIRONMENT(_MODIFICATION)?$" AND
           item MATCHES "(^|;)GOLDEN_CASE_TIMEOUT=")
      set(user_sets TRUE)
    endif()
    if(name MATCHES "^ENVIRONMENT(_MODIFICATION)?$" AND
       item MATCHES "(^|;)GOLDEN_DIFF=")
      set(user_diff TRUE)
    endif()
    if(name MATCHES "^ENVIRONMENT(_MODIFICATION)?$" AND
       item MATCHES "(^|;)GOLDEN_CASE_OUTPUT_LIMIT=")
      set(user_limit TRUE)
    endif()
    set(name "")
  endforeach()
  string(REGEX REPLACE "\\..*" "" whole "${timeout}")
  set(script "")
  if(NOT user_sets AND whole MATCHES "^[0-9]+$" AND whole GREATER 0)
    math(EXPR limit "${whole} - 10")
    if(limit LESS 1)
      set(limit 1)
    endif()
    string(APPEND script
      "if(NOT DEFINED ENV{GOLDEN_CASE_TIMEOUT})\n"
      "  set_tests_properties(${tests} PROPERTIES\n"
      "    ENVIRONMENT_MODIFICATION GOLDEN_CASE_TIMEOUT=set:${limit})\n"
      "endif()\n")
  endif()
  if(NOT user_diff)
    string(APPEND script
      "if(NOT DEFINED ENV{GOLDEN_DIFF})\n"
      "  set_tests_properties(${tests} PROPERTIES\n"
      "    ENVIRONMENT_MODIFICATION GOLDEN_DIFF=set:1)\n"
      "endif()\n")
  endif()
  if(NOT user_limit)
    string(APPEND script
      "if(NOT DEFINED ENV{GOLDEN_CASE_OUTPUT_LIMIT})\n"
      "  set_tests_properties(${tests} PROPERTIES\n"
      "    ENVIRONMENT_MODIFICATION GOLDEN_CASE_OUTPUT_LIMIT=set:1G)\n"
      "endif()\n")
  endif()
  if(NOT user_signal)
    string(APPEND script
      "if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.27)\n"
      "  set_tests_properties(${tests} PROPERTIES\n"
      "    TIMEOUT_SIGNAL_NAME SIGTERM TIMEOUT_SIGNAL_GRACE_PERIOD 5)\n"
      "endif()\n")
  endif()
  set(${out} "${script}" PARENT_SCOPE)
endfunction()

# Lists the cases and sets `out_script` to the script that registers their
# tests, and `out_names` to the case names, one a line. Both are empty when
# the executable lists no case; a listing that fails stops with its message.
# The script's last line sets _golden_tests_complete, so that a reader can
# tell a whole script from one cut short.
function(_golden_tests_script out_script out_names)
  set(${out_script} "" PARENT_SCOPE)
  set(${out_names} "" PARENT_SCOPE)
  _golden_list_names(count)
  if(count EQUAL 0)
    return()
  endif()
  _golden_find_sources()

  _golden_command_prefix(prefix)
  _golden_bracket_items(command "${prefix}")
  _golden_bracket_items(extra_args "${_golden_extra_args}")
  golden_bracket(working_directory "${_golden_working_directory}")
  # --exact with a name the executable no longer has runs nothing and
  # exits 0: its header (console reports) or start event (JSON) fails the
  # test, while a non-zero exit status still fails it too.
  # (A bracket argument drops a line break at its start, hence the order.)
  golden_bracket(no_case_ran
    "\"event\": \"started\", \"test_count\": 0 };\nrunning 0 tests\n")
  _golden_shared_properties(shared)

  set(script "# Generated by golden_discover_tests. Do not edit.\n")
  set(names "")
  set(tests "")
  set(quoted_test_names "")
  set(index 0)
  while(index LESS count)
    set(name "${_golden_name_${index}}")
    set(test "${_golden_test_prefix}${name}${_golden_test_suffix}")
    golden_bracket(quoted_test "${test}")
    string(APPEND quoted_test_names " ${quoted_test}")
    golden_bracket(quoted_name "${name}")
    string(APPEND script
      "add_test(${quoted_test}${command} --exact ${quoted_name}"
      "${extra_args})\n"
      "set_tests_properties(${quoted_test} PROPERTIES\n"
      "  WORKING_DIRECTORY ${working_directory}\n"
      "  TIMEOUT ${_golden_timeout}\n"
      "  FAIL_REGULAR_EXPRESSION ${no_case_ran}")
    string(MD5 key "${name}")
    if(DEFINED _golden_source_of_${key})
      golden_bracket(source "${_golden_source_of_${key}}")
      string(APPEND script "\n  DEF_SOURCE_LINE ${source}")
    endif()
    string(APPEND script "${shared})\n")
    string(APPEND names "${name}\n")
    string(REPLACE ";" "\\;" listed "${test}")
    list(APPEND tests "${listed}")
    math(EXPR index "${index} + 1")
  endwhile()
  golden_bracket(quoted_tests "${tests}")
  _golden_run_settings_script(run_settings "${quoted_test_names}")
  string(APPEND script "${run_settings}")
  string(APPEND script "set(${_golden_test_list} ${quoted_tests})\n"
                       "${_golden_end_marker}")
  set(${out_script} "${script}" PARENT_SCOPE)
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

# Replaces file `path` with `text` through a file of this process's own
# beside it, renamed over `path` (in one step on POSIX): a second ctest that
# reads `path` meanwhile finds the whole old file or the whole new one, never
# a file half written. Sets `ok` to whether `path` holds the text now; a
# rename fails on Windows while another process has `path` open.
function(_golden_replace_file path text ok)
  string(RANDOM LENGTH 16 tag)
  set(temporary "${path}.${tag}.tmp")
  file(WRITE "${temporary}" "${text}")
  file(RENAME "${temporary}" "${path}" RESULT result)
  if(result STREQUAL "0")
    set(${ok} TRUE PARENT_SCOPE)
  else()
    file(REMOVE "${temporary}")
    set(${ok} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Lists the cases, keeps the names as the last good list and writes the
# test script. Sets `out_script` to the script, empty when the executable
# lists no case (nothing is written then).
function(_golden_write_tests out_script)
  _golden_tests_script(script names)
  set(${out_script} "${script}" PARENT_SCOPE)
  if(script STREQUAL "")
    return()
  endif()
  _golden_replace_file("${_golden_cases_file}" "${names}" ignored)
  _golden_replace_file("${_golden_tests_file}" "${script}" ok)
  set(_golden_written ${ok} PARENT_SCOPE)
endfunction()

# Sets _golden_name_<i> in the caller to each case name known without a
# listing, each once: the names of the last good list first, then those of
# the GOLDEN_CASE(<name>) lines of the case sources; and `out_count` to
# their number.
function(_golden_known_names out_count)
  set(text "")
  if(EXISTS "${_golden_cases_file}")
    file(READ "${_golden_cases_file}" text)
  endif()
  set(case_line "^[ \t]*GOLDEN_CASE\\(([A-Za-z_][A-Za-z0-9_]*)\\)")
  foreach(source IN LISTS _golden_case_sources)
    if(EXISTS "${source}")
      # The lines are a list: a ";" later in a line splits it, but its
      # first piece still holds the name.
      file(STRINGS "${source}" lines REGEX "${case_line}")
      foreach(line IN LISTS lines)
        if(line MATCHES "${case_line}")
          string(APPEND text "\n${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endif()
  endforeach()
  set(count 0)
  while(NOT text STREQUAL "")
    _golden_take_line(text name)
    string(MD5 key "${name}")
    if(name STREQUAL "" OR DEFINED seen_${key})
      continue()
    endif()
    set(seen_${key} TRUE)
    set(_golden_name_${count} "${name}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
  endwhile()
  set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# When no list of cases can be had (the executable is not built, lists no
# case, or the list written earlier cannot be read): registers a failing
# test under the name of every case known without a listing, or, when none
# is known, one named <target>_<kind>. They carry the labels and properties
# of real tests, so that whatever selects a case (a label, its name, or no
# filter) runs a test that fails and says `why`; CTest never ends green
# with nothing run.
function(_golden_placeholders kind why)
  _golden_known_names(count)
  if(count EQUAL 0)
    set(_golden_name_0 "${_golden_target}_${kind}")
    set(count 1)
  endif()
  golden_bracket(cmake_command "${_golden_cmake_command}")
  string(CONCAT failure "-DGOLDEN_FAILURE=golden_discover_tests: no case "
    "of ${_golden_target} ran: ${why}")
  golden_bracket(failure "${failure}")
  golden_bracket(listing_script "${_golden_listing_script}")
  _golden_shared_properties(shared)
  set(script "")
  set(tests "")
  set(index 0)
  while(index LESS count)
    set(name "${_golden_name_${index}}")
    set(test "${_golden_test_prefix}${name}${_golden_test_suffix}")
    golden_bracket(quoted_test "${test}")
    string(APPEND script
      "add_test(${quoted_test} ${cmake_command} ${failure} -P "
      "${listing_script})\n"
      "set_tests_properties(${quoted_test} PROPERTIES${shared})\n")
    string(REPLACE ";" "\\;" listed "${test}")
    list(APPEND tests "${listed}")
    math(EXPR index "${index} + 1")
  endwhile()
  cmake_language(EVAL CODE "${script}")
  set(${_golden_test_list} "${tests}" PARENT_SCOPE)
endfunction()

# The stand-ins for the cases of an executable that is not there.
macro(_golden_not_built)
  string(CONCAT _golden_why "${_golden_executable} is not built; build the "
    "target ${_golden_target}")
  _golden_placeholders(NOT_BUILT "${_golden_why}")
endmacro()

# Lists the cases anew, writes the list and registers its tests; an
# executable that lists no case registers failing tests instead.
macro(_golden_list_anew)
  _golden_write_tests(_golden_script)
  if(_golden_script STREQUAL "")
    _golden_placeholders(NOT_LISTED
      "${_golden_executable} --list names no case")
  else()
    # This run's tests come from the script itself, whether or not it
    # could replace the file.
    cmake_language(EVAL CODE "${_golden_script}")
  endif()
endmacro()

# Registers the tests of the list written earlier. A list that cannot be
# read or was cut short (an interrupted build or ctest, a full disk) is
# replaced at once by a new listing of the executable, which is there, so
# that this ctest runs the cases. It is included only once its last line
# shows it whole: a list cut in the middle of a command would stop CTest
# with a parse error, run after run.
macro(_golden_include_tests)
  set(_golden_tests_complete FALSE)
  set(_golden_included FALSE)
  set(_golden_text "")
  if(EXISTS "${_golden_tests_file}")
    file(READ "${_golden_tests_file}" _golden_text)
  endif()
  string(LENGTH "${_golden_text}" _golden_length)
  string(LENGTH "${_golden_end_marker}" _golden_marker_length)
  if(_golden_length GREATER_EQUAL _golden_marker_length)
    math(EXPR _golden_tail "${_golden_length} - ${_golden_marker_length}")
    string(SUBSTRING "${_golden_text}" ${_golden_tail} -1 _golden_last)
    if(_golden_last STREQUAL _golden_end_marker)
      include("${_golden_tests_file}" OPTIONAL
              RESULT_VARIABLE _golden_included)
    endif()
  endif()
  if(NOT _golden_included OR NOT _golden_tests_complete)
    _golden_list_anew()
  endif()
endmacro()

# The include file's call at test time: registers the tests from the list
# written earlier, listing the cases anew first when the executable is newer
# than the list (or the settings are).
function(golden_case_listing_pre_test settings_file)
  if(NOT EXISTS "${settings_file}")
    message(FATAL_ERROR "golden_discover_tests: no settings at "
                        "${settings_file}; run CMake again")
  endif()
  include("${settings_file}")
  if(NOT EXISTS "${_golden_executable}")
    _golden_not_built()
  elseif(NOT EXISTS "${_golden_tests_file}" OR
         "${_golden_executable}" IS_NEWER_THAN "${_golden_tests_file}" OR
         "${settings_file}" IS_NEWER_THAN "${_golden_tests_file}")
    _golden_list_anew()
  else()
    _golden_include_tests()
  endif()
  set(${_golden_test_list} "${${_golden_test_list}}" PARENT_SCOPE)
endfunction()

# The include file's call after a POST_BUILD listing. A list older than the
# executable is the last build's listing that failed or never ran.
function(golden_case_listing_post_build settings_file)
  include("${settings_file}")
  if(NOT EXISTS "${_golden_executable}")
    _golden_not_built()
  elseif(NOT EXISTS "${_golden_tests_file}" OR
         NOT "${_golden_tests_file}" IS_NEWER_THAN "${_golden_executable}")
    string(CONCAT why "the cases of ${_golden_executable} were not "
      "listed after its last build; build the target ${_golden_target} "
      "again")
    _golden_placeholders(NOT_LISTED "${why}")
  else()
    _golden_include_tests()
  endif()
  set(${_golden_test_list} "${${_golden_test_list}}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED GOLDEN_FAILURE)
  # A placeholder test's run: `cmake -D GOLDEN_FAILURE=<why> -P <this file>`.
  message(FATAL_ERROR "${GOLDEN_FAILURE}")
elseif(CMAKE_SCRIPT_MODE_FILE AND DEFINED GOLDEN_SETTINGS)
  # Run after the build: `cmake -D GOLDEN_SETTINGS=<file> -P <this file>`.
  # A failure fails the build and leaves the list older than the
  # executable, which CTest then does not use.
  include("${GOLDEN_SETTINGS}")
  _golden_write_tests(script)
  if(script STREQUAL "")
    message(FATAL_ERROR "golden_discover_tests: ${_golden_executable} "
                        "--list names no case")
  elseif(NOT _golden_written)
    message(FATAL_ERROR "golden_discover_tests: could not replace "
                        "${_golden_tests_file}")
  endif()
endif()

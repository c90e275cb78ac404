# Checks, on the host, what CTest registered for the golden cases of the
# Windows build: every case, each run as the Windows suite through the
# emulator with --exact and its name; the nine cases this check knows are
# among them, and a case added to the suite is checked like them. Run with
# cmake -P and
#   -DCTEST=<ctest> -DBUILD=<build tree> -DEXE=<golden_morl.exe>
#   -DEMULATOR=<the emulator command, its items joined by |>
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${EXE}")
  message(FATAL_ERROR "${EXE} is not built; build the target golden_morl")
endif()
execute_process(
  COMMAND "${CTEST}" --test-dir "${BUILD}" -L golden --show-only=json-v1
  OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status}):\n${errors}")
endif()

string(REPLACE "|" ";" emulator "${EMULATOR}")
# CTest names the emulator's program by its full path.
list(GET emulator 0 program)
if(NOT IS_ABSOLUTE "${program}")
  find_program(program_path "${program}" REQUIRED)
  list(REMOVE_AT emulator 0)
  list(PREPEND emulator "${program_path}")
endif()
set(names "")
set(faults "")
string(JSON count LENGTH "${json}" tests)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests ${i} name)
    list(APPEND names "${name}")
    set(command "")
    string(JSON items LENGTH "${json}" tests ${i} command)
    math(EXPR last_item "${items} - 1")
    foreach(j RANGE ${last_item})
      string(JSON item GET "${json}" tests ${i} command ${j})
      list(APPEND command "${item}")
    endforeach()
    set(expected ${emulator} "${EXE}" --exact "${name}")
    if(NOT command STREQUAL expected)
      string(APPEND faults
        "${name} runs\n  ${command}\nnot\n  ${expected}\n")
    endif()
  endforeach()
endif()

set(cases golden_cleanup_session_empty golden_deliver golden_deliver_no_target
  golden_list_empty golden_session_resume_empty golden_setup golden_stop_all
  golden_stop_nonexistent golden_unknown_cmd)
foreach(case IN LISTS cases)
  if(NOT case IN_LIST names)
    string(APPEND faults "${case} is not registered; the tests are\n  ${names}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()

# Checks the layering of run control: no file of a layer includes a header
# of a later layer, and every header of run control that a layer includes
# is named in a layer.
#
#   cmake -D LAYER_LIST=<file> -D SOURCE_DIR=<dir> -D PREFIX=<path/> -P check_layers.cmake
#
# LAYER_LIST sets `layers`, the libraries from the lowest up, and for each
# library `<library>_files`, its files relative to SOURCE_DIR. A file
# includes them as PREFIX followed by that relative path.

include("${LAYER_LIST}")

set(rank 0)
foreach(layer IN LISTS layers)
  foreach(file IN LISTS ${layer}_files)
    set("rank_of_${PREFIX}${file}" ${rank})
    set("layer_of_${PREFIX}${file}" ${layer})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<](${PREFIX}[^\">]*)[\">]")
set(faults "")
set(rank 0)
foreach(layer IN LISTS layers)
  foreach(file IN LISTS ${layer}_files)
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "${include_line}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "${include_line}" ignored "${line}")
      set(included "${CMAKE_MATCH_1}")
      if(NOT DEFINED "rank_of_${included}")
        string(APPEND faults "\n  ${PREFIX}${file} (${layer}) includes "
          "${included}, which no layer names")
      elseif(${rank_of_${included}} GREATER rank)
        string(APPEND faults "\n  ${PREFIX}${file} (${layer}) includes "
          "${included} (${layer_of_${included}})")
      endif()
    endforeach()
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

if(faults)
  message(FATAL_ERROR "Includes that break the layering:${faults}")
endif()

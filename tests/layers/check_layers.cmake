# The layer check: the lower layers never include a header of a layer above them.
#   src/base, src/os, src/toolkit  include nothing of state, agent, tools, autonomy, computer, design, app;
#   src/model                       includes nothing of agent, tools, autonomy, computer, design, app;
#   src/toolkit/id                  includes no other folder of the toolkit;
#   src/toolkit/{gfx,text,a11y}     include nothing of toolkit/ui, toolkit/platform, toolkit/widgets.
# Usage: cmake -DROOT=<folder holding src/> -P check_layers.cmake
# Prints one line per upward include ("<file>:<line>: includes <header>, above its layer") and fails
# when there is any.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

set(APP_LAYERS "state|agent|tools|autonomy|computer|design|app")
set(TOOLKIT_UPPER "toolkit/(ui|platform|widgets)")

# Folder (below src/) -> regular expression of the headers it must not include.
set(RULES
  "base" "^(${APP_LAYERS})/"
  "os" "^(${APP_LAYERS})/"
  "toolkit" "^(${APP_LAYERS})/"
  "model" "^(agent|tools|autonomy|computer|design|app)/"
  "toolkit/id" "^toolkit/(ui|gfx|text|a11y|platform|widgets)/"
  "toolkit/gfx" "^${TOOLKIT_UPPER}/"
  "toolkit/text" "^${TOOLKIT_UPPER}/"
  "toolkit/a11y" "^${TOOLKIT_UPPER}/")

set(violations 0)
set(checked 0)
list(LENGTH RULES rule_items)
math(EXPR last "${rule_items} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET RULES ${i} folder)
  list(GET RULES ${j} forbidden)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${ROOT}"
    "${ROOT}/src/${folder}/*.h" "${ROOT}/src/${folder}/*.hpp" "${ROOT}/src/${folder}/*.cpp" "${ROOT}/src/${folder}/*.c")
  list(SORT files)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${ROOT}/${file}" lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
        set(header "${CMAKE_MATCH_1}")
        if(header MATCHES "${forbidden}")
          message("${file}:${n}: includes ${header}, above its layer")
          math(EXPR violations "${violations} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_layers: no sources found below ${ROOT}/src")
endif()
if(violations GREATER 0)
  message(FATAL_ERROR "check_layers: ${violations} upward include(s)")
endif()
message("check_layers: no upward include")

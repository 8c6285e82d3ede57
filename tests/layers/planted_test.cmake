# Shows that the layer check fails on planted upward includes and names each one, and that it
# passes the same tree once they are gone.
# Usage: cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P planted_test.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/src/base/clean.h" "#pragma once\n#include \"base/json.h\"\n#include <string>\n")
file(WRITE "${WORK}/src/toolkit/ui/clean.cpp" "#include \"toolkit/ui/ui.h\"\n#include \"os/fault.h\"\n")
file(WRITE "${WORK}/src/model/clean.cpp" "#include \"model/claude.h\"\n#include \"state/datadir.h\"\n")

function(run_check out_result out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${WORK} -P "${CHECK}"
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_check(result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a clean tree failed the check:\n${text}")
endif()

# One upward include of each kind: toolkit -> agent, os -> state (angle brackets, indented
# directive), toolkit/text -> toolkit/ui, toolkit/id -> toolkit/gfx, model -> agent.
file(WRITE "${WORK}/src/toolkit/ui/upward.h" "#pragma once\n\n#include \"agent/run_state.h\"\n")
file(WRITE "${WORK}/src/os/upward.cpp" "#include <string>\n  #  include <state/settings.h>\n")
file(WRITE "${WORK}/src/toolkit/text/reaches_ui.h" "#include \"toolkit/text/text.h\"\n#include \"toolkit/ui/style.h\"\n")
file(WRITE "${WORK}/src/toolkit/id/reaches_gfx.h" "#include \"toolkit/gfx/types.h\"\n")
file(WRITE "${WORK}/src/model/reaches_agent.cpp" "#include \"model/claude.h\"\n#include \"agent/run_state.h\"\n")

run_check(result text)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${text}")
endif()
foreach(expected
    "src/toolkit/ui/upward.h:3: includes agent/run_state.h"
    "src/os/upward.cpp:2: includes state/settings.h"
    "src/toolkit/text/reaches_ui.h:2: includes toolkit/ui/style.h"
    "src/toolkit/id/reaches_gfx.h:1: includes toolkit/gfx/types.h"
    "src/model/reaches_agent.cpp:2: includes agent/run_state.h"
    "5 upward include")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${text}")
  endif()
endforeach()
foreach(allowed "clean.h" "clean.cpp" "toolkit/text/text.h" "state/datadir.h")
  string(FIND "${text}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check reported an allowed include (${allowed}):\n${text}")
  endif()
endforeach()
message("planted upward includes reported:\n${text}")

# Sums up, after a test run, the ends of the programs' web processes that the
# journeys of the run recorded (each journey binary appends to ENDS), so a
# crash that the program's reload of its page hid is seen by whoever ran the
# tests. Run as `cmake -DENDS=<file> -P web_process_ends.cmake`.
cmake_policy(VERSION 3.20)
if(NOT EXISTS "${ENDS}")
  return()  # no journey ran
endif()
# A semicolon in a logged line would split it as a CMake list: it is kept
# aside while the file is cut into lines and fields.
set(semicolon "<semicolon>")
file(READ "${ENDS}" text)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(suites 0)
set(expected 0)
set(unexpected 0)
set(listed "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 kind)
  if(kind STREQUAL "suite")
    math(EXPR suites "${suites} + 1")
  elseif(kind STREQUAL "end")
    list(GET fields 1 how)
    list(GET fields 3 where)
    list(GET fields 4 program)
    list(GET fields 5 when)
    list(GET fields 6 said)
    if(how STREQUAL "expected")
      math(EXPR expected "${expected} + 1")
    else()
      math(EXPR unexpected "${unexpected} + 1")
      string(APPEND listed "\n  program \"${program}\", ${where}, at ${when}:\n    ${said}")
    endif()
  endif()
endforeach()
string(REPLACE "${semicolon}" ";" listed "${listed}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo
  "Web process ends in the journeys of this run: ${unexpected} unexpected, ${expected} expected by the journey that ended it (journey files run: ${suites}).${listed}")

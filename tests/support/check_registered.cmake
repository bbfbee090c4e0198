# Fails when a test binary holds a suite that no registered test runs.
cmake_policy(VERSION 3.25)
# cmake -DBINARY=path -DSUITES=a,b,c -P check_registered.cmake
execute_process(COMMAND "${BINARY}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed: ${status}")
endif()
string(REPLACE "," ";" registered "${SUITES}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines are the unindented "Suite.", "Prefix/Suite." or "Suite/0."
  # (typed suites add a comment); gtest_main's greeting is not one.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "/[0-9]+$" "" suite "${suite}")
    string(REGEX REPLACE "^.*/" "" suite "${suite}")
    if(NOT suite IN_LIST registered)
      message(FATAL_ERROR "${BINARY}: suite ${suite} (${line}) belongs to no registered test")
    endif()
  endif()
endforeach()

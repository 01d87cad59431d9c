# Configures and builds the program in a fresh directory with GoogleTest
# hidden, as on a machine that has only the program's own dependencies.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "expected the configure to succeed, it failed (${status}):\n${out}\n${err}")
endif()
string(REGEX MATCHALL "Tests are off: GoogleTest was not found" said "${out}")
list(LENGTH said times)
if(NOT times EQUAL 1)
  message(FATAL_ERROR "expected the configure to say once that the tests are off, it said so ${times} times:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK}" --target velmora
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/velmora")
  message(FATAL_ERROR "expected velmora to build without GoogleTest (${status}):\n${out}\n${err}")
endif()
if(EXISTS "${WORK}/tests")
  message(FATAL_ERROR "expected no tests to be configured, found ${WORK}/tests")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "configured and built velmora without GoogleTest; the tests were reported off once")

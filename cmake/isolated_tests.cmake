# Tests that start the real orvane binary listen on the fixed port 5000.
# Where a private network namespace can be made (tests/run_isolated.sh),
# each such test runs in one of its own and they all run side by side;
# elsewhere they fall back to running one at a time under the port5000
# resource lock.
#
#   orvane_add_isolated_test(<name> COMMAND <program> [<arg>...]
#                            [WORKING_DIRECTORY <dir>])
#
# <program> must be a path (use ${Python3_EXECUTABLE}, not the imported
# target): behind the wrapper it is an argument, which CMake leaves as is.
set(ORVANE_RUN_ISOLATED "${CMAKE_SOURCE_DIR}/tests/run_isolated.sh")

# The host decides: the Windows tests run under Wine on a Linux host.
if(NOT DEFINED ORVANE_TEST_NETNS AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
  execute_process(COMMAND sh "${ORVANE_RUN_ISOLATED}" --probe
    RESULT_VARIABLE netns_probe OUTPUT_QUIET ERROR_QUIET)
  if(netns_probe EQUAL 0)
    set(netns_default ON)
  else()
    set(netns_default OFF)
  endif()
  set(ORVANE_TEST_NETNS ${netns_default} CACHE BOOL
    "Run each test that starts orvane in a private network namespace")
  message(STATUS "Tests of the real binary in private network namespaces: ${ORVANE_TEST_NETNS}")
endif()

function(orvane_add_isolated_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "orvane_add_isolated_test(${name}): COMMAND is required")
  endif()
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(ORVANE_TEST_NETNS)
    add_test(NAME ${name} COMMAND sh "${ORVANE_RUN_ISOLATED}" ${arg_COMMAND}
      WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  else()
    add_test(NAME ${name} COMMAND ${arg_COMMAND}
      WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK port5000)
  endif()
endfunction()

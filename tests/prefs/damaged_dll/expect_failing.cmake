# Runs a test program that is expected to fail: it must end as GoogleTest ends a run with
# failures (exit status 1 and its closing list), and the failed tests must be exactly FAILING,
# in the order they ran. A crash ends with another status and without the list.
#
#   cmake -DPROGRAM=... [-DEMULATOR=...] -DFAILING=a,b,... -P expect_failing.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" FAILING "${FAILING}")

execute_process(
    COMMAND ${EMULATOR} "${PROGRAM}" --gtest_filter=pref_dialog_template.*:preferences_module.*
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" out "${out}")

# The closing list: "[  FAILED  ] NAME" lines after "listed below:".
set(failed "")
string(FIND "${out}" "listed below:\n" at)
if(NOT at EQUAL -1)
    string(SUBSTRING "${out}" ${at} -1 tail)
    string(REGEX MATCHALL "\n\\[  FAILED  \\] [A-Za-z0-9_.]+" lines "${tail}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^\n\\[  FAILED  \\] " "" name "${line}")
        list(APPEND failed ${name})
    endforeach()
endif()

if(NOT status EQUAL 1 OR NOT failed STREQUAL FAILING)
    message(FATAL_ERROR "${PROGRAM}: expected exit status 1 with the failed tests\n  ${FAILING}\n"
        "got status ${status} with\n  ${failed}\n--- output\n${out}\n--- errors\n${err}")
endif()
message(STATUS "${PROGRAM} failed as expected: ${failed}")

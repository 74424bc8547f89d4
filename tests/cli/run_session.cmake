# Runs tunetrail-player on one script in a fresh profile and compares what it prints with the
# expected files. "@MODULE_FILE@" in them stands for the module's file name on this platform,
# "@SCRIPT@" for the script's path as given;
# line ends are compared as LF, since a Windows program writes CRLF.
#
#   cmake -DPLAYER=... [-DEMULATOR=...] -DSCRIPT=... -DEXPECTED_OUT=... -DEXPECTED_ERR=...
#         -DEXPECTED_STATUS=... -DMODULE_FILE=... -DPROFILE=... [-DNO_PROFILE=ON] -P run_session.cmake
# With NO_PROFILE the run must leave no profile folder behind.
cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS PLAYER SCRIPT EXPECTED_OUT EXPECTED_ERR EXPECTED_STATUS MODULE_FILE PROFILE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_session.cmake needs -D${var}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${PROFILE}")
execute_process(
    COMMAND ${EMULATOR} "${PLAYER}" --profile "${PROFILE}" "${SCRIPT}"
    OUTPUT_VARIABLE actual_out
    ERROR_VARIABLE actual_err
    RESULT_VARIABLE actual_status)

function(expected_text file out_var)
    set(text "")
    if(EXISTS "${file}")
        file(READ "${file}" text)
    endif()
    string(REPLACE "@MODULE_FILE@" "${MODULE_FILE}" text "${text}")
    string(REPLACE "@SCRIPT@" "${SCRIPT}" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

expected_text("${EXPECTED_OUT}" expected_out)
expected_text("${EXPECTED_ERR}" expected_err)
string(REPLACE "\r\n" "\n" actual_out "${actual_out}")
string(REPLACE "\r\n" "\n" actual_err "${actual_err}")

set(failed FALSE)
foreach(stream IN ITEMS out err)
    if(NOT actual_${stream} STREQUAL expected_${stream})
        set(failed TRUE)
        string(TOUPPER "${stream}" stream_upper)
        set(actual_file "${PROFILE}.actual.${stream}")
        file(WRITE "${actual_file}" "${actual_${stream}}")
        message("std${stream} differs from ${EXPECTED_${stream_upper}}:\n--- expected\n${expected_${stream}}--- actual (kept in ${actual_file})\n${actual_${stream}}---")
    endif()
endforeach()
if(NOT "${actual_status}" STREQUAL "${EXPECTED_STATUS}")
    set(failed TRUE)
    message("exit status ${actual_status}, expected ${EXPECTED_STATUS}")
endif()
if(NO_PROFILE AND EXISTS "${PROFILE}")
    set(failed TRUE)
    message("the run left a profile folder: ${PROFILE}")
endif()
if(failed)
    message(FATAL_ERROR "session ${SCRIPT} did not give the expected output")
endif()

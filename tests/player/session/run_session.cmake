# Runs tunetrail-player on one script in a fresh profile and compares what it prints with the
# expected files. "@MODULE_FILE@" in them stands for the module's file name on this platform,
# "@SCRIPT@" for the script's path as given and "@PROFILE@" for the profile folder, which is
# made in a folder of the run's own under the system's temporary folder; line ends
# are compared as LF, since a Windows program writes CRLF. SEED names a folder whose files the
# profile starts with, ARGS more arguments before the script, UNCHANGED=ON asks that the profile
# still holds exactly the seed, and NO_PROFILE=ON that the run leaves no profile folder behind.
#
#   cmake -DPLAYER=... [-DEMULATOR=...] -DSCRIPT=... -DEXPECTED_OUT=... -DEXPECTED_ERR=...
#         -DEXPECTED_STATUS=... -DMODULE_FILE=... [-DSEED=...] [-DARGS=...]
#         [-DUNCHANGED=ON] [-DNO_PROFILE=ON] -P run_session.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var IN ITEMS PLAYER SCRIPT EXPECTED_OUT EXPECTED_ERR EXPECTED_STATUS MODULE_FILE)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_session.cmake needs -D${var}=...")
    endif()
endforeach()

# Named after the session and the build tree (two trees may run the same session at once), with
# a random part against a folder a failed run left.
set(temp /tmp)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
    set(temp "$ENV{TMPDIR}")
endif()
get_filename_component(session_name "${EXPECTED_OUT}" NAME_WE)
string(MD5 tree "${PLAYER}")
string(SUBSTRING "${tree}" 0 8 tree)
string(RANDOM LENGTH 8 ALPHABET 0123456789abcdef tag)
set(run_folder "${temp}/tunetrail-session-${session_name}-${tree}-${tag}")
file(REMOVE_RECURSE "${run_folder}")
file(MAKE_DIRECTORY "${run_folder}")
set(PROFILE "${run_folder}/profile")
if(DEFINED SEED)
    file(COPY "${SEED}/" DESTINATION "${PROFILE}")
endif()
execute_process(
    COMMAND ${EMULATOR} "${PLAYER}" --profile "${PROFILE}" ${ARGS} "${SCRIPT}"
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
    string(REPLACE "@PROFILE@" "${PROFILE}" text "${text}")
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
if(UNCHANGED)
    file(GLOB_RECURSE seed_files RELATIVE "${SEED}" "${SEED}/*")
    file(GLOB_RECURSE profile_files RELATIVE "${PROFILE}" "${PROFILE}/*")
    list(SORT seed_files)
    list(SORT profile_files)
    if(NOT seed_files STREQUAL profile_files)
        set(failed TRUE)
        message("the profile holds ${profile_files}, it was seeded with ${seed_files}")
    else()
        foreach(file IN LISTS seed_files)
            file(SHA256 "${SEED}/${file}" seed_hash)
            file(SHA256 "${PROFILE}/${file}" profile_hash)
            if(NOT seed_hash STREQUAL profile_hash)
                set(failed TRUE)
                message("${file} in the profile changed")
            endif()
        endforeach()
    endif()
endif()
if(failed)
    message(FATAL_ERROR "session ${SCRIPT} did not give the expected output (its folder is kept: ${run_folder})")
endif()
file(REMOVE_RECURSE "${run_folder}")

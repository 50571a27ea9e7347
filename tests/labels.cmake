# SPDX-License-Identifier: MIT
# Checks the labels of every test of the build BUILD_DIR, as CTest lists them, against what the
# README says they select:
# - each test carries one of KINDS, so that selecting by kind leaves none out;
# - no test carries both unit and slow: `ctest -L unit` is the routines' quick tests alone;
# - a test run under the emulator EMULATOR (its command's first word) carries qemu and slow, and
#   the speed gate (label speed) slow, so that `ctest -LE slow` leaves them out.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
    message(FATAL_ERROR "CTest lists no test in ${BUILD_DIR}")
endif()
set(problems)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${listing}" tests ${i} name)
    string(JSON first ERROR_VARIABLE no_command GET "${listing}" tests ${i} command 0)
    set(labels)
    string(JSON property_count ERROR_VARIABLE no_properties
           LENGTH "${listing}" tests ${i} properties)
    if(NOT no_properties AND property_count GREATER 0)
        math(EXPR last_property "${property_count} - 1")
        foreach(p RANGE ${last_property})
            string(JSON property GET "${listing}" tests ${i} properties ${p} name)
            if(property STREQUAL "LABELS")
                string(JSON label_count LENGTH "${listing}" tests ${i} properties ${p} value)
                math(EXPR last_label "${label_count} - 1")
                foreach(l RANGE ${last_label})
                    string(JSON label GET "${listing}" tests ${i} properties ${p} value ${l})
                    list(APPEND labels ${label})
                endforeach()
            endif()
        endforeach()
    endif()

    list(JOIN labels ", " shown)
    set(kinds ${labels})
    list(FILTER kinds INCLUDE REGEX "^(${KINDS})$")
    if(NOT kinds)
        list(APPEND problems "${name} carries none of ${KINDS} (labels: ${shown})")
    endif()
    if("unit" IN_LIST labels AND "slow" IN_LIST labels)
        list(APPEND problems "${name} carries both unit and slow")
    endif()
    if(NOT no_command AND first STREQUAL EMULATOR
       AND (NOT "qemu" IN_LIST labels OR NOT "slow" IN_LIST labels OR "unit" IN_LIST labels))
        list(APPEND problems "${name} runs under ${EMULATOR} but carries ${shown}, not qemu and "
                             "slow without unit")
    endif()
    if("speed" IN_LIST labels AND NOT "slow" IN_LIST labels)
        list(APPEND problems "${name}, the speed gate, does not carry slow")
    endif()
endforeach()
if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "Test labels that do not say what they mean:\n  ${problems}")
endif()

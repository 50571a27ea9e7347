# SPDX-License-Identifier: MIT
# Checks the shared library LIBRARY: its SONAME is SONAME, and the symbols it defines for others
# are exactly the three routines.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
if(NOT headers MATCHES "SONAME +([^\n]+)\n" OR NOT CMAKE_MATCH_1 STREQUAL SONAME)
    message(FATAL_ERROR "${LIBRARY}: SONAME '${CMAKE_MATCH_1}', expected '${SONAME}'")
endif()

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE " [^\n]*" "" symbols "${symbols}")
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
set(expected _Z10printArrayPKii _Z12copyArrayAltPiiPKii _Z9copyArrayPiiPKii)
if(NOT symbols STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${symbols}\nexpected:\n  ${expected}")
endif()

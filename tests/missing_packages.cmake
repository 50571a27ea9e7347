# SPDX-License-Identifier: MIT
# Configures the tests of SOURCE_DIR with CMake's and the environment's search paths turned off,
# so that none of the packages they need is found: configuring must fail with one message that
# names every one of them (qemu-user only on x86-64, where the tests run QEMU) and the command
# installing them all.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        -DBUILD_TESTING=ON -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
                        -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
set(packages libgtest-dev valgrind python3 pkgconf)
if(PROCESSOR MATCHES "x86_64|AMD64")
    list(APPEND packages qemu-user)
endif()
list(JOIN packages " " install)
string(REGEX MATCHALL "CMake Error" messages "${errors}")
list(LENGTH messages messages)
string(REGEX REPLACE "[ \n]+" " " flowed "${errors}")
if(NOT failed OR NOT messages EQUAL 1 OR NOT flowed MATCHES "apt-get install -y ${install} ")
    message(FATAL_ERROR "Configuring without the test packages (exit ${failed}) did not name "
                        "them all in one message (apt-get install -y ${install}):\n${errors}")
endif()

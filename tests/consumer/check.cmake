# SPDX-License-Identifier: MIT
# Builds and runs the consumer project one way (WAY: Subdirectory or Install) with the calling
# build's compiler, flags and library kind (SHARED), and runs its own test through CTest.
#
# Subdirectory: the consumer adds this source tree before its include(CTest). Its test must stay
# its own, no program may be built, and its install must hold only its own program. Configured
# again without a build type, the library's compile line must carry optimisation; in Debug, the
# debug flags and no optimisation.
#
# Install: each install component goes into an empty prefix of its own and must hold exactly its
# files, a whole install their union; the consumer is built from it through find_package, then
# once more by hand through pkg-config, and a C file including the header must be refused with
# the header's message.
set(consumer ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBOUNDED_COPY_EXPECTED_VERSION=${VERSION})
set(configure ${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/build ${common}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})

# The files below DIR, sorted, relative to it, in OUT.
function(installed_files dir out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    list(SORT files)
    set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Fails unless the files below DIR are exactly the list that follows.
function(expect_installed dir)
    installed_files(${dir} installed)
    set(expected ${ARGN})
    list(SORT expected)
    if(NOT installed STREQUAL expected)
        message(FATAL_ERROR "${dir} holds:\n  ${installed}\nexpected:\n  ${expected}")
    endif()
endfunction()

if(WAY STREQUAL "Subdirectory")
    set(subdirectory -DBOUNDED_COPY_SOURCE_DIR=${SOURCE_DIR} -DBOUNDED_COPY_STATIC=${STATIC}
        -DBUILD_SHARED_LIBS=${SHARED})
    list(APPEND configure ${subdirectory})
else()
    set(licence ${DOCDIR}/LICENSE)
    set(Runtime bin/bounded-copy-demo ${licence})
    string(TOLOWER "${BUILD_TYPE}" config)
    set(Development
        ${licence}
        include/bounded_copy/array_routines.h
        include/bounded_copy/version.h
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfig-${config}.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfig.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfigVersion.cmake
        ${LIBDIR}/pkgconfig/bounded-copy.pc)
    if(SHARED)
        list(APPEND Runtime ${LIBDIR}/libbounded-copy.so.${SOVERSION}
             ${LIBDIR}/libbounded-copy.so.${VERSION})
        list(APPEND Development ${LIBDIR}/libbounded-copy.so)
    else()
        list(APPEND Development ${LIBDIR}/libbounded-copy.a)
    endif()
    foreach(component IN ITEMS Runtime Development)
        execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
                                --prefix ${WORK_DIR}/${component}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        expect_installed(${WORK_DIR}/${component} ${${component}})
    endforeach()
    set(prefix ${WORK_DIR}/prefix)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    set(everything ${Runtime} ${Development})
    list(REMOVE_DUPLICATES everything)
    expect_installed(${prefix} ${everything})
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
endif()

execute_process(COMMAND ${configure} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/build --output-on-failure
                OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
if(NOT tests MATCHES "100% tests passed, 0 tests failed out of 1\n")
    message(FATAL_ERROR "The consumer's CTest run is not its one test:\n${tests}")
endif()

if(WAY STREQUAL "Subdirectory")
    installed_files(${WORK_DIR}/build built)
    list(FILTER built INCLUDE REGEX "(^|/)bounded-copy-demo(\\.exe)?$")
    if(built)
        message(FATAL_ERROR "The consumer's build built the program: ${built}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR}/build
                            --prefix ${WORK_DIR}/prefix
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    expect_installed(${WORK_DIR}/prefix bin/consumer)

    # The library's compile line, configured once more with the build type TYPE (empty: none).
    function(library_compile_line type out)
        set(build ${WORK_DIR}/build-type-${type})
        execute_process(COMMAND ${CMAKE_COMMAND} -S ${consumer} -B ${build} ${common}
                                ${subdirectory} -DCMAKE_BUILD_TYPE=${type}
                                -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        file(READ ${build}/compile_commands.json commands)
        string(JSON count LENGTH "${commands}")
        math(EXPR last "${count} - 1")
        foreach(i RANGE ${last})
            string(JSON file GET "${commands}" ${i} file)
            string(JSON command GET "${commands}" ${i} command)
            if(file STREQUAL "${SOURCE_DIR}/main.cpp")
                set(${out} "${command}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
        message(FATAL_ERROR "No compile line for ${SOURCE_DIR}/main.cpp in ${build}")
    endfunction()
    library_compile_line("" line)
    if(NOT line MATCHES " -O[23] " OR NOT line MATCHES " -DNDEBUG ")
        message(FATAL_ERROR "Without a build type the routines are compiled unoptimised: ${line}")
    endif()
    library_compile_line(Debug line)
    if(NOT line MATCHES " -g " OR line MATCHES " -O[1-3s]? " OR line MATCHES " -DNDEBUG ")
        message(FATAL_ERROR "A Debug build compiles the routines without its debug flags: ${line}")
    endif()
else()
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --modversion bounded-copy
                    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/bounded-copy.pc licence REGEX "^License:")
    if(NOT version STREQUAL VERSION OR NOT licence STREQUAL "License: MIT")
        message(FATAL_ERROR "bounded-copy.pc: version '${version}', '${licence}'; expected "
                            "version '${VERSION}', 'License: MIT'")
    endif()
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs bounded-copy
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    if(SHARED)
        string(APPEND flags " -Wl,-rpath,${prefix}/${LIBDIR}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${flags} ${LINKER_FLAGS}")
    execute_process(COMMAND ${CXX_COMPILER} ${consumer}/consumer.cpp ${flags}
                            "-DBOUNDED_COPY_EXPECTED_VERSION=\"${VERSION}\""
                            -o ${WORK_DIR}/consumer-pkg-config
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${WORK_DIR}/consumer-pkg-config COMMAND_ERROR_IS_FATAL ANY)

    # Compiled as C, the header stops with its own message instead of a link failure later.
    file(WRITE ${WORK_DIR}/c-caller.c
         "#include <bounded_copy/array_routines.h>\nint main(void) { return 0; }\n")
    execute_process(COMMAND ${CXX_COMPILER} -x c -fsyntax-only -I${prefix}/include
                            ${WORK_DIR}/c-caller.c
                    RESULT_VARIABLE failed ERROR_VARIABLE errors OUTPUT_QUIET)
    string(REGEX MATCHALL "error:" error_count "${errors}")
    list(LENGTH error_count error_count)
    if(NOT failed OR NOT errors MATCHES "which C cannot call" OR NOT error_count EQUAL 1)
        message(FATAL_ERROR "Compiled as C, the header gave (exit ${failed}):\n${errors}")
    endif()
endif()

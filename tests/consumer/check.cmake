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
# files, a whole install their union. What a developer installs, Development (with a shared
# library Runtime too, into the same prefix), is what the consumer is built against: through
# find_package, its installed program run from its own prefix, then once more by hand through
# pkg-config. With a shared library, Development alone must be refused by find_package with a
# message naming Runtime. A C file including the header, and a C++ file compiled as C++98, must
# be refused with the header's message.
#
# Both ways the consumer is built a second time as C++11 (with -Wall -Wextra -Wpedantic as
# errors): it must compile as C++11, not be raised to the library's C++17, and the library from
# the source tree must still be compiled as C++17.
set(consumer ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
set(common -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DBOUNDED_COPY_EXPECTED_VERSION=${VERSION})
set(configure ${CMAKE_COMMAND} -S ${consumer} ${common} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)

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

# Configures the consumer in BUILD with the further options that follow, builds it and runs its
# one test through CTest.
function(build_consumer build)
    execute_process(COMMAND ${configure} -B ${build} ${ARGN} OUTPUT_QUIET
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure
                    OUTPUT_VARIABLE tests COMMAND_ERROR_IS_FATAL ANY)
    if(NOT tests MATCHES "100% tests passed, 0 tests failed out of 1\n")
        message(FATAL_ERROR "The consumer's CTest run in ${build} is not its one test:\n${tests}")
    endif()
endfunction()

# The compile line of SOURCE in the build BUILD (configured with compile commands), in OUT.
function(compile_line build source out)
    file(READ ${build}/compile_commands.json commands)
    string(JSON count LENGTH "${commands}")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON file GET "${commands}" ${i} file)
        if(file STREQUAL source)
            string(JSON command GET "${commands}" ${i} command)
            set(${out} "${command}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "No compile line for ${source} in ${build}")
endfunction()

# Fails unless the compile line of SOURCE in BUILD asks for the standard STD (c++11, c++17).
function(expect_standard build source std)
    compile_line(${build} ${source} line)
    string(REPLACE "+" "\\+" pattern "${std}")
    if(NOT line MATCHES " -std=${pattern} ")
        message(FATAL_ERROR "${source} is not compiled as ${std}: ${line}")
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
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfig.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyTargets-${config}.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyTargets.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfigVersion.cmake
        ${LIBDIR}/pkgconfig/bounded-copy.pc)
    if(SHARED)
        list(APPEND Runtime ${LIBDIR}/libbounded-copy.so.${SOVERSION}
             ${LIBDIR}/libbounded-copy.so.${VERSION})
        list(APPEND Development ${LIBDIR}/libbounded-copy.so)
    else()
        list(APPEND Development ${LIBDIR}/libbounded-copy.a)
    endif()
    # Installs COMPONENT of the build into PREFIX.
    function(install_component component prefix)
        execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component}
                                --prefix ${prefix}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endfunction()
    foreach(component IN ITEMS Runtime Development)
        install_component(${component} ${WORK_DIR}/${component})
        expect_installed(${WORK_DIR}/${component} ${${component}})
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/whole
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    set(everything ${Runtime} ${Development})
    list(REMOVE_DUPLICATES everything)
    expect_installed(${WORK_DIR}/whole ${everything})

    # What the README has a developer install.
    set(prefix ${WORK_DIR}/Development)
    if(SHARED)
        execute_process(COMMAND ${configure} -B ${WORK_DIR}/build-development-alone
                                -DCMAKE_PREFIX_PATH=${prefix}
                        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
        string(REGEX REPLACE "[ \n]+" " " output "${output}")
        if(NOT failed OR NOT output MATCHES "it comes with the install component Runtime")
            message(FATAL_ERROR "Development alone, without Runtime, was not refused with a "
                                "message naming Runtime (exit ${failed}):\n${output}")
        endif()
        set(prefix ${WORK_DIR}/developer)
        foreach(component IN ITEMS Runtime Development)
            install_component(${component} ${prefix})
        endforeach()
    endif()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
endif()

build_consumer(${WORK_DIR}/build -DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${subdirectory})
set(cxx11 ${WORK_DIR}/build-cxx11)
build_consumer(${cxx11} ${subdirectory} -DCMAKE_CXX_STANDARD=11 -DCMAKE_CXX_STANDARD_REQUIRED=ON
               -DCMAKE_CXX_EXTENSIONS=OFF "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} -Wall -Wextra -Wpedantic")
expect_standard(${cxx11} ${consumer}/consumer.cpp c++11)
if(WAY STREQUAL "Subdirectory")
    expect_standard(${cxx11} ${SOURCE_DIR}/main.cpp c++17)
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
        compile_line(${build} ${SOURCE_DIR}/main.cpp line)
        set(${out} "${line}" PARENT_SCOPE)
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
    # Installed, the consumer runs from its own prefix: its install RPATH names the library's
    # directory, as CMake's INSTALL_RPATH_USE_LINK_PATH sets it.
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${WORK_DIR}/build
                            --prefix ${WORK_DIR}/consumer-prefix
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${WORK_DIR}/consumer-prefix/bin/consumer COMMAND_ERROR_IS_FATAL ANY)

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
    # As the README has it: a program linked against the shared library outside the loader's
    # paths names its directory as its rpath (or runs with LD_LIBRARY_PATH).
    if(SHARED)
        execute_process(COMMAND ${PKG_CONFIG} --variable=libdir bounded-copy
                        OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE
                        COMMAND_ERROR_IS_FATAL ANY)
        string(APPEND flags " -Wl,-rpath,${libdir}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${flags} ${LINKER_FLAGS}")
    execute_process(COMMAND ${CXX_COMPILER} ${consumer}/consumer.cpp ${flags}
                            "-DBOUNDED_COPY_EXPECTED_VERSION=\"${VERSION}\""
                            -o ${WORK_DIR}/consumer-pkg-config
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${WORK_DIR}/consumer-pkg-config COMMAND_ERROR_IS_FATAL ANY)

    # Compiled as C, or as C++ before C++11, the header stops with its own message (one error),
    # instead of a link failure or an error about noexcept later. Each case: the language
    # options, then what the message must say.
    file(WRITE ${WORK_DIR}/caller
         "#include <bounded_copy/array_routines.h>\nint main(void) { return 0; }\n")
    set(refusals "-x c|which C cannot call" "-x c++ -std=c++98|needs C\\+\\+11 or later")
    foreach(refusal IN LISTS refusals)
        string(REPLACE "|" ";" refusal "${refusal}")
        list(GET refusal 0 language)
        list(GET refusal 1 expected)
        separate_arguments(options UNIX_COMMAND "${language}")
        execute_process(COMMAND ${CXX_COMPILER} ${options} -fsyntax-only -I${prefix}/include
                                ${WORK_DIR}/caller
                        RESULT_VARIABLE failed ERROR_VARIABLE errors OUTPUT_QUIET)
        string(REGEX MATCHALL "error:" error_count "${errors}")
        list(LENGTH error_count error_count)
        if(NOT failed OR NOT errors MATCHES "${expected}" OR NOT error_count EQUAL 1)
            message(FATAL_ERROR "Compiled with ${language}, the header gave (exit ${failed}):\n"
                                "${errors}")
        endif()
    endforeach()
endif()

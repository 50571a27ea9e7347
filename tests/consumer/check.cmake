# Builds and runs the consumer project one way (WAY: Subdirectory or Install) with the calling
# build's compiler, flags and library kind (SHARED). Install first installs BUILD_DIR into an empty
# prefix, checks that nothing but the program, the library, the header and the package files land
# there, builds the consumer through find_package, and then once more by hand through pkg-config.
set(consumer ${CMAKE_CURRENT_LIST_DIR})
file(REMOVE_RECURSE ${WORK_DIR})
set(configure ${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

if(WAY STREQUAL "Subdirectory")
    list(APPEND configure -DBOUNDED_COPY_SOURCE_DIR=${SOURCE_DIR} -DBOUNDED_COPY_STATIC=${STATIC}
         -DBUILD_SHARED_LIBS=${SHARED})
else()
    set(prefix ${WORK_DIR}/prefix)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
    list(SORT installed)
    string(TOLOWER "${BUILD_TYPE}" config)
    set(expected
        bin/bounded-copy-demo
        include/bounded_copy/array_routines.h
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfig-${config}.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfig.cmake
        ${LIBDIR}/cmake/BoundedCopy/BoundedCopyConfigVersion.cmake
        ${LIBDIR}/pkgconfig/bounded-copy.pc)
    if(SHARED)
        list(APPEND expected ${LIBDIR}/libbounded-copy.so ${LIBDIR}/libbounded-copy.so.${SOVERSION}
             ${LIBDIR}/libbounded-copy.so.${VERSION})
    else()
        list(APPEND expected ${LIBDIR}/libbounded-copy.a)
    endif()
    list(SORT expected)
    if(NOT installed STREQUAL expected)
        message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
    endif()
    list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
endif()

execute_process(COMMAND ${configure} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WORK_DIR}/build/consumer COMMAND_ERROR_IS_FATAL ANY)

if(WAY STREQUAL "Install")
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs bounded-copy
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    if(SHARED)
        string(APPEND flags " -Wl,-rpath,${prefix}/${LIBDIR}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${CXX_FLAGS} ${flags} ${LINKER_FLAGS}")
    execute_process(COMMAND ${CXX_COMPILER} ${consumer}/consumer.cpp ${flags}
                            -o ${WORK_DIR}/consumer-pkg-config
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${WORK_DIR}/consumer-pkg-config COMMAND_ERROR_IS_FATAL ANY)
endif()

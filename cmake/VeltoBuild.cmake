# Common compile settings for every target of the project.

add_library(velto_options INTERFACE)
target_compile_options(velto_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(VELTO_WERROR)
    target_compile_options(velto_options INTERFACE -Werror)
endif()

if(VELTO_SANITIZE)
    set(_velto_san_flags -fsanitize=${VELTO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${_velto_san_flags})
    add_link_options(-fsanitize=${VELTO_SANITIZE})
endif()

# Include root of the platform stand-ins: <CoreFoundation/CoreFoundation.h>, <IOKit/IOKitLib.h> ...
set(VELTO_PLATFORM_INCLUDE ${PROJECT_SOURCE_DIR}/Platform)
# Include root of product code: "Shared/...", "VeltoDaemon/..."
set(VELTO_PRODUCT_INCLUDE ${PROJECT_SOURCE_DIR})

# The tests' runtime folder: Qt programs started by the tests use it, not the machine's
# shared /tmp/runtime-USER, which every run of the tests as that user would share.
set(VELTO_TEST_RUNTIME_DIR ${PROJECT_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${VELTO_TEST_RUNTIME_DIR})
file(CHMOD ${VELTO_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Compiled into every test and benchmark program: run by hand from any folder, it finds
# the build folder as under ctest.
set(VELTO_BUILD_FOLDER_SOURCE ${PROJECT_BINARY_DIR}/velto-build-folder.cpp)
configure_file(${PROJECT_SOURCE_DIR}/tests/support/BuildFolderDefault.cpp.in
    ${VELTO_BUILD_FOLDER_SOURCE} @ONLY)

# velto_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [TEST_PREFIX p]
#                [RESOURCE_LOCK r])
# One GoogleTest executable; each TEST becomes a ctest entry, its name led by TEST_PREFIX
# when the same tests are compiled more than once (so each copy has a name of its own).
function(velto_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;TEST_PREFIX;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES} ${VELTO_BUILD_FOLDER_SOURCE})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} velto_options GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(_props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        list(APPEND _props LABELS "${T_LABELS}")
    endif()
    if("threaded" IN_LIST T_LABELS)
        set_property(GLOBAL APPEND PROPERTY VELTO_THREADED_TESTS ${T_NAME})
    endif()
    if(T_RESOURCE_LOCK)
        list(APPEND _props RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${T_NAME}
        TEST_PREFIX "${T_TEST_PREFIX}"
        PROPERTIES ${_props}
        ENVIRONMENT "VELTO_BUILD_DIR=${PROJECT_BINARY_DIR};XDG_RUNTIME_DIR=${VELTO_TEST_RUNTIME_DIR}"
        DISCOVERY_TIMEOUT 60)
endfunction()

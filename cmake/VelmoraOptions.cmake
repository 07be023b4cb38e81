include(GNUInstallDirs)
# The window's module, installed apart from the program: it is loaded at run time, not linked. In the
# architecture's folder, where the package's private libraries go and no ldconfig run is needed.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(VELMORA_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/velmora)
else()
    set(VELMORA_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/velmora)
endif()

# Common compile options carried by every target of the project.
add_library(velmora_options INTERFACE)
target_compile_features(velmora_options INTERFACE cxx_std_20)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(velmora_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    VELMORA_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    VELMORA_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    VELMORA_VERSION_PATCH=${PROJECT_VERSION_PATCH}
    VELMORA_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
target_include_directories(velmora_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(VELMORA_WERROR)
    target_compile_options(velmora_options INTERFACE -Werror)
endif()
if(VELMORA_SANITIZE)
    target_compile_options(velmora_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()
if(VELMORA_FUZZ)
    # Everything the targets link is instrumented for coverage; the targets add the fuzzer's main.
    target_compile_options(velmora_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
        -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# One QTest executable per source file: velmora_add_test(Name SOURCES... LIBS...)
# Each runs in a temporary home and XDG folders of its own (tests/testhome.cpp), however it is started.
function(velmora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/testhome.cpp)
    target_link_libraries(${name} PRIVATE velmora_options Qt6::Test ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ASSUME_STDERR_HAS_CONSOLE=1")
endfunction()

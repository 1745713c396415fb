# Precompiled headers for the translation units that spend most of their compile time in
# headers: GoogleTest's and GoogleMock's (every test) and Qt's (every target that uses Qt).
# Each set is compiled once, in a small host target of its own, and every target that uses
# it reuses that one header (REUSE_FROM), so a precompiled header costs one compile per
# build instead of one per target. velto_precompile_headers() runs once, after every target
# is defined, and picks the set from what each target links; no target lists them itself.
#
# A target whose flags differ from its host's (another -f option, say) still builds: the
# compiler then reads the headers as it would without the precompiled one.

option(VELTO_PRECOMPILED_HEADERS "Precompile the GoogleTest and Qt headers" ON)

set(_velto_pch_std <string> <vector> <map> <memory> <functional> <optional> <thread> <mutex>
    <chrono> <sstream> <fstream> <iostream> <algorithm>)
set(_velto_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)
# The Qt classes the tree uses most, not the whole module: each build folder keeps its
# precompiled headers, and the whole of Qt Widgets would be some 0.4 GB per header.
set(_velto_pch_qt <QApplication> <QWidget> <QLabel> <QPushButton> <QString> <QTextEdit>
    <QSlider> <QRadioButton> <QTimer> <QStyle> <QPointer> <QDialog> <QCheckBox> <QLineEdit>
    <QVBoxLayout> <QHBoxLayout>)

# Every target defined in dir and below.
function(_velto_targets_below dir out)
    get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
        _velto_targets_below("${_sub}" _more)
        list(APPEND _targets ${_more})
    endforeach()
    set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Whether target compiles with GoogleTest's and Qt Widgets' headers: what it links itself,
# and what the libraries it links pass on to their users (never their private links).
function(_velto_links_of target out_gtest out_qt out_any_qt)
    set(_gtest OFF)
    set(_qt OFF)
    set(_any_qt OFF)
    set(_glib OFF)
    set(_seen "")
    get_target_property(_queue ${target} LINK_LIBRARIES)
    if(NOT _queue)
        set(_queue "")
    endif()
    while(_queue)
        list(POP_FRONT _queue _item)
        # "$<LINK_LIBRARY:WHOLE_ARCHIVE,Lib>": the library; "$<LINK_ONLY:Lib>" passes nothing on.
        if(_item MATCHES "^\\$<LINK_ONLY:")
            continue()
        endif()
        string(REGEX REPLACE "^\\$<[A-Z_]+:([^,>]*,)?([^>]+)>$" "\\2" _item "${_item}")
        if(_item IN_LIST _seen OR _item MATCHES "NOTFOUND$")
            continue()
        endif()
        list(APPEND _seen ${_item})
        if(_item MATCHES "^GTest::")
            set(_gtest ON)
        elseif(_item MATCHES "^PkgConfig::")
            # GLib's headers (umockdev's) name fields "signals", which Qt's define away:
            # they must come before Qt's, so such a target takes no Qt headers first.
            set(_glib ON)
        elseif(_item MATCHES "^Qt6::")
            # Qt makes its users -fPIC; only Widgets' users have all of its definitions.
            set(_any_qt ON)
            if(_item STREQUAL "Qt6::Widgets")
                set(_qt ON)
            endif()
        elseif(TARGET ${_item})
            get_target_property(_imported ${_item} IMPORTED)
            get_target_property(_interface ${_item} INTERFACE_LINK_LIBRARIES)
            if(NOT _imported AND _interface)
                list(APPEND _queue ${_interface})
            endif()
        endif()
    endwhile()
    set(${out_gtest} ${_gtest} PARENT_SCOPE)
    set(${out_qt} ${_qt} PARENT_SCOPE)
    set(${out_any_qt} ${_any_qt} PARENT_SCOPE)
    if(_glib AND _qt)
        set(${out_qt} OFF PARENT_SCOPE)
    endif()
endfunction()

# The host of one header set: an executable for executables (-fPIE), a static library where
# Qt makes everything -fPIC.
function(_velto_pch_host name kind)
    set(_source "${PROJECT_BINARY_DIR}/velto-pch/${name}.cpp")
    if(NOT EXISTS "${_source}")
        file(WRITE "${_source}" "int main() { return 0; }\n")
    endif()
    if(kind STREQUAL "gtest")
        add_executable(${name} EXCLUDE_FROM_ALL "${_source}")
        target_link_libraries(${name} PRIVATE velto_options GTest::gtest GTest::gmock)
        target_precompile_headers(${name} PRIVATE ${_velto_pch_std} ${_velto_pch_gtest})
    elseif(kind STREQUAL "qt")
        add_library(${name} STATIC EXCLUDE_FROM_ALL "${_source}")
        target_link_libraries(${name} PRIVATE velto_options Qt6::Widgets)
        target_precompile_headers(${name} PRIVATE ${_velto_pch_std} ${_velto_pch_qt})
    else()
        add_executable(${name} EXCLUDE_FROM_ALL "${_source}")
        target_link_libraries(${name} PRIVATE velto_options GTest::gtest GTest::gmock Qt6::Widgets)
        target_precompile_headers(${name} PRIVATE ${_velto_pch_std} ${_velto_pch_gtest}
                                  ${_velto_pch_qt})
    endif()
endfunction()

function(velto_precompile_headers)
    if(NOT VELTO_PRECOMPILED_HEADERS)
        return()
    endif()
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    _velto_targets_below("${PROJECT_SOURCE_DIR}" _targets)
    set(_hosts "")
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        get_target_property(_own ${_target} PRECOMPILE_HEADERS)
        get_target_property(_reused ${_target} PRECOMPILE_HEADERS_REUSE_FROM)
        get_target_property(_sources ${_target} SOURCES)
        if(_own OR _reused OR NOT _sources MATCHES "\\.(cpp|cc|cxx)(;|$)")
            continue()
        endif()
        _velto_links_of(${_target} _gtest _qt _any_qt)
        if(_gtest AND _qt AND _type STREQUAL "EXECUTABLE")
            set(_kind gtest-qt)
        elseif(_gtest AND NOT _any_qt AND _type STREQUAL "EXECUTABLE")
            set(_kind gtest)
        elseif(_qt AND NOT _gtest)
            set(_kind qt)
        else()
            continue()
        endif()
        set(_host velto_pch_${_kind})
        if(NOT _host IN_LIST _hosts)
            _velto_pch_host(${_host} ${_kind})
            list(APPEND _hosts ${_host})
        endif()
        target_precompile_headers(${_target} REUSE_FROM ${_host})
    endforeach()
endfunction()

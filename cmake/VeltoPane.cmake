# Preference pane bundles and the host that loads them.
#
# The host (SystemPreferences) carries the one copy of the platform layers in the process:
# it links every platform library whole and exports their symbols. A pane bundle links no
# platform library: it gets their headers and resolves their symbols against the host when
# it is loaded. Product libraries a pane uses (VeltoSharedPane, VeltoPreferenceFiles …)
# are linked into the bundle as they are, without the platform libraries they name.

# Marks libraries as provided by the pane host.
function(velto_provided_by_host)
    foreach(lib ${ARGN})
        set_target_properties(${lib} PROPERTIES VELTO_PROVIDED_BY_HOST TRUE)
        set_property(GLOBAL APPEND PROPERTY VELTO_HOST_LIBRARIES ${lib})
    endforeach()
endfunction()

# Collects, depth first, the static product libraries below LIB (into the list named
# by OUT_STATIC) and every library whose headers the pane needs (OUT_USAGE); stops at
# what the host provides.
function(_velto_pane_walk lib out_static out_usage out_other)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(lib MATCHES "^\\$<" OR lib STREQUAL "")
        return()
    endif()
    if(NOT TARGET ${lib})
        set(other ${${out_other}})
        list(APPEND other ${lib})
        set(${out_other} ${other} PARENT_SCOPE)
        return()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
        set(lib ${aliased})
    endif()
    set(usage ${${out_usage}})
    set(static ${${out_static}})
    set(other ${${out_other}})
    if(lib IN_LIST usage)
        return()
    endif()
    list(APPEND usage ${lib})
    get_target_property(provided ${lib} VELTO_PROVIDED_BY_HOST)
    get_target_property(type ${lib} TYPE)
    if(NOT provided)
        if(type STREQUAL "STATIC_LIBRARY")
            list(APPEND static ${lib})
        elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND other ${lib})
        endif()
        get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
        if(deps)
            foreach(dep ${deps})
                _velto_pane_walk(${dep} static usage other)
            endforeach()
        endif()
    endif()
    set(${out_static} ${static} PARENT_SCOPE)
    set(${out_usage} ${usage} PARENT_SCOPE)
    set(${out_other} ${other} PARENT_SCOPE)
endfunction()

# Links TARGET (a pane's shared object) to product libraries LIBS without the platform
# libraries below them.
function(velto_link_pane_libraries target)
    set(static "")
    set(usage "")
    set(other "")
    foreach(lib ${ARGN})
        _velto_pane_walk(${lib} static usage other)
    endforeach()
    foreach(lib ${usage})
        target_include_directories(${target} PRIVATE
            $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${target} PRIVATE
            $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    set(files "")
    foreach(lib ${static})
        list(APPEND files $<TARGET_FILE:${lib}>)
        add_dependencies(${target} ${lib})
    endforeach()
    if(files)
        target_link_libraries(${target} PRIVATE -Wl,--start-group ${files} -Wl,--end-group)
    endif()
    foreach(lib ${other})
        if(TARGET ${lib})
            get_target_property(type ${lib} TYPE)
            if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "SHARED_LIBRARY"
               OR type STREQUAL "UNKNOWN_LIBRARY")
                target_link_libraries(${target} PRIVATE ${lib})
            endif()
        elseif(NOT lib MATCHES "^-")
            target_link_libraries(${target} PRIVATE ${lib})
        endif()
    endforeach()
endfunction()

# velto_add_pane_bundle(NAME name SOURCES … INFO_PLIST file [LIBS …] [RESOURCES …]
#                       [OUTPUT_DIRECTORY dir] [INSTALL_DESTINATION dir])
# Builds <dir>/<name>.prefPane: Contents/Info.plist (configured with @VAR@ from the
# given file; ${PANE_EXECUTABLE} is the shared object's name, which is the NAME),
# Contents/MacOS/<name> (the shared object) and Contents/Resources/ (each RESOURCES
# file, or a folder's content, copied). LIBS are product libraries (see above).
function(velto_add_pane_bundle)
    cmake_parse_arguments(P "" "NAME;INFO_PLIST;OUTPUT_DIRECTORY;INSTALL_DESTINATION"
        "SOURCES;LIBS;RESOURCES" ${ARGN})
    if(NOT P_OUTPUT_DIRECTORY)
        set(P_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(bundle ${P_OUTPUT_DIRECTORY}/${P_NAME}.prefPane)
    add_library(${P_NAME} MODULE ${P_SOURCES})
    set_target_properties(${P_NAME} PROPERTIES
        PREFIX "" SUFFIX "" OUTPUT_NAME ${P_NAME}
        LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
        VELTO_PANE_BUNDLE ${bundle})
    target_link_libraries(${P_NAME} PRIVATE VeltoPaneInterface velto_options)
    velto_link_pane_libraries(${P_NAME} ${P_LIBS})

    set(PANE_EXECUTABLE ${P_NAME})
    configure_file(${P_INFO_PLIST} ${bundle}/Contents/Info.plist @ONLY)
    file(MAKE_DIRECTORY ${bundle}/Contents/Resources)
    set(copies "")
    foreach(resource ${P_RESOURCES})
        get_filename_component(resource ${resource} ABSOLUTE)
        if(IS_DIRECTORY ${resource})
            list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_directory ${resource}
                ${bundle}/Contents/Resources)
        else()
            list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy ${resource}
                ${bundle}/Contents/Resources/)
        endif()
    endforeach()
    if(copies)
        add_custom_target(${P_NAME}_resources ALL ${copies} DEPENDS ${P_RESOURCES} VERBATIM)
        add_dependencies(${P_NAME} ${P_NAME}_resources)
    endif()
    if(P_INSTALL_DESTINATION)
        install(DIRECTORY ${bundle} DESTINATION ${P_INSTALL_DESTINATION} USE_SOURCE_PERMISSIONS
            COMPONENT pane)
    endif()
endfunction()

# The install manifest: `cmake --install` records every file it places for the product's
# components, and every folder it had to create for them, in one file inside the prefix,
# beside the uninstaller's bundle. The uninstall script reads it to remove exactly those.
#
#   <prefix>/lib/velto/install-manifest
#     # comment lines
#     file <component> <sha256> <absolute path>
#     folder <component> <absolute path>
#
# Paths are the installed ones (without DESTDIR). A file's checksum is that of what was
# installed, so that a file changed since, or replaced by another installation, is not
# taken for the product's. Installing a component again replaces its file lines and keeps
# its folder lines.
#
# A file of the platform stand-ins that a product component also installs (plutil comes
# with the daemon) is left out (VELTO_MANIFEST_PLATFORM_FILES).
#
# How a run finds out which files are a component's: before anything is installed, the
# component is installed once more into a scratch folder below the build folder (a probe);
# what lands there is the component's, and each of its folders that does not exist yet in
# the real destination is one this install creates. After the real install the manifest is
# written from the probe, with the checksums of the installed files. So the manifest is
# right for a full install (`cmake --install build`) and for a single component alike.

# The components whose files are the product's. One line per component.
set(VELTO_MANIFEST_COMPONENTS
    daemon
    pane
    cli
)

# Files that a product component installs but that belong to the platform stand-ins (the
# "operating system" here), below the prefix: they stay when the product is removed.
set(VELTO_MANIFEST_PLATFORM_FILES
    ${CMAKE_INSTALL_BINDIR}/plutil
    ${CMAKE_INSTALL_BINDIR}/SystemPreferences
    ${CMAKE_INSTALL_DATADIR}/applications/SystemPreferences.desktop
)

# Where the uninstaller's bundle and the manifest go, below the prefix.
set(VELTO_APPLICATION_DIR "lib/velto")

set(_velto_manifest_work "${PROJECT_BINARY_DIR}/velto-manifest")

# Runs first in every install: probes the components this run installs.
function(velto_manifest_probe_rule)
    install(CODE "
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
if(NOT VELTO_MANIFEST_PROBING)
    # One install at a time from this build folder, held to the end of this cmake process:
    # the rules below stage the files they generate (units, desktop entries naming the
    # prefix) in the build folder before copying them, so two installs at once, to two
    # prefixes, would copy each other's.
    file(LOCK \"${PROJECT_BINARY_DIR}/velto-install.lock\" GUARD PROCESS TIMEOUT 900
         RESULT_VARIABLE _locked)
    if(NOT _locked EQUAL 0)
        message(FATAL_ERROR \"Could not wait for the other install from ${PROJECT_BINARY_DIR} to end: \${_locked}\")
    endif()
    set(_components \"${VELTO_MANIFEST_COMPONENTS}\")
    if(CMAKE_INSTALL_COMPONENT)
        if(CMAKE_INSTALL_COMPONENT IN_LIST _components)
            set(_components \"\${CMAKE_INSTALL_COMPONENT}\")
        else()
            set(_components \"\")
        endif()
    endif()
    # A folder of this run's own for the probe's scratch files; the record rule below finds
    # it under the same name.
    string(RANDOM LENGTH 16 _run)
    set(VELTO_MANIFEST_RUN \"${_velto_manifest_work}/\${_run}\")
    foreach(_component IN LISTS _components)
        set(_scratch \"\${VELTO_MANIFEST_RUN}/scratch-\${_component}\")
        execute_process(
            COMMAND \"${CMAKE_COMMAND}\" -E env \"DESTDIR=\${_scratch}\"
                \"${CMAKE_COMMAND}\" -DVELTO_MANIFEST_PROBING=ON
                \"-DCMAKE_INSTALL_COMPONENT=\${_component}\"
                \"-DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX}\"
                \"-DCMAKE_INSTALL_CONFIG_NAME=\${CMAKE_INSTALL_CONFIG_NAME}\"
                -P \"${PROJECT_BINARY_DIR}/cmake_install.cmake\"
            RESULT_VARIABLE _result OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            message(FATAL_ERROR \"Could not list the files of component \${_component}:\\n\${_output}\")
        endif()
        file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE \"\${_scratch}\" \"\${_scratch}/*\")
        set(_lines \"\")
        set(_folders \"\")
        set(_platform \"\")
        foreach(_kept IN ITEMS ${VELTO_MANIFEST_PLATFORM_FILES})
            list(APPEND _platform \"\${CMAKE_INSTALL_PREFIX}/\${_kept}\")
        endforeach()
        foreach(_file IN LISTS _files)
            set(_path \"/\${_file}\")
            if(_path IN_LIST _platform)
                continue()
            endif()
            if(_path MATCHES \"[\\n\\r]\")
                message(FATAL_ERROR \"Cannot record a path with a line break: \${_path}\")
            endif()
            string(APPEND _lines \"file \${_path}\\n\")
            get_filename_component(_folder \"\${_path}\" DIRECTORY)
            while(NOT _folder STREQUAL \"/\" AND NOT EXISTS \"\$ENV{DESTDIR}\${_folder}\")
                if(NOT _folder IN_LIST _folders)
                    list(APPEND _folders \"\${_folder}\")
                    string(APPEND _lines \"folder \${_folder}\\n\")
                endif()
                get_filename_component(_folder \"\${_folder}\" DIRECTORY)
            endwhile()
        endforeach()
        file(WRITE \"\${VELTO_MANIFEST_RUN}/\${_component}.probe\" \"\${_lines}\")
        file(REMOVE_RECURSE \"\${_scratch}\")
    endforeach()
endif()
cmake_policy(POP)
" ALL_COMPONENTS)
endfunction()

# Runs last in every install: merges what the probe found into the manifest.
function(velto_manifest_record_rule)
    install(CODE "
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
if(NOT VELTO_MANIFEST_PROBING AND VELTO_MANIFEST_RUN)
    file(GLOB _probes \"\${VELTO_MANIFEST_RUN}/*.probe\")
    if(_probes)
        set(_manifest_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VELTO_APPLICATION_DIR}\")
        set(_manifest \"\${_manifest_dir}/install-manifest\")
        set(_recorded \"\")
        foreach(_probe IN LISTS _probes)
            get_filename_component(_component \"\${_probe}\" NAME_WE)
            list(APPEND _recorded \"\${_component}\")
        endforeach()
        # Keep the other components' lines and this component's folders.
        set(_kept \"\")
        if(EXISTS \"\${_manifest}\")
            file(STRINGS \"\${_manifest}\" _old)
            foreach(_line IN LISTS _old)
                if(_line MATCHES \"^file ([^ ]+) \")
                    if(CMAKE_MATCH_1 IN_LIST _recorded)
                        continue()
                    endif()
                endif()
                if(_line MATCHES \"^(file|folder) \")
                    list(APPEND _kept \"\${_line}\")
                endif()
            endforeach()
        endif()
        foreach(_probe IN LISTS _probes)
            get_filename_component(_component \"\${_probe}\" NAME_WE)
            file(STRINGS \"\${_probe}\" _entries)
            foreach(_entry IN LISTS _entries)
                if(_entry MATCHES \"^file (.*)$\")
                    file(SHA256 \"\$ENV{DESTDIR}\${CMAKE_MATCH_1}\" _sum)
                    list(APPEND _kept \"file \${_component} \${_sum} \${CMAKE_MATCH_1}\")
                elseif(_entry MATCHES \"^folder (.*)$\")
                    list(APPEND _kept \"folder \${_component} \${CMAKE_MATCH_1}\")
                endif()
            endforeach()
        endforeach()
        list(REMOVE_DUPLICATES _kept)
        list(SORT _kept)
        set(_text \"# Velto install manifest: what cmake --install placed for the product.\\n\")
        string(APPEND _text \"# The uninstaller removes these; do not edit.\\n\")
        foreach(_line IN LISTS _kept)
            string(APPEND _text \"\${_line}\\n\")
        endforeach()
        file(MAKE_DIRECTORY \"\${_manifest_dir}\")
        file(WRITE \"\${_manifest}.new\" \"\${_text}\")
        file(CHMOD \"\${_manifest}.new\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        file(RENAME \"\${_manifest}.new\" \"\${_manifest}\")
        # A record of an earlier uninstall no longer says anything about this install.
        file(REMOVE \"\${_manifest_dir}/uninstalled-manifest\")
        message(STATUS \"Recorded: \${_manifest}\")
    endif()
    file(REMOVE_RECURSE \"\${VELTO_MANIFEST_RUN}\")
endif()
cmake_policy(POP)
" ALL_COMPONENTS)
endfunction()

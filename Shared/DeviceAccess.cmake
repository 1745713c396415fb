# The device-access classes and the settings model, compiled twice: once for the daemon,
# with the older external-method calls, and once for the pane, with the newer ones.

set(VELTO_DEVICE_ACCESS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneExternalMethods.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneShDrVeltoUsbUserClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneUsbVeltoUserClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneShDrVeltoUsbDeviceEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneUsbVeltoConfigurableDevice.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OrvaneUsbVeltoPreferences.cpp
)

find_package(Threads REQUIRED)

function(velto_add_device_access_library NAME LEGACY)
    add_library(${NAME} STATIC ${VELTO_DEVICE_ACCESS_SOURCES})
    target_include_directories(${NAME} PUBLIC ${VELTO_PRODUCT_INCLUDE})
    target_compile_definitions(${NAME} PRIVATE ORVANE_LEGACY_CONNECT_METHODS=${LEGACY})
    target_link_libraries(${NAME}
        PUBLIC VeltoPreferenceFiles PlatformIOKit PlatformMach PlatformCoreFoundation
               PlatformCarbon PlatformFoundation Threads::Threads
        PRIVATE velto_options)
endfunction()

velto_add_device_access_library(VeltoSharedDaemon 1)
velto_add_device_access_library(VeltoSharedPane 0)

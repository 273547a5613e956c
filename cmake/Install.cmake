# The system install (`cmake --install`, prefix /usr/local unless told) and the Debian package made
# from it (`cpack -G DEB`, prefix /usr): each plug-in in the folder under the prefix that its hosts
# search (lib/lv2, lib/vst3, lib/clap), the standalone app as `pelm-transient` with its desktop
# entry and icons, pelm-render and the manual. On Windows, the installer (`cpack -G NSIS`, below).

if(WIN32)
    include(cmake/InstallWindows.cmake)
    return()
endif()

foreach(format LV2 VST3)
    if(TARGET PelmTransient_${format})
        get_target_property(bundle PelmTransient_${format} JUCE_PLUGIN_ARTEFACT_FILE)
        string(TOLOWER ${format} folder)
        install(DIRECTORY ${bundle} DESTINATION lib/${folder} USE_SOURCE_PERMISSIONS)
    endif()
endforeach()
if(TARGET PelmTransient_CLAP)
    install(TARGETS PelmTransient_CLAP LIBRARY DESTINATION lib/clap)
endif()

install(PROGRAMS $<TARGET_FILE:PelmTransient_Standalone> DESTINATION bin RENAME pelm-transient)
if(TARGET pelm-render)
    install(TARGETS pelm-render RUNTIME DESTINATION bin)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/resources/pelm-transient.desktop DESTINATION share/applications)
# the manual, where the window's help finds it (plugin/Help.cpp)
if(TARGET pelm_manual)
    install(DIRECTORY ${PELM_MANUAL_DIR}/ DESTINATION share/doc/pelm-transient/manual)
endif()
# drawn at each size by tools/make_logo.py --icons
foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/${size}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME pelm-transient.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelm-transient)
set(CPACK_PACKAGE_VENDOR Pelm)
set(CPACK_PACKAGE_CONTACT "Pelm <support@pelm.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://pelm.audio)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Transient shaper plug-in (LV2, VST3, CLAP) and standalone app")
set(CPACK_PACKAGE_DESCRIPTION "Raises or lowers the attack and the sustain of a mono or stereo signal, over the whole signal or in three bands.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# the libraries the binaries link, found by dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

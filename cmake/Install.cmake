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

# The framework's bundles and the Standalone go in as files, which install(TARGETS)'s stripping
# (CPACK_STRIP_FILES) never reaches, and that stripping leaves the compilers' .comment in: every
# binary is stripped here as Debian's packaging strips them.
set(pelm_stripped
    lib/lv2/PelmTransient.lv2/libPelmTransient.so
    lib/vst3/PelmTransient.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/PelmTransient.so
    lib/clap/PelmTransient.clap
    bin/pelm-transient
    bin/pelm-render)
install(CODE "set(pelm_strip \"${CMAKE_STRIP}\")\nset(pelm_stripped \"${pelm_stripped}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(file IN LISTS pelm_stripped)
            set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${file}")
            if(EXISTS "${path}")
                execute_process(COMMAND "${pelm_strip}" --remove-section=.comment --remove-section=.note
                    --strip-unneeded "${path}" COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()
    endif()
]])

# What a Debian package documents: the licences (machine-readable), the changelog and the two
# programs' manual pages (tools/man-pages.sh makes them from --help), compressed as Debian's
# tools compress them, without a timestamp.
set(pelm_doc share/doc/pelm-transient)
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/copyright DESTINATION ${pelm_doc})
# lintian's overrides, each with its reason
install(FILES ${CMAKE_SOURCE_DIR}/resources/debian/lintian-overrides DESTINATION share/lintian/overrides
    RENAME pelm-transient)
set(pelm_gzipped)
foreach(pair "resources/debian/changelog|${pelm_doc}|changelog.Debian.gz"
             "resources/man/pelm-transient.1|share/man/man1|pelm-transient.1.gz"
             "resources/man/pelm-render.1|share/man/man1|pelm-render.1.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 destination)
    list(GET pair 2 name)
    set(gzipped ${CMAKE_BINARY_DIR}/package-docs/${name})
    add_custom_command(OUTPUT ${gzipped}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package-docs
        COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/${source} > ${gzipped}
        DEPENDS ${CMAKE_SOURCE_DIR}/${source})
    list(APPEND pelm_gzipped ${gzipped})
    install(FILES ${gzipped} DESTINATION ${destination})
endforeach()
add_custom_target(pelm_package_docs ALL DEPENDS ${pelm_gzipped})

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
# the extended description as Debian's tools want it: lines of at most 80 characters
set(CPACK_PACKAGE_DESCRIPTION "Raises or lowers the attack and the sustain of a mono or stereo signal,
over the whole signal or in three bands.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# the package's own revision: a package of a release, whose changelog is changelog.Debian
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# the libraries the binaries link, found by dpkg-shlibdeps (cmake/DebDepends.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebDepends.cmake)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

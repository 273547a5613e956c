# The Windows installer, pelm-transient-<version>-win64.exe (`cpack -G NSIS` in the Windows build
# folder, Debian's nsis): the Standalone and pelm-render in the program folder with a Start-menu
# entry, the manual with one of its own, the VST3 bundle in Common Files\VST3 and the CLAP in
# Common Files\CLAP, where every Windows host looks for them, and an uninstaller that removes all of it. `/S` installs and
# uninstalls silently.
#
# The plug-ins are packed into the program folder and moved to Common Files as the installer's
# last step: CPack's NSIS generator installs everything below $INSTDIR.

set(pelm_win_plugins plugins)
if(TARGET PelmTransient_VST3)
    get_target_property(bundle PelmTransient_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
    install(DIRECTORY ${bundle} DESTINATION ${pelm_win_plugins}/VST3)
endif()
if(TARGET PelmTransient_CLAP)
    install(FILES $<TARGET_FILE:PelmTransient_CLAP> DESTINATION ${pelm_win_plugins}/CLAP)
endif()
install(PROGRAMS $<TARGET_FILE:PelmTransient_Standalone> DESTINATION bin)
# the manual, with a Start-menu entry of its own; the window's help finds it through the
# installer's registry key (plugin/Help.cpp)
if(TARGET pelm_manual)
    install(DIRECTORY ${PELM_MANUAL_DIR}/ DESTINATION manual)
    set(CPACK_NSIS_MENU_LINKS "manual/index.html" "Pelm Transient Manual")
endif()
if(TARGET pelm-render)
    install(TARGETS pelm-render RUNTIME DESTINATION bin)
endif()

# the values reach the NSIS script as written here
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME pelm-transient)
set(CPACK_PACKAGE_VENDOR Pelm)
set(CPACK_PACKAGE_CONTACT "Pelm <support@pelm.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://pelm.audio)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Transient shaper plug-in (VST3, CLAP) and standalone app")
set(CPACK_PACKAGE_FILE_NAME pelm-transient-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Pelm Transient")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Pelm Transient")
set(CPACK_PACKAGE_EXECUTABLES PelmTransient "Pelm Transient")
set(CPACK_NSIS_DISPLAY_NAME "Pelm Transient ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "Pelm Transient")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# a 64-bit installer for 64-bit plug-ins: it sees the 64-bit folders and registry as they are,
# and runs where Windows (or Wine) has no 32-bit layer
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\PelmTransient.exe")
set(CPACK_NSIS_URL_INFO_ABOUT https://pelm.audio)
# installed as built (a Release build carries no debug information), so that a check can compare them
set(CPACK_STRIP_FILES FALSE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)

# A plug-in of an earlier install is replaced, not merged into. Where it cannot be (a host has it
# loaded, and Windows keeps a loaded file), the install stops and says why, rather than leaving
# hosts with the old version while reporting success.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  CreateDirectory "$COMMONFILES64\VST3"
  CreateDirectory "$COMMONFILES64\CLAP"
  RMDir /r "$COMMONFILES64\VST3\PelmTransient.vst3"
  Delete "$COMMONFILES64\CLAP\PelmTransient.clap"
  ClearErrors
  Rename "$INSTDIR\plugins\VST3\PelmTransient.vst3" "$COMMONFILES64\VST3\PelmTransient.vst3"
  Rename "$INSTDIR\plugins\CLAP\PelmTransient.clap" "$COMMONFILES64\CLAP\PelmTransient.clap"
  IfErrors 0 +3
    MessageBox MB_OK|MB_ICONSTOP "The plug-ins in Common Files could not be replaced. Close every program that has Pelm Transient loaded (a DAW), then run the installer again." /SD IDOK
    Abort
  RMDir "$INSTDIR\plugins\VST3"
  RMDir "$INSTDIR\plugins\CLAP"
  RMDir "$INSTDIR\plugins"
]=])
# The folders a host searches stay, whatever else is in them.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  RMDir /r "$COMMONFILES64\VST3\PelmTransient.vst3"
  Delete "$COMMONFILES64\CLAP\PelmTransient.clap"
  RMDir "$COMMONFILES64\VST3"
  RMDir "$COMMONFILES64\CLAP"
]=])
include(CPack)

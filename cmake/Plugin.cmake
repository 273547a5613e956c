# The plug-in: one shared code target (JUCE's modules are compiled into it once) and its format wrappers.

set(pelm_formats VST3 Standalone)
# Windows gets the VST3 and the CLAP, the formats its hosts load
if(NOT WIN32)
    list(PREPEND pelm_formats LV2)
endif()
if(APPLE)
    list(APPEND pelm_formats AU)
endif()

set(pelm_lv2_uri "https://pelm.audio/plugins/transient")

juce_add_plugin(PelmTransient
    PRODUCT_NAME "PelmTransient"
    PLUGIN_NAME "Pelm Transient"
    # the one version of the product. LV2 hosts read its middle number as the minor version and
    # take a higher one as a changed port layout: any change of the bundle's ports raises it
    # (tests/lv2_ports_test.cpp holds the ports together with the version they go with)
    VERSION ${PROJECT_VERSION}
    DESCRIPTION "Transient shaper"
    COMPANY_NAME "Pelm"
    COMPANY_WEBSITE "https://pelm.audio"
    # a URI: LV2 writes it as the maintainer's foaf:mbox, and VST3 hosts show it as given
    COMPANY_EMAIL "mailto:support@pelm.audio"
    BUNDLE_ID "audio.pelm.transient"
    PLUGIN_MANUFACTURER_CODE Pelm
    PLUGIN_CODE PlTr
    FORMATS ${pelm_formats}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Dynamics
    AU_MAIN_TYPE kAudioUnitType_Effect
    AU_EXPORT_PREFIX Pelm_TransientAU
    AU_SANDBOX_SAFE TRUE
    LV2URI ${pelm_lv2_uri})

juce_add_binary_data(PelmTransientData SOURCES ${CMAKE_SOURCE_DIR}/resources/logo.png)
# JUCE 7 regenerates the resource code only when the list of files changes, not when a file does
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_PelmTransientData/JuceLibraryCode/BinaryData.h
    APPEND DEPENDS ${CMAKE_SOURCE_DIR}/resources/logo.png)
# hidden, so that another plug-in's resources can never stand in for ours in a host that loads
# plug-ins with global binding
set_target_properties(PelmTransientData PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

file(GLOB pelm_plugin_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugin/*.cpp)
target_sources(PelmTransient PRIVATE ${pelm_plugin_sources})
# the editor framework, a library of its own built on the modules compiled here
add_subdirectory(${CMAKE_SOURCE_DIR}/pelm ${CMAKE_BINARY_DIR}/pelm)
pelm_editor_use_modules_of(PelmTransient)
target_include_directories(PelmTransient PUBLIC ${CMAKE_SOURCE_DIR})

target_compile_definitions(PelmTransient
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JucePlugin_LV2URI="${pelm_lv2_uri}")

target_link_libraries(PelmTransient
    PRIVATE
        PelmTransientData
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        pelm_dsp
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Everything that links the shared code (tests, tools, benchmarks, the entry stand-in) compiles
# against the same module headers and settings without compiling the modules a second time.
add_library(pelm_shared INTERFACE)
target_link_libraries(pelm_shared INTERFACE PelmTransient PelmTransientData)
target_include_directories(pelm_shared INTERFACE
    $<TARGET_PROPERTY:PelmTransient,INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(pelm_shared INTERFACE
    $<FILTER:$<TARGET_PROPERTY:PelmTransient,COMPILE_DEFINITIONS>,EXCLUDE,JUCE_SHARED_CODE>)

# The framework's plug-in hosting (VST3 and LV2 formats, with the LV2 libraries), for the tests
# and tools that load the built plug-ins and their peers as a host does. It is the processors
# module compiled a second time with hosting on; the shipped binaries keep the copy without it.
# Whatever links this must name it before pelm_shared, so that the linker takes the module's
# symbols from here and never pulls the shared code's copy in beside it.
get_target_property(pelm_processors_sources juce::juce_audio_processors INTERFACE_JUCE_MODULE_SOURCES)
add_library(pelm_hosting STATIC ${pelm_processors_sources})
target_link_libraries(pelm_hosting PUBLIC pelm_shared PRIVATE juce::juce_vst3_headers juce::juce_lilv_headers)
target_compile_definitions(pelm_hosting PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LV2=1)
set_target_properties(pelm_hosting PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

# The shipped binaries export their entry points and nothing else (symbol versioning is the
# ELF linker's, and MinGW's linker applies the same scripts to a DLL's export table; Apple's
# linker keeps the hidden visibility the targets are built with).
function(pelm_export_only target map)
    if(NOT APPLE)
        target_link_options(${target} PRIVATE LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/exports/${map})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports/${map})
    endif()
endfunction()

if(WIN32)
    # a Windows VST3 module's entry points are InitDll and ExitDll
    pelm_export_only(PelmTransient_VST3 vst3-windows.map)
else()
    pelm_export_only(PelmTransient_VST3 vst3.map)
endif()

if(TARGET PelmTransient_LV2)
    pelm_export_only(PelmTransient_LV2 lv2.map)
    # our entry point wraps the framework's, renamed, to check the state a host hands back
    target_sources(PelmTransient_LV2 PRIVATE ${CMAKE_SOURCE_DIR}/plugin/lv2/Lv2Entry.cpp)
    target_compile_definitions(PelmTransient_LV2 PRIVATE lv2_descriptor=pelm_framework_lv2_descriptor)

    # The framework writes the scale points of a choice with more than two entries as normalised
    # values against a range of indices (tools/lv2_scale_points.py), and the key input as a plain
    # second input (tools/lv2_side_chain.py), and it leaves out the plug-in's class, the
    # parameters that are not automatable and, where hosts read it, the UI's fixed size
    # (tools/lv2_host_hints.py); all mended after its own step, which writes the bundle's Turtle.
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    add_custom_command(TARGET PelmTransient_LV2 POST_BUILD
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/lv2_scale_points.py $<TARGET_FILE_DIR:PelmTransient_LV2>/dsp.ttl
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/lv2_side_chain.py $<TARGET_FILE_DIR:PelmTransient_LV2>/dsp.ttl
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/lv2_host_hints.py $<TARGET_FILE_DIR:PelmTransient_LV2>
                ${CMAKE_SOURCE_DIR}/plugin/Params.h
        VERBATIM)
    # steps after a build run only when the target is linked again: a changed script links it again,
    # so that the bundle never keeps Turtle mended by the script's earlier version
    set_property(TARGET PelmTransient_LV2 APPEND PROPERTY LINK_DEPENDS
        ${CMAKE_SOURCE_DIR}/tools/lv2_scale_points.py ${CMAKE_SOURCE_DIR}/tools/lv2_side_chain.py
        ${CMAKE_SOURCE_DIR}/tools/lv2_host_hints.py)
endif()

if(UNIX AND NOT APPLE)
    # --help and --version, and a clear word without a display (plugin/standalone/CommandLine.cpp)
    target_sources(PelmTransient_Standalone PRIVATE ${CMAKE_SOURCE_DIR}/plugin/standalone/CommandLine.cpp)
endif()

if(NOT APPLE)
    # The Audio Unit factories cannot be built without Apple's SDK; this small library of ours
    # exports the same entry names so that the creation path can be exercised here.
    add_library(PelmTransient_AUEntry SHARED ${CMAKE_SOURCE_DIR}/plugin/au/AUEntry.cpp)
    target_link_libraries(PelmTransient_AUEntry PRIVATE pelm_shared)
    set_target_properties(PelmTransient_AUEntry PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE)
    pelm_export_only(PelmTransient_AUEntry au.map)
endif()

# The CLAP, built beside the other formats from the same shared code by free-audio's
# clap-juce-extensions (MIT), a pinned source dependency: either an unpacked tree
# (PELM_CLAP_EXTENSIONS_DIR) or the archive at PELM_CLAP_EXTENSIONS_URL, checked against its
# SHA-256. The archive is the project's pinned state of the extensions with their two git
# submodules (the CLAP 1.2.7 headers and clap-helpers) filled in, which no upstream download
# provides. Without either, or when the download fails, the CLAP is left out in one line.

option(PELM_CLAP "Build the CLAP when clap-juce-extensions is at hand" ON)
set(PELM_CLAP_EXTENSIONS_DIR "" CACHE PATH "An unpacked clap-juce-extensions tree, submodules included")
set(PELM_CLAP_EXTENSIONS_URL "" CACHE STRING "Where to fetch the clap-juce-extensions archive (a URL or a local path)")
set(PELM_CLAP_EXTENSIONS_SHA256 "6fc0aac108646acbf4589c7c6c09fa2416ceb375caf85979dad30b6ec0c01631"
    CACHE STRING "The SHA-256 the clap-juce-extensions archive must have")

set(pelm_clap_dir "")
if(NOT PELM_CLAP)
    message(STATUS "CLAP: skipped (PELM_CLAP is OFF)")
elseif(PELM_CLAP_EXTENSIONS_DIR)
    if(NOT EXISTS ${PELM_CLAP_EXTENSIONS_DIR}/clap-libs/clap/include/clap/clap.h)
        message(FATAL_ERROR "PELM_CLAP_EXTENSIONS_DIR has no clap-juce-extensions with its submodules: ${PELM_CLAP_EXTENSIONS_DIR}")
    endif()
    set(pelm_clap_dir ${PELM_CLAP_EXTENSIONS_DIR})
elseif(PELM_CLAP_EXTENSIONS_URL)
    set(url ${PELM_CLAP_EXTENSIONS_URL})
    if(NOT url MATCHES "^[a-z]+://")
        get_filename_component(url ${url} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
        set(url "file://${url}")
    endif()
    # fetched here rather than by FetchContent alone, so that no network is a skipped CLAP and
    # not a failed configuration; a wrong archive still fails
    set(archive ${CMAKE_BINARY_DIR}/_deps/clap-juce-extensions.tar.xz)
    set(have_archive FALSE)
    if(EXISTS ${archive})
        file(SHA256 ${archive} hash)
        if(hash STREQUAL PELM_CLAP_EXTENSIONS_SHA256)
            set(have_archive TRUE)
        endif()
    endif()
    if(NOT have_archive)
        file(DOWNLOAD ${url} ${archive} STATUS status)
        list(GET status 0 code)
        if(code EQUAL 0)
            file(SHA256 ${archive} hash)
            if(NOT hash STREQUAL PELM_CLAP_EXTENSIONS_SHA256)
                file(REMOVE ${archive})
                message(FATAL_ERROR "clap-juce-extensions from ${url} has SHA-256 ${hash}, not ${PELM_CLAP_EXTENSIONS_SHA256}")
            endif()
            set(have_archive TRUE)
        else()
            file(REMOVE ${archive})
            list(GET status 1 reason)
            message(STATUS "CLAP: skipped (clap-juce-extensions could not be fetched from ${url}: ${reason})")
        endif()
    endif()
    if(have_archive)
        include(FetchContent)
        FetchContent_Declare(pelm_clap_extensions URL ${archive} URL_HASH SHA256=${PELM_CLAP_EXTENSIONS_SHA256}
            DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
        FetchContent_GetProperties(pelm_clap_extensions)
        if(NOT pelm_clap_extensions_POPULATED)
            FetchContent_Populate(pelm_clap_extensions)
        endif()
        set(pelm_clap_dir ${pelm_clap_extensions_SOURCE_DIR})
    endif()
else()
    message(STATUS "CLAP: skipped (neither PELM_CLAP_EXTENSIONS_DIR nor PELM_CLAP_EXTENSIONS_URL is set)")
endif()

if(pelm_clap_dir)
    # (its install rules, the CLAP headers', are left out with the folder)
    add_subdirectory(${pelm_clap_dir} ${CMAKE_BINARY_DIR}/clap-juce-extensions EXCLUDE_FROM_ALL)

    clap_juce_extensions_plugin(TARGET PelmTransient
        CLAP_ID "audio.pelm.transient"
        CLAP_FEATURES audio-effect transient-shaper stereo mono
        CLAP_SUPPORT_URL "https://pelm.audio")

    # Hosts get our entry point (plugin/clap/ClapEntry.cpp), which wraps the extension's renamed
    # one and adds what its wrapper leaves out.
    target_sources(PelmTransient_CLAP PRIVATE ${CMAKE_SOURCE_DIR}/plugin/clap/ClapEntry.cpp)
    # Its entry, renamed, is not exported: on Windows the export attribute would put it in the
    # DLL's export table whatever the linker script says.
    set_source_files_properties(${pelm_clap_dir}/src/wrapper/clap-juce-wrapper.cpp PROPERTIES
        COMPILE_DEFINITIONS "clap_entry=pelmWrappedClapEntry;CLAP_EXPORT=")
    pelm_export_only(PelmTransient_CLAP clap.map)
    message(STATUS "CLAP: building PelmTransient.clap with clap-juce-extensions from ${pelm_clap_dir}")
endif()

# Configures the project as for macOS on a machine that is not a Mac, to check that the CMake
# holds together there (Apple-only formats, Linux-only targets and linker options left out).
# Nothing configured this way can be built: the compiler is the host's, and Apple's frameworks,
# which the framework's CMake looks up by name, are stood in for by their link flags.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_C_COMPILER_WORKS TRUE)
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_HAVE_LIBC_PTHREAD TRUE CACHE BOOL "")

foreach(framework Accelerate AppKit AudioToolbox AudioUnit AVFoundation AVKit Carbon Cocoa CoreAudio
                  CoreAudioKit CoreGraphics CoreMedia CoreMIDI CoreServices CoreText DiscRecording
                  Foundation ImageIO IOKit Metal MetalKit OpenGL QuartzCore Security StoreKit
                  UniformTypeIdentifiers WebKit)
    set(juce_found_${framework} "-framework ${framework}" CACHE STRING "")
endforeach()

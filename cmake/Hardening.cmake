# The shipped binaries are built with the distributions' hardening: they run inside a host with
# the user's whole session and read what others wrote (session states, preset and settings files).
# Left out of the sanitizer and fuzz builds, whose own instrumentation does the checking
# (fortified calls would bypass their interceptors) and which ship nothing.
option(PELM_HARDEN "Build with stack protection, fortified calls, full RELRO and ASLR" ON)
if(NOT PELM_HARDEN OR PELM_SANITIZE OR PELM_FUZZ OR MSVC OR APPLE)
    return()
endif()

add_compile_options(-fstack-protector-strong)
if(WIN32)
    # MinGW-w64: ASLR with 64-bit entropy, DEP. The flag at the link has the compiler add the
    # stack protector's library, linked in statically as the whole runtime is
    # (cmake/mingw-w64-x86_64.cmake), so that no libssp DLL has to ship.
    add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
    return()
endif()

# Fortified calls need the optimiser's object sizes: not in an unoptimised build, where glibc
# warns and checks nothing. Any level the compiler predefines is replaced by ours.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    add_compile_options(-fcf-protection)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

# programs are position-independent executables, so that ASLR moves them too
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files it is about to package: the Depends of the
# Debian package from dpkg-shlibdeps, as CPACK_DEBIAN_PACKAGE_SHLIBDEPS would find them. That
# option also writes ldconfig into postinst and postrm whenever a shared object sits one folder
# below /usr/lib, which the CLAP in /usr/lib/clap does although no library is installed for
# the dynamic linker to find.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
set(binaries)
foreach(file IN LISTS files)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C file -b "${file}" OUTPUT_VARIABLE kind)
    if(kind MATCHES "^ELF.*dynamically linked")
        list(APPEND binaries "${file}")
    endif()
endforeach()

# dpkg-shlibdeps wants a debian/control to read, which may be empty
set(work "${CPACK_TEMPORARY_DIRECTORY}/../shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps -O ${binaries}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE failed)
file(REMOVE_RECURSE "${work}")
if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${binaries}: ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")

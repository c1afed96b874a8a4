# `make uninstall`: removes what the last `make install` put in place, listed in the build's
# install_manifest.txt, after taking the program's desktop entry, link handler and launch-at-login
# entry out of the user's folders. Run with -DMANIFEST=... -DHELPER=... -DDATADIR=...
if(NOT EXISTS "${MANIFEST}")
    message(STATUS "Nothing to uninstall: ${MANIFEST} does not exist")
    return()
endif()
file(STRINGS "${MANIFEST}" installed)

foreach(file IN LISTS installed)
    if(file MATCHES "/zelvane-desktop$")
        get_filename_component(bindir "${file}" DIRECTORY)
        get_filename_component(prefix "${bindir}" DIRECTORY)
        execute_process(COMMAND "${HELPER}" unregister "${file}" "${prefix}/${DATADIR}/applications"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()

foreach(file IN LISTS installed)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()
endforeach()
file(REMOVE "${MANIFEST}")

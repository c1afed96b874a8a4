# `make uninstall`: removes what the last `make install` put in place, listed in the build's
# install_manifest.txt, after taking the program's desktop entry, link handler and launch-at-login
# entry out of the user's folders. Run with -DMANIFEST=... -DHELPER=... -DDATADIR=...
#
# A file of the user's that the helper could not read or change (a damaged mimeapps.list) is left
# as it is; everything else is still removed, and the uninstall ends by naming what was left and
# failing, so that neither a person nor a script takes it for a clean uninstall.
if(NOT EXISTS "${MANIFEST}")
    message(STATUS "Nothing to uninstall: ${MANIFEST} does not exist")
    return()
endif()
file(STRINGS "${MANIFEST}" installed)

set(left "")
foreach(file IN LISTS installed)
    if(file MATCHES "/zelvane-desktop$")
        get_filename_component(bindir "${file}" DIRECTORY)
        get_filename_component(prefix "${bindir}" DIRECTORY)
        execute_process(COMMAND "${HELPER}" unregister "${file}" "${prefix}/${DATADIR}/applications"
            RESULT_VARIABLE result ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            string(APPEND left "${errors}")
            if(errors STREQUAL "")
                string(APPEND left "zvn-desktop-install ended with ${result}\n")
            endif()
        endif()
    endif()
endforeach()

foreach(file IN LISTS installed)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        message(STATUS "Removing ${file}")
        file(REMOVE "${file}")
    endif()
endforeach()
file(REMOVE "${MANIFEST}")

if(NOT left STREQUAL "")
    message(FATAL_ERROR "The program is uninstalled, but the desktop's files below could not be read or "
        "changed and were left as they are; they may still name the program:\n${left}")
endif()

# The program's build inputs: its version and its update-signing key.
set(ZVN_VERSION "${PROJECT_VERSION}" CACHE STRING "The program's version (a semantic version)")
set(ZVN_UPDATE_PUBKEY "" CACHE STRING
    "The update-signing public key: the Base64 text of a minisign public-key file (152 characters); empty disables updates")

# zvn_build_info_source(<output .cc> <version> <key>): the source that answers program_version()
# and update_public_key(). The program's own comes from the cache variables; a test program may
# add one with other values to its sources, which then takes the place of the library's.
function(zvn_build_info_source out version key)
    if(NOT version MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
        message(FATAL_ERROR "The version '${version}' is not a semantic version")
    endif()
    if(NOT key MATCHES "^[A-Za-z0-9+/=]*$")
        message(FATAL_ERROR "The update key must be Base64 text")
    endif()
    set(ZVN_BUILD_VERSION "${version}")
    set(ZVN_BUILD_PUBKEY "${key}")
    configure_file(${PROJECT_SOURCE_DIR}/src/base/build_info.cc.in ${out} @ONLY)
endfunction()

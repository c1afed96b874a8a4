# Precompiled forms of the heaviest third-party headers. In the Debug build with the sanitizers,
# parsing GoogleTest costs a file about 3 s of CPU and nlohmann-json about 4 s; loading the
# precompiled form costs a fraction of that, but it grows with the header's size, so each target
# precompiles one header and only its files that include that header themselves use it: a file
# that loads headers it does not need compiles slower than without any.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which shows a missing include.

# ccache caches a file compiled with a precompiled header only when it may ignore the header's
# macros and time stamps, and (GCC) when the preprocessed text names the header it used.
set(ZVN_PCH_THROUGH_CCACHE OFF)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    set(ZVN_PCH_THROUGH_CCACHE ON)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# zvn_precompile_header(TARGET <header>): <header> precompiled for those of the target's sources
# that include it themselves.
# In a batched build (cmake/unity_build.cmake) every batch takes the header: nearly every batch has a
# file that includes it, and one load serves the whole batch.
function(zvn_precompile_header target header)
    target_precompile_headers(${target} PRIVATE ${header})
    if(CMAKE_UNITY_BUILD)
        if(ZVN_PCH_THROUGH_CCACHE)
            target_compile_options(${target} PRIVATE -fpch-preprocess)
        endif()
        return()
    endif()
    string(REGEX REPLACE "^<(.*)>$" "\\1" name "${header}")
    string(REPLACE "." "\\." name "${name}")
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
        file(STRINGS "${source}" uses REGEX "^#include <${name}>" LIMIT_COUNT 1)
        if(NOT uses)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        elseif(ZVN_PCH_THROUGH_CCACHE)
            set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -fpch-preprocess)
        endif()
    endforeach()
endfunction()

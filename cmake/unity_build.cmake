# Batched compilation: a target's files compile a few at a time in one unit (CMake's unity build).
# In the Debug build with the sanitizers most of a file's time goes to instantiating and generating
# the same templates (GoogleTest, nlohmann-json, std::expected, fmt) that its neighbours generate
# again; a batch generates them once. -DCMAKE_UNITY_BUILD=OFF compiles every file alone, which
# shows a missing include that a batch hides.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "Compile each target's files in batches of one folder")
set(ZVN_UNITY_BATCH_SIZE 8 CACHE STRING "The most files of one folder that compile as one unit")

if(CMAKE_UNITY_BUILD)
    # Every file of a batch is an included one to GCC, and in an included file a class (a pimpl's
    # Impl) with a member of a file-local type draws this warning, meant for types in headers.
    target_compile_options(zvn_warnings INTERFACE -Wno-subobject-linkage)
endif()

# zvn_unity_batches(TARGET): the target's files compile in batches of files of one folder, the
# folder's files spread evenly over as few batches as the size allows. A batch never mixes
# folders, so a file-local name needs to be unique among its folder's files only, and a file
# added to one folder changes no other folder's batches.
function(zvn_unity_batches target)
    if(NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(folders "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cc$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
        cmake_path(GET source PARENT_PATH folder)
        cmake_path(RELATIVE_PATH folder BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
        string(MAKE_C_IDENTIFIER "${folder}" key)
        list(APPEND folders ${key})
        list(APPEND files_${key} "${source}")
    endforeach()
    list(REMOVE_DUPLICATES folders)
    foreach(key IN LISTS folders)
        list(LENGTH files_${key} count)
        math(EXPR batches "(${count} + ${ZVN_UNITY_BATCH_SIZE} - 1) / ${ZVN_UNITY_BATCH_SIZE}")
        set(index 0)
        foreach(source IN LISTS files_${key})
            math(EXPR batch "${index} * ${batches} / ${count}")
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target}
                PROPERTIES UNITY_GROUP "${key}_${batch}")
            math(EXPR index "${index} + 1")
        endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# The restart into an update, in the real program: two builds that carry the test update key
# (keys/update-test.pub), the installed one at 0.3.0 and the update at 0.4.0. Both link the
# program's own objects; only their build inputs (base/build_info.h) differ, so they cost two links.
if(TARGET zvn_app_objects)
    # The Base64 text of keys/update-test.pub, as ZVN_UPDATE_PUBKEY takes it.
    set(ZVN_TEST_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0Q4NjREMzhBMTUzNDc4NwpSV1NIUjFPaE9FMkdmWlRZUFZXTXlyb2xWVU1EZ2p0V3lZZjljNGx3eTB0ZVYwY0Z0dHREL0l4Zgo=")
    foreach(build IN ITEMS "installed;0.3.0" "new;0.4.0")
        list(GET build 0 name)
        list(GET build 1 version)
        set(info ${CMAKE_CURRENT_BINARY_DIR}/update-${name}/build_info.cc)
        zvn_build_info_source(${info} "${version}" "${ZVN_TEST_UPDATE_PUBKEY}")
        add_executable(zvn-update-${name} ${PROJECT_SOURCE_DIR}/src/app/main.cc ${info})
        target_include_directories(zvn-update-${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(zvn-update-${name} PRIVATE zvn_app_objects zvn_warnings)
    endforeach()
    add_test(NAME updater.restart
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/restart_test.sh $<TARGET_FILE:zvn-update-installed>
            $<TARGET_FILE:zvn-update-new> ${CMAKE_CURRENT_LIST_DIR}/keys ${CMAKE_BINARY_DIR}/updater-test-output
            $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(updater.restart PROPERTIES TIMEOUT 600)
endif()

# Small executables that carry nothing but a version note, as update packages for the updater's
# tests: a package must be an executable of this build's kind in the offered version.
set(ZVN_TEST_PACKAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/update-packages)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/update-packages/package_main.cc "int main() { return 0; }\n")
foreach(version IN ITEMS 0.2.0 0.3.0 0.4.0)
    set(info ${CMAKE_CURRENT_BINARY_DIR}/update-packages/build_info-${version}.cc)
    zvn_build_info_source(${info} "${version}" "")
    add_executable(zvn-package-${version} ${CMAKE_CURRENT_BINARY_DIR}/update-packages/package_main.cc ${info})
    target_include_directories(zvn-package-${version} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(zvn-package-${version} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZVN_TEST_PACKAGE_DIR})
    add_dependencies(zvn_tests zvn-package-${version})
endforeach()
target_compile_definitions(zvn_tests PRIVATE ZVN_TEST_PACKAGE_DIR="${ZVN_TEST_PACKAGE_DIR}")

# The program end to end: pairing from the page, the link back, Sync now against the fake service.
if(TARGET zelvane-desktop)
    add_test(NAME e2e.pairing_and_sync
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/e2e_test.sh $<TARGET_FILE:zelvane-desktop> ${CMAKE_BINARY_DIR}/e2e-output
            $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.pairing_and_sync PROPERTIES TIMEOUT 600)
    # A paired computer's Fonts and Settings views: a chosen font uploads, the rename, auto-sync
    # off, the diagnostics and the log folder.
    add_test(NAME e2e.fonts_and_settings
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/fonts_and_settings_test.sh $<TARGET_FILE:zelvane-desktop>
            ${CMAKE_BINARY_DIR}/e2e-walk-output $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.fonts_and_settings PROPERTIES TIMEOUT 600)
endif()

# Saved projects: a project arrives, the Saved projects view lists it and opens its folder and page.
if(TARGET zelvane-desktop)
    add_test(NAME e2e.saved_projects
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/projects_test.sh $<TARGET_FILE:zelvane-desktop> ${CMAKE_BINARY_DIR}/e2e-output/projects
            $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.saved_projects PROPERTIES TIMEOUT 600)
endif()

# The Graphics view in the real window: list, open and show a graphic through the desktop.
if(TARGET zelvane-desktop)
    add_test(NAME e2e.graphics_view
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/graphics_e2e_test.sh $<TARGET_FILE:zelvane-desktop>
            ${CMAKE_BINARY_DIR}/e2e-graphics-output $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.graphics_view PROPERTIES TIMEOUT 600)
endif()

# A graphics folder on a drive pulled while the program is idle and plugged in again after the
# library changed.
if(TARGET zelvane-desktop)
    add_test(NAME e2e.pulled_drive
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/pulled_drive_test.sh $<TARGET_FILE:zelvane-desktop>
            ${CMAKE_BINARY_DIR}/e2e-pulled-drive-output $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.pulled_drive PROPERTIES TIMEOUT 600)
endif()

# Connecting where the keyring cannot keep the computer's secrets: no Secret Service at all, or
# no default keyring and no prompt to create one.
if(TARGET zelvane-desktop)
    foreach(kind none no-default)
        add_test(NAME e2e.no_keyring.${kind}
            COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
                ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring --keyring=${kind}
                ${CMAKE_CURRENT_LIST_DIR}/keyring_test.sh $<TARGET_FILE:zelvane-desktop>
                ${CMAKE_BINARY_DIR}/e2e-keyring-output $<TARGET_FILE:zvn-fake-service>)
        set_tests_properties(e2e.no_keyring.${kind} PROPERTIES TIMEOUT 300)
    endforeach()
endif()

# The program end to end: pairing from the page, the link back, Sync now against the fake service.
if(TARGET zelvane-desktop)
    add_test(NAME e2e.pairing_and_sync
        COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/e2e_test.sh $<TARGET_FILE:zelvane-desktop> ${CMAKE_BINARY_DIR}/e2e-output
            $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(e2e.pairing_and_sync PROPERTIES TIMEOUT 600)
endif()

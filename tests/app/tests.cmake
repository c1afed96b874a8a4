# The real program under a virtual display, on a private session bus with a keyring.
if(TARGET zelvane-desktop)
    add_test(NAME app.integration
        COMMAND xvfb-run -a -s "-screen 0 1280x900x24"
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/app_test.sh $<TARGET_FILE:zelvane-desktop> ${CMAKE_BINARY_DIR}/app-test-output $<TARGET_FILE:zvn-fake-service>)
    set_tests_properties(app.integration PROPERTIES TIMEOUT 600)
endif()

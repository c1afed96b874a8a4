# The real program under a virtual display, on a private session bus with a keyring.
if(TARGET zelvane-desktop)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    add_executable(zvn-close-window ${CMAKE_CURRENT_LIST_DIR}/close_window_main.cc)
    target_link_libraries(zvn-close-window PRIVATE PkgConfig::X11 zvn_warnings)
    add_test(NAME app.integration
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb
            ${CMAKE_CURRENT_LIST_DIR}/../integration/with-keyring
            ${CMAKE_CURRENT_LIST_DIR}/app_test.sh $<TARGET_FILE:zelvane-desktop> ${CMAKE_BINARY_DIR}/app-test-output $<TARGET_FILE:zvn-fake-service>
            $<TARGET_FILE:zvn-close-window>)
    set_tests_properties(app.integration PROPERTIES TIMEOUT 600)
endif()

# The tool that compiles the page in (src/app/embed/).
if(TARGET zvn-embed-files)
    add_test(NAME app.embed COMMAND ${CMAKE_CURRENT_LIST_DIR}/embed_test.sh $<TARGET_FILE:zvn-embed-files>)
endif()

# The window itself (scheme, content security policy, bridge, event order, refused navigation)
# in a test host built from the program's window code, showing a check page (window_check/).
if(TARGET zelvane-desktop)
    add_executable(zvn-window-check ${CMAKE_CURRENT_LIST_DIR}/window_check_main.cc
        ${PROJECT_SOURCE_DIR}/src/app/main_window.cc ${PROJECT_SOURCE_DIR}/src/app/main_thread.cc)
    target_include_directories(zvn-window-check PRIVATE ${PROJECT_SOURCE_DIR}/src/app)
    target_link_libraries(zvn-window-check PRIVATE zvn_core zvn_warnings PkgConfig::GTK PkgConfig::WEBKIT)
    add_test(NAME app.window
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with-xvfb dbus-run-session --
            $<TARGET_FILE:zvn-window-check> ${PROJECT_SOURCE_DIR}/app-config/zelvane.conf.json
            ${CMAKE_CURRENT_LIST_DIR}/window_check)
    set_tests_properties(app.window PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()

# `make install` / `make uninstall` into a temporary prefix and home.
if(TARGET zelvane-desktop)
    add_test(NAME app.install COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    set_tests_properties(app.install PROPERTIES TIMEOUT 300)
endif()

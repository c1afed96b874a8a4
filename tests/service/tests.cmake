# The test service as a program of its own, for tests that drive the real desktop program.
add_executable(zvn-fake-service ${CMAKE_CURRENT_LIST_DIR}/fake_service_main.cc)
target_link_libraries(zvn-fake-service PRIVATE zvn_test_support nlohmann_json::nlohmann_json zvn_warnings)

# A desktop's tray (a StatusNotifierWatcher with a host) for the same tests.
add_executable(zvn-fake-tray-host ${CMAKE_CURRENT_LIST_DIR}/fake_tray_host_main.cc)
target_link_libraries(zvn-fake-tray-host PRIVATE zvn_test_support zvn_warnings)

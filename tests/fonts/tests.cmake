# A font sync in a process of its own, which the tests kill at chosen points of its installs.
add_executable(zvn-font-run ${CMAKE_CURRENT_LIST_DIR}/font_run_driver.cc)
target_link_libraries(zvn-font-run PRIVATE zvn_test_support zvn_warnings)
add_dependencies(zvn_tests zvn-font-run)
target_compile_definitions(zvn_tests PRIVATE ZVN_FONT_RUN_DRIVER="$<TARGET_FILE:zvn-font-run>")

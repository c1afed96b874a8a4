# The diagnostics report once more, in a test program whose build-info carries another version
# than the project's (as a packager's build may): the report names the version the program runs.
set(ZVN_OTHER_VERSION_INFO ${CMAKE_CURRENT_BINARY_DIR}/other-version/build_info.cc)
zvn_build_info_source(${ZVN_OTHER_VERSION_INFO} "0.3.1-other.1" "")
add_executable(zvn_other_version_tests ${CMAKE_CURRENT_LIST_DIR}/diagnostics_report_test.cc ${ZVN_OTHER_VERSION_INFO})
target_link_libraries(zvn_other_version_tests PRIVATE zvn_test_support zvn_test_main zvn_warnings)
zvn_gtest_suites(zvn_other_version_tests PREFIX "OtherVersion.")

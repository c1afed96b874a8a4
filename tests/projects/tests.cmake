# A saved-projects pass in a process of its own, which the tests kill at chosen points.
add_executable(zvn-projects-run ${CMAKE_CURRENT_LIST_DIR}/projects_run_driver.cc)
target_link_libraries(zvn-projects-run PRIVATE zvn_core zvn_warnings)
add_dependencies(zvn_tests zvn-projects-run)
target_compile_definitions(zvn_tests PRIVATE ZVN_PROJECTS_RUN_DRIVER="$<TARGET_FILE:zvn-projects-run>")
target_include_directories(zvn-projects-run PRIVATE ${PROJECT_SOURCE_DIR}/tests)

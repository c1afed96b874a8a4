# A graphics run in a process of its own, which the tests kill at chosen points.
add_executable(zvn-graphics-run ${CMAKE_CURRENT_LIST_DIR}/graphics_run_driver.cc)
target_link_libraries(zvn-graphics-run PRIVATE zvn_core zvn_warnings)
add_dependencies(zvn_tests zvn-graphics-run)
target_compile_definitions(zvn_tests PRIVATE ZVN_GRAPHICS_RUN_DRIVER="$<TARGET_FILE:zvn-graphics-run>")
target_include_directories(zvn-graphics-run PRIVATE ${PROJECT_SOURCE_DIR}/tests)

# Browser tests of the window page (ui/): Debian's Chromium headless shell against a fake bridge,
# run by node.
# One entry per test file, each with its own browser, so that ctest runs them side by side;
# page.install puts their npm dependency in place first, so that they never install it at once.
add_test(NAME page.install COMMAND ${CMAKE_CURRENT_LIST_DIR}/run --install)
set_tests_properties(page.install PROPERTIES FIXTURES_SETUP page_modules LABELS page)
file(GLOB ZVN_PAGE_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
foreach(file IN LISTS ZVN_PAGE_TEST_FILES)
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" area ${name})
    add_test(NAME page.${area} COMMAND ${CMAKE_CURRENT_LIST_DIR}/run ${name})
    # A stuck page ends at each action's own time limit; this only catches a hung browser.
    set_tests_properties(page.${area} PROPERTIES TIMEOUT 600 LABELS page FIXTURES_REQUIRED page_modules)
endforeach()

# Browser tests of the window page (ui/): Debian's Chromium against a fake bridge, run by node.
add_test(NAME page.browser COMMAND ${CMAKE_CURRENT_LIST_DIR}/run)
# A stuck page ends at each action's own time limit; this only catches a hung browser.
set_tests_properties(page.browser PROPERTIES TIMEOUT 600 LABELS page)

# Run by ctest (a TEST_INCLUDE_FILES script, zvn_gtest_suites in tests/CMakeLists.txt): one ctest
# entry per GoogleTest suite of ZVN_TEST_BINARY, named ZVN_TEST_PREFIX and the suite, so that
# ctest starts one process per suite instead of one per case. The suites are listed again whenever
# the binary is newer than ZVN_SUITE_LIST. Each case's name and result stay in the entry's output.
if(NOT EXISTS "${ZVN_SUITE_LIST}" OR "${ZVN_TEST_BINARY}" IS_NEWER_THAN "${ZVN_SUITE_LIST}")
    execute_process(COMMAND "${ZVN_TEST_BINARY}" --gtest_list_tests
        WORKING_DIRECTORY "${ZVN_TEST_WORKING_DIRECTORY}"
        OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listing_result
        TIMEOUT 120)
    if(NOT listing_result EQUAL 0)
        # The entry runs the listing again, so the failure and its output show in the summary.
        add_test("${ZVN_TEST_PREFIX}list" "${ZVN_TEST_BINARY}" --gtest_list_tests)
        file(REMOVE "${ZVN_SUITE_LIST}")
        return()
    endif()
    # A suite line starts in the first column and ends with "." (typed suites add a comment).
    string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." suite_lines "${listing}")
    set(suites "")
    foreach(line IN LISTS suite_lines)
        string(STRIP "${line}" line)
        string(REGEX REPLACE "\\.$" "" suite "${line}")
        list(APPEND suites "${suite}")
    endforeach()
    list(REMOVE_DUPLICATES suites)
    file(WRITE "${ZVN_SUITE_LIST}" "${suites}")
endif()

file(READ "${ZVN_SUITE_LIST}" suites)
foreach(suite IN LISTS suites)
    add_test("${ZVN_TEST_PREFIX}${suite}" "${ZVN_TEST_BINARY}" "--gtest_filter=${suite}.*" --gtest_brief=0
        --gtest_color=no --exit-code-when-all-skipped=77)
    set_tests_properties("${ZVN_TEST_PREFIX}${suite}" PROPERTIES
        WORKING_DIRECTORY "${ZVN_TEST_WORKING_DIRECTORY}" SKIP_RETURN_CODE 77)
endforeach()

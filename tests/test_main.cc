// The test binary's entry. ctest runs one process per suite (tests/CMakeLists.txt); given
// --exit-code-when-all-skipped=N, a run whose every selected case skipped itself ends with N, so
// ctest reports the suite as skipped. A run with any failure still ends with 1.
#include <charconv>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace {

std::optional<int> skipped_exit_code(int argc, char** argv) {
    constexpr std::string_view Flag = "--exit-code-when-all-skipped=";
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument = argv[i];
        if (!argument.starts_with(Flag)) continue;
        auto const digits = argument.substr(Flag.size());
        int code = 0;
        auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        if (error == std::errc{} && end == digits.data() + digits.size()) return code;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto const skipped_code = skipped_exit_code(argc, argv);
    int const result = RUN_ALL_TESTS();
    auto const& run = *testing::UnitTest::GetInstance();
    if (result == 0 && skipped_code && run.skipped_test_count() > 0 &&
        run.skipped_test_count() == run.test_to_run_count())
        return *skipped_code;
    return result;
}

/*
 * Checks the conversion between UTC time points and RFC 3339 text in both directions, down to the
 * nanosecond, and the reading of such text from a JSON node. Writing yields `Z` and a fraction
 * only as long as needed, while reading also takes other offsets and separators and normalises
 * them to UTC. Plain parsing gives a bare message; through JSON the same message gains the
 * position of the value.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

using namespace std::chrono;

// Adds the time of day to the date as durations, so `ns` carries the whole fraction of the second:
// 500'000'000 is half a second.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::int64_t ns = 0) {
    return UtcTime{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{ns}};
}

TEST(Rfc3339, WritesAFractionOfThreeSixOrNineDigitsOnlyWhenPresent) {
    struct Case {
        std::string_view name;
        std::int64_t nanos;
        std::string_view text;
    };
    // The fraction takes the shortest of three, six or nine digits that loses nothing. 120'000'000
    // ns is written `.120`, but 123'456'700 ns needs all nine because 700 ns remain after the
    // microseconds.
    constexpr Case cases[] = {
        {"whole second", 0, "2026-03-01T09:05:07Z"},
        {"whole milliseconds", 120'000'000, "2026-03-01T09:05:07.120Z"},
        {"one millisecond", 1'000'000, "2026-03-01T09:05:07.001Z"},
        {"whole microseconds", 123'456'000, "2026-03-01T09:05:07.123456Z"},
        {"nanoseconds", 123'456'700, "2026-03-01T09:05:07.123456700Z"},
        {"one nanosecond", 1, "2026-03-01T09:05:07.000000001Z"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_rfc3339(at(2026, 3, 1, 9, 5, 7, c.nanos)), c.text);
    }
    // Half a second before the epoch is a negative count. The seconds must be rounded down, not
    // toward zero, or this would come out in 1970.
    EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500Z");
}

TEST(Rfc3339, ReadsAnyOffsetAsUtc) {
    struct Case {
        std::string_view name, text;
        UtcTime expected;
    };
    // The offset is subtracted to reach UTC: 01:30 at +02:00 is 23:30 on the day before, and 23:30
    // at -05:30 is 05:00 on the next. The tenth fraction digit is dropped without rounding, so
    // ...7899 ends in 789. Second 60 becomes the first second of the next minute.
    Case const cases[] = {
        {"zulu", "2026-03-01T09:05:07Z", at(2026, 3, 1, 9, 5, 7)},
        {"lower case", "2026-03-01t09:05:07z", at(2026, 3, 1, 9, 5, 7)},
        {"space separator", "2026-03-01 09:05:07Z", at(2026, 3, 1, 9, 5, 7)},
        {"positive offset crossing midnight", "2026-03-01T01:30:00+02:00", at(2026, 2, 28, 23, 30, 0)},
        {"negative offset", "2026-02-28T23:30:00-05:30", at(2026, 3, 1, 5, 0, 0)},
        {"minus zero", "2026-03-01T09:05:07-00:00", at(2026, 3, 1, 9, 5, 7)},
        {"short fraction", "2026-03-01T09:05:07.5Z", at(2026, 3, 1, 9, 5, 7, 500'000'000)},
        {"fraction beyond nanoseconds is cut", "2026-03-01T09:05:07.1234567899Z", at(2026, 3, 1, 9, 5, 7, 123'456'789)},
        {"leap day", "2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"leap second", "2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto time = parse_rfc3339(c.text);
        ASSERT_TRUE(time) << time.error();
        EXPECT_EQ(*time, c.expected);
    }
}

TEST(Rfc3339, RejectsWhatIsNotADateTime) {
    struct Case {
        std::string_view text, error;
    };
    // Text that stops early, has a wrong character, goes on too long or names an impossible value
    // gets a message of its own. February 30 has the right shape and fails by range, as does the
    // year 3000.
    constexpr Case cases[] = {
        {"", "premature end of input"},
        {"2026-03-01", "premature end of input"},
        {"2026-03-01T09:05:07", "premature end of input"},
        {"2026-03-01T09:05:07.Z", "input contains invalid characters"},
        {"2026-3-01T09:05:07Z", "input contains invalid characters"},
        {"2026-03-01T09:05:07+0200", "input contains invalid characters"},
        {"2026-03-01T09:05:07Z ", "trailing input"},
        {"2026-02-30T09:05:07Z", "input is out of range"},
        {"2026-03-01T24:00:00Z", "input is out of range"},
        {"2026-03-01T09:05:07+24:00", "input is out of range"},
        {"3000-01-01T00:00:00Z", "input is out of range"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto time = parse_rfc3339(c.text);
        ASSERT_FALSE(time);
        EXPECT_EQ(time.error(), c.error);
    }
}

TEST(Rfc3339, RoundTripsThroughJson) {
    auto const time = at(2026, 3, 1, 9, 5, 7, 123'456'700);
    auto document = json::parse("\"" + format_rfc3339(time) + "\"");
    ASSERT_TRUE(document);
    EXPECT_EQ(read_time(document->root()).value(), time);

    auto bad = json::parse(R"(["2026-13-01T00:00:00Z", 7])");
    ASSERT_TRUE(bad);
    auto elements = bad->root().as_array().value();
    // The opening bracket, two quotes and 20 characters of text put the end of the first string at
    // column 23.
    EXPECT_EQ(read_time(*elements[0]).error().text(), "input is out of range at line 1 column 23");
    EXPECT_EQ(read_time(*elements[1]).error().text(),
              "invalid type: integer `7`, expected an RFC 3339 date-time string at line 1 column 26");
}

}  // namespace
}  // namespace zvn

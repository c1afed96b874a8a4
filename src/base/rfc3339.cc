/*
 * Converts between UTC time points in nanoseconds and RFC 3339 text. Parsing runs one Scanner
 * strictly left to right through the helpers, and the first step that fails ends it with that
 * step's message. Only after the whole text has been consumed are the date and clock values
 * range-checked, turned into seconds since 1970, shifted by the offset and joined with the
 * fraction. The JSON reader wraps the same parser and adds the position of the value to its
 * errors.
 */
#include "base/rfc3339.h"

#include <cstdio>
#include <limits>

#include <date/date.h>

namespace zvn {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads the text left to right; every step fails with one of the messages below.
class Scanner {
public:
    // Keeps a view, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : text_(text) {}

    // Exactly `count` decimal digits.
    std::expected<int, std::string> digits(std::size_t count) {
        // Callers ask for four digits at most, so the value stays within 9999 and cannot overflow
        // an int.
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_ >= text_.size()) return std::unexpected(std::string(PrematureEnd));
            // The position moves on even when the character is then refused; there is no way back,
            // so callers must stop at the first error.
            char const c = text_[at_++];
            if (c < '0' || c > '9') return std::unexpected(std::string(InvalidCharacters));
            value = value * 10 + (c - '0');
        }
        return value;
    }
    std::expected<char, std::string> one_of(std::string_view accepted) {
        if (at_ >= text_.size()) return std::unexpected(std::string(PrematureEnd));
        char const c = text_[at_++];
        if (accepted.find(c) == std::string_view::npos) return std::unexpected(std::string(InvalidCharacters));
        return c;
    }
    [[nodiscard]] bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    [[nodiscard]] bool peek_digit() const { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; }
    [[nodiscard]] bool at_end() const { return at_ == text_.size(); }
    // Makes no bounds check: call it only after a successful peek.
    void skip() { ++at_; }

    static constexpr std::string_view PrematureEnd = "premature end of input";
    static constexpr std::string_view InvalidCharacters = "input contains invalid characters";

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The fraction after the decimal point: at least one digit; digits past the ninth are cut off.
std::expected<nanoseconds, std::string> fraction(Scanner& scan) {
    std::int64_t nanos = 0;
    int count = 0;
    // The first digit is read without peeking, so a point with no digit after it is an error
    // rather than a zero fraction.
    do {
        auto digit = scan.digits(1);
        if (!digit) return std::unexpected(digit.error());
        // Later digits are still consumed, but adding them would change the scale and in the end
        // overflow the 64-bit value.
        if (count < 9) nanos = nanos * 10 + *digit;
        ++count;
    } while (scan.peek_digit());
    // Scales a short fraction to nanoseconds: ".25" leaves 25 after two digits, and seven more
    // zeros make 250'000'000.
    for (; count < 9; ++count) nanos *= 10;
    return nanoseconds{nanos};
}

// "Z", "z", or "+HH:MM" / "-HH:MM": the offset to subtract to reach UTC.
std::expected<seconds, std::string> offset(Scanner& scan) {
    auto sign = scan.one_of("Zz+-");
    if (!sign) return std::unexpected(sign.error());
    if (*sign == 'Z' || *sign == 'z') return seconds{0};
    auto hours = scan.digits(2);
    if (!hours) return std::unexpected(hours.error());
    if (auto colon = scan.one_of(":"); !colon) return std::unexpected(colon.error());
    auto minutes = scan.digits(2);
    if (!minutes) return std::unexpected(minutes.error());
    if (*hours > 23 || *minutes > 59) return std::unexpected(std::string("input is out of range"));
    seconds const value{*hours * 3600 + *minutes * 60};
    // The sign is that of the text: "-05:00" gives -18000, and subtracting it later moves the time
    // five hours forward.
    return *sign == '-' ? -value : value;
}

// A number of fixed width and the separator that must follow it, both consumed; the number is
// returned without a range check, which is left to the end of parsing.
std::expected<int, std::string> field(Scanner& scan, std::size_t width, char then) {
    auto value = scan.digits(width);
    if (!value) return value;
    if (auto separator = scan.one_of(std::string_view(&then, 1)); !separator) {
        return std::unexpected(separator.error());
    }
    return value;
}

}  // namespace

std::string format_rfc3339(UtcTime time) {
    // Rounds towards the past, also before 1970, so that the time of day is never negative: one
    // nanosecond before the epoch is 1969-12-31 at 23:59:59.999999999.
    auto const day = date::floor<date::days>(time);
    date::year_month_day const ymd{day};
    date::hh_mm_ss<nanoseconds> const clock{time - day};
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                               static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                               static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                               static_cast<long long>(clock.seconds().count()));
    auto const nanos = clock.subseconds().count();
    if (nanos != 0) {
        // Tries the coarsest unit first, as whole milliseconds are whole microseconds too.
        // 120'000'000 gives ".120", 250'000 gives ".000250" and 1'500 gives ".000001500"; the zero
        // padding keeps each digit in its place.
        if (nanos % 1'000'000 == 0) {
            length += std::snprintf(buffer + length, sizeof buffer - length, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            length += std::snprintf(buffer + length, sizeof buffer - length, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            length += std::snprintf(buffer + length, sizeof buffer - length, ".%09lld", static_cast<long long>(nanos));
        }
    }
    return std::string(buffer, static_cast<std::size_t>(length)) + "Z";
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
    Scanner scan(text);
    auto const year = field(scan, 4, '-');
    if (!year) return std::unexpected(year.error());
    auto const month = field(scan, 2, '-');
    if (!month) return std::unexpected(month.error());
    auto const day = scan.digits(2);
    if (!day) return std::unexpected(day.error());
    if (auto separator = scan.one_of("Tt "); !separator) return std::unexpected(separator.error());
    auto const hour = field(scan, 2, ':');
    if (!hour) return std::unexpected(hour.error());
    auto const minute = field(scan, 2, ':');
    if (!minute) return std::unexpected(minute.error());
    auto const second = scan.digits(2);
    if (!second) return std::unexpected(second.error());
    nanoseconds subsecond{0};
    if (scan.peek('.')) {
        scan.skip();
        auto const value = fraction(scan);
        if (!value) return std::unexpected(value.error());
        subsecond = *value;
    }
    auto const shift = offset(scan);
    if (!shift) return std::unexpected(shift.error());
    // Tested before the ranges, so month 13 followed by stray text is reported as trailing input.
    if (!scan.at_end()) return std::unexpected(std::string("trailing input"));

    date::year_month_day const ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // A leap second (:60) is accepted, as the format allows it, and counts as the next second.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::unexpected(std::string("input is out of range"));
    }
    // The date must have passed ok() before it is converted to days. The 64-bit factor keeps the
    // product from overflowing an int. For 12:00:00+02:00 the day's part is 43200 - 7200 = 36000,
    // which is 10:00 UTC; the shift may also carry the time into the day before or after.
    std::int64_t const epoch_seconds = date::sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} +
                                       *hour * 3600 + *minute * 60 + *second - shift->count();
    // UtcTime counts nanoseconds in 64 bits: years 1677 to 2262.
    constexpr std::int64_t Limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    // Must come before the conversion to nanoseconds, which would overflow for a year such as
    // 9999. The one second taken off the limit leaves room for the fraction added afterwards.
    if (epoch_seconds < -Limit || epoch_seconds > Limit) return std::unexpected(std::string("input is out of range"));
    return UtcTime{seconds{epoch_seconds}} + subsecond;
}

json::Read<UtcTime> read_time(json::Node const& node) {
    auto text = node.as_string();
    // Replaces the accessor's own error, so that the message names a date-time rather than just a
    // string.
    if (!text) return std::unexpected(node.invalid_type("an RFC 3339 date-time string"));
    auto time = parse_rfc3339(*text);
    if (!time) return std::unexpected(node.error(time.error()));
    return *time;
}

}  // namespace zvn

#include "logging/redact.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/hex.h"
#include "platform/host.h"

namespace zvn {
namespace {

constexpr std::string_view Redacted = "[redacted]";

constexpr std::string_view BearerPattern = R"((?i)\bbearer\s+\S+)";
constexpr std::string_view UrlQueryPattern = R"((?i)(https?://[^\s"'<>?#]+)[?#][^\s"'<>]*)";
// The lookahead leaves a value that is exactly "[redacted]" alone: without it the value class,
// which stops at "]", would take "[redacted" and turn it into "[redacted]]" on every pass.
constexpr std::string_view SecretFieldPattern =
    R"((?i)\b(token|secret|signature|password|passwd|authorization|api[_-]?key|credential|x-amz-[a-z0-9-]+))"
    R"((["']?\s*[:=]\s*["']?))"
    R"((?!\[redacted\](?:[\s"',&}\])]|\z))[^\s"',&}\])]+)";
constexpr std::string_view LongTokenPattern = R"([A-Za-z0-9_\-]{40,})";

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// UCP gives \s, \S and \b their Unicode meaning; MATCH_INVALID_UTF lets a message that carries
// a file name with invalid bytes still be redacted instead of failing the match.
Code compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
    if (!code) {
        // The patterns are constants: a failure here is a build defect, never user input.
        std::fprintf(stderr, "redaction pattern %.*s does not compile (error %d at %zu)\n",
                     static_cast<int>(pattern.size()), pattern.data(), error, static_cast<std::size_t>(offset));
        std::abort();
    }
    // No JIT: the log sees a few short lines a minute, and the compiled machine code would stay
    // resident in the process for its whole life.
    return code;
}

struct Patterns {
    Code bearer = compile(BearerPattern);
    Code url_query = compile(UrlQueryPattern);
    Code secret_field = compile(SecretFieldPattern);
    Code long_token = compile(LongTokenPattern);
};

// Compiled on first use under the once-only guard of a function-local static, then shared
// read-only by every thread (each match brings its own match data).
Patterns const& patterns() {
    static Patterns const compiled;
    return compiled;
}

std::string_view group(std::string_view text, PCRE2_SIZE const* ovector, int n) {
    PCRE2_SIZE start = ovector[2 * n];
    PCRE2_SIZE end = ovector[2 * n + 1];
    if (start == PCRE2_UNSET) return {};
    return text.substr(start, end - start);
}

// Replaces every non-overlapping match, left to right. `replace` appends the replacement of one
// match to `out`.
template <class Replace>
std::string replace_all(pcre2_code const* code, std::string_view text, Replace replace) {
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    auto const* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (from <= text.size()) {
        int rc = pcre2_match(code, subject, text.size(), from, 0, data.get(), nullptr);
        if (rc < 0) break;  // no further match (no pattern here can hit a match limit)
        PCRE2_SIZE const* ovector = pcre2_get_ovector_pointer(data.get());
        std::size_t start = ovector[0];
        std::size_t end = ovector[1];
        if (end <= start) break;  // none of the patterns matches empty text
        out.append(text.substr(copied, start - copied));
        replace(out, text, ovector);
        copied = end;
        from = end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Whether text[from, to) shares a byte with a "[redacted]" marker.
bool touches_marker(std::string_view text, std::size_t from, std::size_t to) {
    std::size_t const search_from = from >= Redacted.size() ? from - Redacted.size() + 1 : 0;
    auto const marker = text.find(Redacted, search_from);
    return marker != std::string_view::npos && marker < to;
}

// Replaces each occurrence of `home` that does not reach into a marker, once.
std::string replace_home_once(std::string_view text, std::string_view home) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
        if (at < copied || touches_marker(text, at, at + home.size())) continue;
        out.append(text.substr(copied, at - copied));
        out.append("~");
        copied = at + home.size();
    }
    out.append(text.substr(copied));
    return out;
}

// Only an absolute home is a folder the log can name; a relative $HOME ("ed") may be any text,
// even part of the marker, and replacing it would break idempotency ("[redacted]" becoming
// "[r~act~]"). For the same reason an occurrence that reaches into a marker stays.
std::string replace_home(std::string_view text, std::string_view home) {
    // "$HOME=/home/ed/" names the same folder; keeping its slash would turn "/home/ed/logs" into "~logs".
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() < 2 || home.front() != '/') return std::string(text);
    std::string out = replace_home_once(text, home);
    // A home with a "~" in it can form itself again around the "~" put in its place ("//~" with
    // the home "/~" gives "/~"), which the next redaction would replace: replaced until none is
    // left. Each pass shortens the text, so this ends.
    if (home.find('~') == std::string_view::npos) return out;
    for (;;) {
        auto again = replace_home_once(out, home);
        if (again == out) return out;
        out = std::move(again);
    }
}

// Looked up once: the home folder does not move while the program runs.
std::string const& home_text() {
    static std::string const home = [] {
        auto dir = home_dir();
        return dir ? dir->string() : std::string();
    }();
    return home;
}

}  // namespace

std::string redact_log_text_with_home(std::string_view text, std::string_view home) {
    auto const& p = patterns();
    // The home folder goes first so that replacing it cannot put a word boundary in front of a
    // "bearer" or a field name that the other rules would then only catch on a second pass.
    std::string out = replace_home(text, home);
    out = replace_all(p.bearer.get(), out, [](std::string& to, std::string_view, PCRE2_SIZE const*) {
        to.append("Bearer ").append(Redacted);
    });
    out = replace_all(p.url_query.get(), out, [](std::string& to, std::string_view in, PCRE2_SIZE const* ov) {
        to.append(group(in, ov, 1)).append("?").append(Redacted);
    });
    out = replace_all(p.secret_field.get(), out, [](std::string& to, std::string_view in, PCRE2_SIZE const* ov) {
        to.append(group(in, ov, 1)).append(group(in, ov, 2)).append(Redacted);
    });
    out = replace_all(p.long_token.get(), out, [](std::string& to, std::string_view in, PCRE2_SIZE const* ov) {
        std::string_view run = group(in, ov, 0);
        to.append(is_sha256_hex(run) ? run : Redacted);
    });
    return out;
}

std::string redact_log_text(std::string_view text) {
    return redact_log_text_with_home(text, home_text());
}

}  // namespace zvn

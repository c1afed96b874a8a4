#pragma once

// Redaction of secrets from text that leaves the program as a log line or a diagnostics report.
//
// Rules, in the order they run (each over the output of the one before):
//   the home folder's path becomes "~";
//   "bearer <credential>" becomes "Bearer [redacted]";
//   an http(s) address keeps scheme, host and path, its query or fragment becomes "?[redacted]";
//   the value of a secret-named field (token, secret, signature, password, passwd, authorization,
//   api key, credential, x-amz-*) becomes "[redacted]", its name and separator stay;
//   a run of 40 or more ASCII letters, digits, "_" and "-" becomes "[redacted]", unless it is
//   exactly 64 hexadecimal digits (a SHA-256, the content key of fonts and graphics).
//
// Redacting redacted text changes nothing: the diagnostics report redacts log lines that were
// redacted when they were written.

#include <string>
#include <string_view>

namespace zvn {

// Redacts with the current user's home folder. Pure apart from the home folder, which is looked
// up once per process; safe to call from any thread.
[[nodiscard]] std::string redact_log_text(std::string_view text);

// The same with an explicit home folder text. Only an absolute home of two bytes or more is
// replaced (replacing "/" would mangle every path, a relative one is any text), and never where
// it reaches into a "[redacted]" marker.
[[nodiscard]] std::string redact_log_text_with_home(std::string_view text, std::string_view home);

}  // namespace zvn

#pragma once

// The rotating log file. Rotation happens only before a write that starts a new line, once the
// current file has reached `max_bytes`: a file grows past the limit by at most one line and no
// line is ever split between two files. Older files are "<base>.1.log" (the previous one) up to
// "<base>.<kept>.log"; anything older is deleted.
//
// Not thread-safe: the logging sink calls it under its own lock, one whole line at a time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zvn {

class LogFileWriter {
public:
    static constexpr std::uint64_t DefaultMaxBytes = 1'000'000;
    static constexpr std::uint64_t DefaultKeptFiles = 2;

    explicit LogFileWriter(std::filesystem::path folder, std::string base_name = "zvn-desktop",
                           std::uint64_t max_bytes = DefaultMaxBytes, std::uint64_t kept_files = DefaultKeptFiles);
    LogFileWriter(LogFileWriter const&) = delete;
    LogFileWriter& operator=(LogFileWriter const&) = delete;
    ~LogFileWriter();

    // Opens "<base>.log" for appending (created when missing) and takes its length as the size.
    // On failure the writer stays as it was.
    [[nodiscard]] std::expected<void, std::string> open();

    // One write call, preceded by a rotation when it is due; returns the bytes written.
    [[nodiscard]] std::expected<std::size_t, std::string> write(std::string_view bytes);
    // Repeats `write` until every byte is written.
    [[nodiscard]] std::expected<void, std::string> write_all(std::string_view bytes);

    [[nodiscard]] std::uint64_t size() const { return size_; }
    [[nodiscard]] std::filesystem::path file_path(std::uint64_t number) const;

private:
    void rotate();
    void close();

    std::filesystem::path folder_;
    std::string base_name_;
    std::uint64_t max_bytes_;
    std::uint64_t kept_files_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool at_line_end_ = true;
};

}  // namespace zvn

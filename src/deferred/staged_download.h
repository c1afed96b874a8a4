#pragma once

// A download written straight into a staged file in the folder it goes in, hashed as it arrives,
// so that a file never sits in memory whole and is read once. The folder is reached (and made)
// only once the first bytes arrive, through the caller's opener, which never follows a link; the
// staged file is created, flushed and, unless kept, removed relative to that open folder. The
// caller checks size and hash, then moves the staged file into place in the same folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"

namespace zvn {

// A download flushed to disk under its staged name (".<name>.zvn-<8 hex>.tmp") in `folder`, where
// its file goes.
struct StagedFile {
    OpenFolder folder;
    std::string name;
};

class StagedDownload {
public:
    // The folder the file goes in, or the sentence that says why it cannot be had.
    using FolderOpener = std::function<std::expected<OpenFolder, std::string>()>;

    // `destination` (the file's path, for messages) is named `file_name` in the folder `open` gives.
    StagedDownload(std::filesystem::path destination, std::string const& file_name, FolderOpener open,
                   FileOps& files);
    StagedDownload(StagedDownload const&) = delete;
    StagedDownload& operator=(StagedDownload const&) = delete;
    ~StagedDownload();

    // Takes the next piece; false once writing failed (the reason is kept).
    bool take(std::string_view piece);

    [[nodiscard]] std::uint64_t received() const { return received_; }
    [[nodiscard]] std::string hex_digest() { return hash_.hex_digest(); }

    // Writes what is left and flushes the file to disk: a staged file that may not be on disk must
    // not be moved into place, since after a crash the rename could survive while the bytes did
    // not. The staged file is the caller's from then on. A download of no bytes makes one too.
    [[nodiscard]] std::expected<StagedFile, std::string> finish();

    // "Could not write <destination>: <OS error>", or the opener's sentence.
    [[nodiscard]] std::string const& failure() const { return message_; }

private:
    bool open();
    bool flush();
    bool fail(OsError const& error);

    std::filesystem::path destination_;
    std::string staged_name_;
    FolderOpener open_;
    FileOps& files_;
    std::optional<OpenFolder> folder_;
    std::optional<int> fd_;
    bool created_ = false;
    bool kept_ = false;
    std::string buffer_;
    std::string message_;
    Sha256 hash_;
    std::uint64_t received_ = 0;
};

}  // namespace zvn

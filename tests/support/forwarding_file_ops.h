/*
 * Passes each file operation to the POSIX implementation with its arguments and hands back the
 * result unchanged, failures included. A driver derives from it, overrides the operations it cares
 * about and calls real() to carry them out. The class keeps no state, so descriptors and files are
 * managed entirely by the caller and the layer below.
 */
#pragma once

// The real file operations, for drivers that watch or stop at a few of them: each one they do not
// override goes straight to the POSIX layer.

#include "platform/file_ops.h"

namespace zvn::test {

// Forwarding goes to a separate object, so calls the POSIX layer makes on itself do not come back
// through a driver's overrides.
class ForwardingFileOps : public FileOps {
public:
    FileResult<> create_directories(std::filesystem::path const& dir, mode_t mode) override {
        return real().create_directories(dir, mode);
    }
    FileResult<int> create_exclusive(std::filesystem::path const& file, mode_t mode) override {
        return real().create_exclusive(file, mode);
    }
    FileResult<> write_all(int fd, std::string_view data) override { return real().write_all(fd, data); }
    FileResult<> fsync(int fd) override { return real().fsync(fd); }
    FileResult<> close(int fd) override { return real().close(fd); }
    FileResult<> rename(std::filesystem::path const& from, std::filesystem::path const& to) override {
        return real().rename(from, to);
    }
    // Each way of renaming is forwarded separately: a driver that must see them all overrides
    // rename, rename_no_replace and both _at forms.
    FileResult<> rename_no_replace(std::filesystem::path const& from, std::filesystem::path const& to) override {
        return real().rename_no_replace(from, to);
    }
    FileResult<> remove(std::filesystem::path const& file) override { return real().remove(file); }
    FileResult<> link(std::filesystem::path const& file, std::filesystem::path const& to) override {
        return real().link(file, to);
    }
    FileResult<> make_directory_at(int dir, std::string const& name, mode_t mode) override {
        return real().make_directory_at(dir, name, mode);
    }
    FileResult<int> create_exclusive_at(int dir, std::string const& name, mode_t mode) override {
        return real().create_exclusive_at(dir, name, mode);
    }
    FileResult<> rename_at(int from_dir, std::string const& from, int to_dir, std::string const& to) override {
        return real().rename_at(from_dir, from, to_dir, to);
    }
    FileResult<> rename_no_replace_at(int from_dir, std::string const& from, int to_dir,
                                      std::string const& to) override {
        return real().rename_no_replace_at(from_dir, from, to_dir, to);
    }
    FileResult<> remove_at(int dir, std::string const& name) override { return real().remove_at(dir, name); }
    FileResult<> fsync_dir(std::filesystem::path const& dir) override { return real().fsync_dir(dir); }
    bool is_in_use(std::filesystem::path const& file) override { return real().is_in_use(file); }

protected:
    // Protected so that an override can record or refuse a call and still reach the real
    // operation.
    static FileOps& real() { return posix_file_ops(); }
};

}  // namespace zvn::test

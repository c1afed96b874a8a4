#pragma once

// The Graphics Library endpoints of the Zelvane service, played on a TestService: a library served
// in pages under a snapshot token, uploads of new graphics (POST, matched by content), updates
// that must name the content they replace (PUT, "graphic_conflict" otherwise), renames and moves
// (PATCH) and downloads. A test fills and changes the library and overrides any single route
// with TestService::on afterwards (the latest route wins) to script a failure.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_service.h"

namespace zvn::test {

struct LibraryGraphic {
    std::string id;  // hyphenated lower-case UUID
    std::string name;
    std::string collection;
    std::string bytes;
    std::string sha256;  // of `bytes`, computed by the service
};

class GraphicsService {
public:
    explicit GraphicsService(TestService& service);  // installs the routes

    // Each change makes a new snapshot.
    LibraryGraphic add(std::string name, std::string collection, std::string bytes);
    void remove(std::string const& id);
    void rename(std::string const& id, std::string name, std::string collection);
    void change(std::string const& id, std::string bytes);

    [[nodiscard]] std::vector<LibraryGraphic> library() const;
    [[nodiscard]] std::optional<LibraryGraphic> find(std::string const& id) const;

    // Graphics per page (the client always asks for 500).
    void set_page_size(std::size_t graphics);
    // Called before each page is answered, with the page's index; may change the library.
    void on_page(std::function<void(std::size_t page)> hook);
    // Called with each upload, update or move before the library takes it.
    void on_change(std::function<void(RecordedRequest const&)> hook);
    // How long the service has spent answering listing pages: a benchmark tells the client's time
    // from the service's.
    [[nodiscard]] std::chrono::nanoseconds page_time() const;

private:
    Reply page(RecordedRequest const& request);
    void changing(RecordedRequest const& request);
    Reply upload(RecordedRequest const& request);
    Reply update(RecordedRequest const& request);
    Reply move(RecordedRequest const& request);
    Reply download(RecordedRequest const& request);
    LibraryGraphic* find_locked(std::string const& id);

    mutable std::mutex mutex_;
    std::vector<LibraryGraphic> library_;
    std::size_t page_size_ = 500;
    std::uint64_t version_ = 1;
    std::uint64_t next_id_ = 1;
    std::function<void(std::size_t)> page_hook_;
    std::function<void(RecordedRequest const&)> change_hook_;
    // Pages as built for the library's version and page size: page index -> body.
    std::map<std::size_t, std::string> built_pages_;
    std::uint64_t built_version_ = 0;
    std::size_t built_page_size_ = 0;
    std::atomic<std::int64_t> page_ns_{0};
};

// The graphic's JSON as the service lists it.
[[nodiscard]] std::string library_graphic_json(LibraryGraphic const& graphic);

}  // namespace zvn::test

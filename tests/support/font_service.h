#pragma once

// The font endpoints of the Zelvane service, played on a TestService: an online catalog served in
// pages under a snapshot token, write-once uploads (register, PUT to a handed-out address,
// confirm) and downloads through handed-out addresses. A test fills the catalog, changes it
// between or during requests, and overrides any single route with TestService::on afterwards
// (the latest route wins) to script a failure.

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

struct CatalogFont {
    std::string id;  // hyphenated lower-case UUID
    std::string sha256;
    std::string fileName;
    std::uint64_t sizeBytes = 0;
    std::string bytes;  // what its download address answers
};

class FontService {
public:
    explicit FontService(TestService& service);  // installs the routes

    // Adds a font to the catalog (a new snapshot); the bytes are hashed here.
    CatalogFont add(std::string file_name, std::string bytes);
    // Takes a font out of the catalog (a new snapshot).
    void remove(std::string const& sha256);
    [[nodiscard]] std::vector<CatalogFont> catalog() const;

    // Fonts per page (the client always asks for 500).
    void set_page_size(std::size_t fonts);
    // The plan limit sent with every page.
    void set_max_font_file_bytes(std::uint64_t bytes);
    // Called before each page is answered, with the page's index; may change the catalog.
    void on_page(std::function<void(std::size_t page)> hook);
    // Called before a font's bytes are answered, with the font's id.
    void on_download(std::function<void(std::string const& id)> hook);

    // The bytes each upload address received, by sha256 as registered.
    [[nodiscard]] std::map<std::string, std::string> uploads() const;
    // The page paths and queries asked for, in order ("pageSize=500&after=...").
    [[nodiscard]] std::vector<std::string> page_queries() const;

private:
    Reply page(RecordedRequest const& request);
    Reply register_font(RecordedRequest const& request);
    Reply store(RecordedRequest const& request);
    Reply complete(RecordedRequest const& request);
    Reply download_address(RecordedRequest const& request);
    Reply download(RecordedRequest const& request);

    TestService& service_;
    mutable std::mutex mutex_;
    std::vector<CatalogFont> catalog_;
    std::map<std::string, CatalogFont> registered_;  // by id, not yet confirmed
    std::map<std::string, std::string> stored_;      // by id: bytes PUT to its address
    std::size_t page_size_ = 500;
    std::uint64_t max_font_file_bytes_ = 52'428'800;
    std::uint64_t version_ = 1;
    std::uint64_t next_id_ = 1;
    std::function<void(std::size_t)> page_hook_;
    std::function<void(std::string const&)> download_hook_;
    std::vector<std::string> page_queries_;
};

// The value of `key` in a form-encoded query ("+" and %XX decoded), if present.
[[nodiscard]] std::optional<std::string> query_value(std::string const& query, std::string const& key);

}  // namespace zvn::test

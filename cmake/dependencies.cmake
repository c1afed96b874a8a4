# Every dependency is a Debian package (scripts/install-deps). Third-party include paths are
# SYSTEM so that their warnings do not fail a -Werror build.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(CURL REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The page is compressed at build time (src/app/embed/) and decompressed when it is served.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

# Howard Hinnant's date: only the header-only part (date.h) is used.
find_path(DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(hh_date INTERFACE)
target_include_directories(hh_date SYSTEM INTERFACE ${DATE_INCLUDE_DIR})

if(ZVN_BUILD_APP)
    pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
    pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
    pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()

if(ZVN_BUILD_TESTS)
    find_package(GTest REQUIRED)
    # Debian ships cpp-httplib compiled (libcpp-httplib.so); its pkg-config file carries the
    # feature macros that must match the library's build.
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(cpp_httplib INTERFACE)
    target_link_libraries(cpp_httplib INTERFACE PkgConfig::HTTPLIB)
endif()

if(ZVN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

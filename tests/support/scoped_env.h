#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zvn::test {

// Sets (or, with std::nullopt, unsets) one environment variable for the life of the object and
// then restores what was there. Tests that use it must not run in parallel threads of one process.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> const& value) : name_(std::move(name)) {
        if (char const* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace zvn::test

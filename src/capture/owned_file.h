// A file of a capture or a join in the making, removed on destruction unless
// kept: a run that fails leaves none of its own files behind.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace capture {

class OwnedFile {
public:
    explicit OwnedFile(std::string path) : path_(std::move(path)) {}
    ~OwnedFile()
    {
        if (!kept_)
            remove(path_.c_str());
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

} // namespace capture

// A file of a capture or a join in the making, removed on destruction unless
// kept, and by a signal that ends the run (capture/interrupt.h): a run that
// fails leaves none of its own files behind.
#pragma once

#include <cstdio>
#include <string>
#include <utility>

#include "capture/interrupt.h"

namespace capture {

class OwnedFile {
public:
    explicit OwnedFile(std::string path) : path_(std::move(path)) { watchTemporary(path_); }
    ~OwnedFile()
    {
        if (!kept_)
            remove(path_.c_str());
        forgetTemporary(path_);
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    const std::string& path() const { return path_; }
    // Once renamed into place, the file is no longer ours to remove.
    void keep()
    {
        kept_ = true;
        forgetTemporary(path_);
    }

private:
    std::string path_;
    bool kept_ = false;
};

} // namespace capture

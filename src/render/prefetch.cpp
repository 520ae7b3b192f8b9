/*
 * Does the file access behind the read-ahead: names are listed, each file is read whole with a
 * stamp, and a stamp taken again later shows whether the decoded result still holds.
 */
#include "render/prefetch.h"

#include <cstdio>

#include "fsys/fsys.h"

namespace prefetch {

std::optional<Stamp> stamp(const std::string& fullPath)
{
    fsys::RegularFile file = fsys::openRegularFile(fullPath);
    if (file.kind != fsys::RegularFile::Kind::Regular)
        return std::nullopt;
    return Stamp{file.size, file.lastModified};
}

std::optional<std::string> readWhole(const std::string& fullPath, Stamp& stamped)
{
    fsys::RegularFile file = fsys::openRegularFile(fullPath);
    if (file.kind != fsys::RegularFile::Kind::Regular || file.size > fsys::maxFileSize)
        return std::nullopt;
    std::string bytes(size_t(file.size), '\0');
    // A file cut short after it was opened gives fewer bytes than its size and counts as
    // unreadable; an empty one passes, 0 being equal to 0.
    if (fread(bytes.data(), 1, bytes.size(), file.stream.get()) != bytes.size())
        return std::nullopt;
    stamped = Stamp{file.size, file.lastModified};
    return bytes;
}

std::optional<std::string> assetSourceDirectory()
{
    if (fsys::assetSourceType != fsys::SOURCE_DIR)
        return std::nullopt;
    return fsys::getAssetSourceDir();
}

std::vector<std::string> listFiles(const std::string& fullPath)
{
    std::vector<std::string> names;
    fsys::listDirectoryAt(fullPath, names, false); // nothing listed when it fails
    return names;
}

} // namespace prefetch

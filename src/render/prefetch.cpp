#include "render/prefetch.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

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

std::vector<std::string> listNames(const std::string& fullPath)
{
    // Paths are UTF-8 here, as the file layer's own on every system.
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entry(std::u8string(fullPath.begin(), fullPath.end()), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::u8string name = entry->path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

} // namespace prefetch

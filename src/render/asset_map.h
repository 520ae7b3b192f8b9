// Assets of one kind by name, each owned by the map. A kind names the FATAL
// message for a name the map lacks (T::notFound, one %s for the name) and is
// move-assignable, so that a name stored again takes the new asset in place.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/log.h"

template <class T>
class AssetMap {
public:
    using Entries = std::map<std::string, std::unique_ptr<T>>;

    // Stores asset (not null) under name. An asset already stored there takes
    // the new one's contents and stays where it is, so whoever holds it draws
    // the new one from then on.
    T& store(const std::string& name, std::unique_ptr<T> asset)
    {
        auto [entry, added] = entries.try_emplace(name);
        if (added)
            entry->second = std::move(asset);
        else
            *entry->second = std::move(*asset);
        return *entry->second;
    }

    // FATAL T::notFound with the name when there is none.
    T& find(const std::string& name) const
    {
        auto found = entries.find(name);
        if (found == entries.end())
            logFatal(T::notFound, name.c_str());
        return *found->second;
    }

    size_t size() const { return entries.size(); }
    // By name.
    typename Entries::const_iterator begin() const { return entries.begin(); }
    typename Entries::const_iterator end() const { return entries.end(); }

private:
    Entries entries;
};

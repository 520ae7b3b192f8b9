// The package's type table: one descriptor per engine type that travels as a pointer string.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/parameters.h"

namespace binding {

struct ClassInfo;

struct TypeInfo {
    std::string mangled;      // "_p_Window"
    std::string readable;     // "Window *"; equivalent names joined by "|"
    ClassInfo* cls = nullptr; // set for the types that have a class command

    // Types whose pointer strings are accepted in place of this one, besides itself,
    // with the cast that turns such a pointer into a pointer to this type.
    struct Accepted {
        const TypeInfo* type;
        void* (*cast)(void*);
    };
    std::vector<Accepted> accepted;

    // The first readable name without its " *": "Window".
    std::string baseName() const;
};

// The types a script can hold; they appear in messages with these exact spellings.
using StringVector = std::vector<std::string>;
using Uint32 = std::uint32_t;

// The descriptor of T. It is named by the class declaration of T (bindClass) or, for a
// type without a class command, by nameType in types.cpp.
template <class T>
TypeInfo& typeOf()
{
    static TypeInfo type;
    return type;
}

// Gives a descriptor its names from the C++ spelling ("fsys::File" becomes "_p_fsys__File"
// and "fsys::File *"), with an alias the engine declares for it, and enters it in the table.
void nameType(TypeInfo& type, const std::string& spelling, const char* alias = nullptr);

template <class T>
void nameType(const std::string& spelling, const char* alias = nullptr)
{
    nameType(typeOf<T>(), spelling, alias);
}

// All named descriptors, sorted by mangled name.
std::vector<TypeInfo*>& typeTable();

} // namespace binding

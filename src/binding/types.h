// The package's type table: one descriptor per engine type that travels as a pointer string.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class DebugPlayer;
class DemoBase;
class DemoPlayer;
class ReleasePlayer;
class Song;
class Window;
struct LaunchSettings;
struct MousePosition;
struct MouseState;
struct Settings;
namespace fsys {
class File;
}

namespace binding {

struct ClassInfo;

struct TypeInfo {
    const char* mangled;  // "_p_Window"
    const char* readable; // "Window *"; equivalent names joined by "|"
    ClassInfo* cls;       // set for the types that have a class command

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
using ParameterMap = std::unordered_map<std::string, float>;
using Uint32 = std::uint32_t;

template <class T>
TypeInfo& typeOf();

template <> TypeInfo& typeOf<DebugPlayer>();
template <> TypeInfo& typeOf<DemoBase>();
template <> TypeInfo& typeOf<DemoPlayer>();
template <> TypeInfo& typeOf<LaunchSettings>();
template <> TypeInfo& typeOf<MousePosition>();
template <> TypeInfo& typeOf<MouseState>();
template <> TypeInfo& typeOf<ReleasePlayer>();
template <> TypeInfo& typeOf<Settings>();
template <> TypeInfo& typeOf<Song>();
template <> TypeInfo& typeOf<Uint32>();
template <> TypeInfo& typeOf<Window>();
template <> TypeInfo& typeOf<char>();
template <> TypeInfo& typeOf<fsys::File>();
template <> TypeInfo& typeOf<std::out_of_range>();
template <> TypeInfo& typeOf<std::string>();
template <> TypeInfo& typeOf<ParameterMap>();
template <> TypeInfo& typeOf<StringVector>();

// All descriptors, sorted by mangled name.
std::vector<TypeInfo*>& typeTable();

// Lets a derived type's pointer strings stand for its base type.
template <class Base, class Derived>
void acceptDerived()
{
    typeOf<Base>().accepted.push_back(
        {&typeOf<Derived>(), [](void* p) -> void* { return static_cast<Base*>(static_cast<Derived*>(p)); }});
}

} // namespace binding

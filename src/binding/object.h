// Class commands and object commands: engine objects as Tcl commands with methods,
// "cget", "configure" and ownership.
#pragma once

#include <tcl.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/types.h"

namespace binding {

struct Command;

struct ClassInfo {
    const char* name = "";     // the class command; its commands are name + "_" + method
    TypeInfo* type = nullptr;
    void (*destroy)(void*) = nullptr;
    bool hasConstructor = true; // "new_" + name
    std::vector<const char*> methods;
    std::vector<const char*> attributes; // name + "_" + attribute + "_get" / "_set"
    std::vector<ClassInfo*> bases;

    // Resolved from the command table when the package first initialises.
    struct Attribute {
        std::string option; // "-width"
        const Command* get;
        const Command* set;
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    const Command* constructor = nullptr;
    std::unordered_map<std::string, const Command*, NameHash, std::equal_to<>> methodTable;
    std::vector<Attribute> attributeTable;
    std::vector<ClassInfo*> lineage; // this class, then its bases depth first
};

template <class T>
ClassInfo classInfo(const char* name, std::vector<const char*> methods, std::vector<const char*> attributes,
                    bool hasConstructor = true, std::vector<ClassInfo*> bases = {})
{
    ClassInfo cls;
    cls.name = name;
    cls.type = &typeOf<T>();
    cls.destroy = [](void* object) { delete static_cast<T*>(object); };
    cls.hasConstructor = hasConstructor;
    cls.methods = std::move(methods);
    cls.attributes = std::move(attributes);
    cls.bases = std::move(bases);
    return cls;
}

// One object command.
struct Instance {
    Tcl_Obj* thisPointer; // the pointer string, referenced for the command's life
    void* address;
    ClassInfo* cls;
    bool owns;
    Tcl_Command token;
};

int classCommand(ClientData cls, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int objectCommand(ClientData instance, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Makes an object command for address (replacing any command of that name).
void createObjectCommand(Tcl_Interp* interp, const char* name, Tcl_Obj* thisPointer, void* address,
                         ClassInfo* cls, bool owns);

// Links each class to its constructor, method and attribute commands.
void resolveClass(ClassInfo& cls, const std::unordered_map<std::string, const Command*>& commands);

} // namespace binding

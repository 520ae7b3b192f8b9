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

// Made by a class declaration (binding/declare.h) and resolved when the package is.
struct ClassInfo {
    std::string name; // the class command; its commands are name + "_" + method
    TypeInfo* type = nullptr;
    void (*destroy)(void*) = nullptr;
    bool hasConstructor = false; // "new_" + name
    std::vector<std::string> methods;
    std::vector<std::string> attributes; // name + "_" + attribute + "_get" / "_set"
    // The declared bases, and the casts that let this class's pointers stand for theirs.
    struct Base {
        TypeInfo* type;
        void* (*cast)(void*);
    };
    std::vector<Base> baseTypes;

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
    std::vector<ClassInfo*> bases;
    const Command* constructor = nullptr;
    std::unordered_map<std::string, const Command*, NameHash, std::equal_to<>> methodTable;
    std::vector<Attribute> attributeTable;
    std::vector<ClassInfo*> lineage; // this class, then its bases depth first
};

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
void createObjectCommand(Tcl_Interp* interp, const char* name, Tcl_Obj* thisPointer, void* address, ClassInfo* cls,
                         bool owns);

} // namespace binding

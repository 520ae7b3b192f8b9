/*
 * Turns engine objects into Tcl commands. A class command constructs an object or wraps an
 * existing pointer, and createObjectCommand ties it to an Instance, which objectCommand receives
 * on later calls. Methods and attributes are searched along the class's lineage, own class first,
 * and run with the object's pointer string as first argument. Ownership lives in two places, the
 * owns flag of an Instance and an address table shared by the commands; deleting a command
 * destroys its object only when both agree.
 */
#include "binding/object.h"

#include <algorithm>
#include <cstring>

#include "binding/command.h"
#include "binding/value.h"

namespace binding {

namespace {

const char* const invalidMethod = "Invalid method. Must be one of: configure cget -acquire -disown -delete";

int fail(Tcl_Interp* interp, const char* message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

void deleteInstance(ClientData data)
{
    Instance* instance = static_cast<Instance*>(data);
    // Both tests matter when several commands stand for one address. If two of them acquired it,
    // the first deletion takes the address out of the shared table and destroys the object; the
    // second gets false from releaseAddress and only frees its own record.
    if (instance->owns && releaseAddress(instance->address)) {
        instance->cls->destroy(instance->address);
        markDestroyed(instance->address);
    }
    Tcl_DecrRefCount(instance->thisPointer);
    delete instance;
}

const ClassInfo::Attribute* findAttribute(const ClassInfo* cls, const char* option)
{
    for (const ClassInfo::Attribute& attribute : cls->attributeTable)
        if (attribute.option == option)
            return &attribute;
    return nullptr;
}

// Calls a command with the object's pointer string in place of the second word.
int callWithObject(const Command* command, Tcl_Interp* interp, Tcl_Obj* thisPointer, int objc, Tcl_Obj* const objv[])
{
    Tcl_Obj* local[8];
    std::vector<Tcl_Obj*> many;
    Tcl_Obj** words = local;
    if (objc > 8) {
        many.resize(objc);
        words = many.data();
    }
    // Tcl's own argument array must stay unchanged, so the words are copied before the second is
    // replaced. For "w resize 10 20" the command gets w, the pointer string, 10 and 20, with objc
    // still 4.
    std::copy(objv, objv + objc, words);
    words[1] = thisPointer;
    return command->proc(const_cast<Command*>(command), interp, objc, words);
}

int cget(Instance* instance, const std::vector<ClassInfo*>& classes, Tcl_Interp* interp, int objc,
         Tcl_Obj* const objv[])
{
    if (objc < 3)
        return fail(interp, "wrong # args.");
    const char* option = Tcl_GetString(objv[2]);
    for (ClassInfo* cls : classes) {
        const ClassInfo::Attribute* attribute = findAttribute(cls, option);
        if (attribute && attribute->get)
            return callWithObject(attribute->get, interp, instance->thisPointer, 2, objv);
        if (strcmp(option, "-this") == 0) {
            Tcl_SetObjResult(interp, Tcl_DuplicateObj(instance->thisPointer));
            return TCL_OK;
        }
        if (strcmp(option, "-thisown") == 0) {
            // Asks the shared table, not this command's flag, so the answer is 1 even when another
            // command owns the address.
            Tcl_SetObjResult(interp, Tcl_NewStringObj(ownsAddress(instance->address) ? "1" : "0", 1));
            return TCL_OK;
        }
    }
    return fail(interp, "Invalid attribute name.");
}

int configure(Instance* instance, const std::vector<ClassInfo*>& classes, Tcl_Interp* interp, int objc,
              Tcl_Obj* const objv[])
{
    // An option without its value is refused before anything is applied.
    if (objc < 4 || (objc - 2) % 2 != 0)
        return fail(interp, "wrong # args.");
    int pairs = (objc - 2) / 2;
    int applied = 0;
    for (ClassInfo* cls : classes) {
        // The outer loop is over classes, so options of the object's own class are set before
        // those of its bases, whatever order the caller gave.
        for (int i = 2; i + 1 < objc; i += 2) {
            const ClassInfo::Attribute* attribute = findAttribute(cls, Tcl_GetString(objv[i]));
            if (!attribute || !attribute->set)
                continue;
            Tcl_Obj* words[3] = {objv[0], nullptr, objv[i + 1]};
            if (callWithObject(attribute->set, interp, instance->thisPointer, 3, words) != TCL_OK)
                return TCL_ERROR;
            ++applied;
        }
    }
    if (applied != pairs)
        return fail(interp, "Invalid attribute name.");
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int invalidMethodError(Instance* instance, Tcl_Interp* interp)
{
    std::string message = invalidMethod;
    std::vector<const std::string*> listed;
    auto list = [&](const ClassInfo* cls) {
        for (const std::string& name : cls->methods) {
            bool seen = false;
            for (const std::string* earlier : listed)
                seen = seen || *earlier == name;
            if (!seen) {
                listed.push_back(&name);
                message += " ";
                message += name;
            }
        }
    };
    list(instance->cls);
    for (const ClassInfo* base : instance->cls->bases)
        list(base);
    return fail(interp, message.c_str());
}

Status convertToClass(Tcl_Interp* interp, Tcl_Obj* value, ClassInfo* cls, void** address)
{
    Status status = toPointer(interp, value, cls->type, address);
    // toPointer accepts "NULL" and yields a null address, but a command needs an object behind it,
    // so null becomes a type error.
    return status == Ok && !*address ? TypeError : status;
}

int wrapObject(ClassInfo* cls, Tcl_Interp* interp, const char* name, Tcl_Obj* pointer)
{
    void* address;
    if (convertToClass(interp, pointer, cls, &address) != Ok)
        return fail(interp, "Type error in argument. Expected a pointer string of the class's type.");
    // A wrapped object starts unowned, so deleting this command leaves it alive unless -acquire is
    // used first.
    createObjectCommand(interp, name ? name : Tcl_GetString(pointer), pointer, address, cls, false);
    return TCL_OK;
}

int constructObject(ClassInfo* cls, Tcl_Interp* interp, const char* name, int argc, Tcl_Obj* const argv[])
{
    if (!cls->constructor)
        return fail(interp, "No constructor available.");
    // The range starts one word before argv because a command expects its own name in the first
    // slot. Callers must therefore pass an argv that has a valid word before it.
    std::vector<Tcl_Obj*> words(argv - 1, argv + argc);
    const Command* constructor = cls->constructor;
    if (constructor->proc(const_cast<Command*>(constructor), interp, argc + 1, words.data()) != TCL_OK)
        return TCL_ERROR;
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    // This reference keeps the constructor's result alive, whatever happens to the interpreter's
    // result while the command is created.
    Tcl_IncrRefCount(result);
    void* address;
    int code = TCL_ERROR;
    if (convertToClass(interp, result, cls, &address) == Ok) {
        createObjectCommand(interp, name ? name : Tcl_GetString(result), result, address, cls, true);
        Tcl_SetObjResult(interp, result);
        code = TCL_OK;
    }
    Tcl_DecrRefCount(result);
    return code;
}

bool is(Tcl_Obj* word, const char* text)
{
    return strcmp(Tcl_GetString(word), text) == 0;
}

} // namespace

void createObjectCommand(Tcl_Interp* interp, const char* name, Tcl_Obj* thisPointer, void* address, ClassInfo* cls,
                         bool owns)
{
    Instance* instance = new Instance{Tcl_DuplicateObj(thisPointer), address, cls, owns, nullptr};
    Tcl_IncrRefCount(instance->thisPointer);
    instance->token = Tcl_CreateObjCommand(interp, name, objectCommand, instance, deleteInstance);
    // Must follow the creation above, which deletes an older command of the same name. If that one
    // still has its owns flag for a reused address, its cleanup would find the address in the
    // table and destroy the new object.
    if (owns)
        acquireAddress(address);
}

Tcl_Obj* newInstanceObj(Tcl_Interp* interp, void* address, const TypeInfo& type, bool own)
{
    Tcl_Obj* pointer = newPointerObj(address, type);
    if (!address || !type.cls || !interp)
        return pointer;
    const char* name = Tcl_GetString(pointer);
    Tcl_CmdInfo existing;
    // An owned object replaces a command left under the same pointer string, so the new one holds
    // ownership. An unowned one keeps the existing command, which may itself be the owner.
    if (own || !Tcl_GetCommandInfo(interp, name, &existing))
        createObjectCommand(interp, name, pointer, address, type.cls, own);
    return pointer;
}

int classCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    ClassInfo* cls = static_cast<ClassInfo*>(data);
    int words = objc - 1;
    if (words == 0)
        return constructObject(cls, interp, nullptr, 0, objv + 1);
    // -this or -args as the first word means no name was given, so the pointer string becomes the
    // command's name. Any other first word is the name.
    if (is(objv[1], "-this"))
        return words < 2 ? fail(interp, "wrong # args.") : wrapObject(cls, interp, nullptr, objv[2]);
    if (is(objv[1], "-args"))
        return constructObject(cls, interp, nullptr, words - 1, objv + 2);
    const char* name = Tcl_GetString(objv[1]);
    if (words >= 2 && is(objv[2], "-this"))
        return words < 3 ? fail(interp, "wrong # args.") : wrapObject(cls, interp, name, objv[3]);
    return constructObject(cls, interp, name, words - 1, objv + 2);
}

int objectCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    Instance* instance = static_cast<Instance*>(data);
    if (objc < 2)
        return fail(interp, "wrong # args.");
    const char* word = Tcl_GetString(objv[1]);
    if (strcmp(word, "-acquire") == 0) {
        // An object destroyed through another command stays destroyed: owning
        // its address again would destroy it a second time.
        if (isNamed(instance->address, nullptr)) {
            instance->owns = true;
            acquireAddress(instance->address);
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (strcmp(word, "-disown") == 0) {
        // A command that does not own the object must not clear an ownership another command
        // holds.
        if (instance->owns)
            releaseAddress(instance->address);
        instance->owns = false;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (strcmp(word, "-delete") == 0) {
        // This runs deleteInstance, which frees the instance, so nothing after it may use
        // instance.
        Tcl_DeleteCommandFromToken(interp, instance->token);
        Tcl_ResetResult(interp);
        return TCL_OK;
    }

    const std::vector<ClassInfo*>& classes = instance->cls->lineage;
    if (strcmp(word, "cget") == 0)
        return cget(instance, classes, interp, objc, objv);
    if (strcmp(word, "configure") == 0)
        return configure(instance, classes, interp, objc, objv);
    for (ClassInfo* cls : classes) {
        // The nearest class wins, so a method declared again in a derived class hides the base's.
        auto found = cls->methodTable.find(word);
        if (found != cls->methodTable.end())
            return callWithObject(found->second, interp, instance->thisPointer, objc, objv);
    }
    return invalidMethodError(instance, interp);
}

} // namespace binding

#include "binding/command.h"

#include <memory>

namespace binding {

namespace {

int overloadProc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const Command& command = *static_cast<const Command*>(data);
    for (const Command& form : command.forms)
        if (form.fits(interp, objc, objv))
            return form.proc(const_cast<Command*>(&form), interp, objc, objv);

    std::string message = std::string("Wrong number or type of arguments for overloaded function '") + command.name
                          + "'.\n  Possible C/C++ prototypes are:\n";
    for (const char* prototype : command.prototypes)
        message += std::string("    ") + prototype + "\n";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

// The script has no way to release the error objects it is handed; keep only the latest.
std::unique_ptr<std::out_of_range> latestOutOfRange;

} // namespace

std::string Command::signature() const
{
    std::string text = std::string(":") + name;
    if (*params)
        text += std::string(" ") + params;
    return text + " ";
}

int wrongArgumentCount(Tcl_Interp* interp, const Command& command, int words)
{
    std::string message = words < command.arity
                              ? "Wrong number of arguments " + command.signature() + " argument " + std::to_string(words + 1)
                              : "Wrong # args." + command.signature() + " argument " + std::to_string(command.arity + 1);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

int conversionFailure(Tcl_Interp* interp, const Command& command, Status status, int argument,
                      const std::string& declared)
{
    if (status == TclError)
        return TCL_ERROR;
    Tcl_ResetResult(interp);
    const char* name = status == NullReference ? "ValueError" : errorName(status);
    std::string message = std::string(name) + " " + (status == NullReference ? "invalid null reference " : "")
                          + "in method '" + command.name + "', argument " + std::to_string(argument) + " of type '"
                          + declared + "'";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    Tcl_SetErrorCode(interp, "SWIG", name, nullptr);
    return TCL_ERROR;
}

int outOfRange(Tcl_Interp* interp, const char* message)
{
    latestOutOfRange = std::make_unique<std::out_of_range>(message);
    Tcl_SetObjResult(interp, newPointerObj(latestOutOfRange.get(), typeOf<std::out_of_range>()));
    Tcl_SetErrorCode(interp, "SWIG", "std::out_of_range", nullptr);
    return TCL_ERROR;
}

int outOfMemory(Tcl_Interp* interp, const Command& command)
{
    std::string message = std::string("MemoryError in method '") + command.name + "'";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    Tcl_SetErrorCode(interp, "SWIG", "MemoryError", nullptr);
    return TCL_ERROR;
}

Command overloaded(const char* name, std::vector<Command> forms, std::vector<const char*> prototypes)
{
    Command row{name, "", &overloadProc};
    for (Command& form : forms)
        form.name = name;
    row.forms = std::move(forms);
    row.prototypes = std::move(prototypes);
    return row;
}

} // namespace binding

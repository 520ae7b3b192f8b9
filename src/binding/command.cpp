/*
 * Picks the matching form of an overloaded constructor and builds the error results of failed
 * commands. Functions that report a failure return TCL_ERROR, so a caller can return the call
 * itself. A row from overloaded() is unfinished until completeOverload() has filled its prototypes
 * and sorted its forms; overloadProc relies on both when the command runs.
 */
#include "binding/command.h"

#include <algorithm>
#include <memory>

namespace binding {

namespace {

// The first form whose word count and types fit gets the call. Both forms of new_Window take one
// word, so a word that fits Settings& never reaches LaunchSettings&.
int overloadProc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const Command& command = *static_cast<const Command*>(data);
    // The chosen form is passed as its own client data, because its proc checks the words against
    // that form's arity and names.
    for (const Command& form : command.forms)
        if (form.fits(interp, objc, objv))
            return form.proc(const_cast<Command*>(&form), interp, objc, objv);

    std::string message = std::string("Wrong number or type of arguments for overloaded function '") + command.name
        + "'.\n  Possible C/C++ prototypes are:\n";
    for (const std::string& prototype : command.prototypes)
        message += "    " + prototype + "\n";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    return TCL_ERROR;
}

// The script has no way to release the error objects it is handed; keep only the latest.
std::unique_ptr<std::out_of_range> latestOutOfRange;

} // namespace

std::string Command::signature() const
{
    std::string text = ":" + name;
    if (!params.empty())
        text += " " + params;
    return text + " ";
}

int countNames(const std::string& params)
{
    int count = 0;
    for (size_t i = 0; i < params.size();) {
        if (params[i] == ' ') {
            ++i;
            continue;
        }
        ++count;
        while (i < params.size() && params[i] != ' ')
            ++i;
    }
    return count;
}

std::string constructorPrototype(const TypeInfo& type, const std::vector<std::string>& declared)
{
    // The constructor is named like the class, without namespace or template arguments.
    std::string cls = type.baseName();
    // Template arguments are cut before the scope, since they may hold "::" themselves:
    // "std::vector<std::string>" becomes "std::vector", then "vector".
    std::string name = cls.substr(0, cls.find('<'));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    size_t scope = name.rfind("::");
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    std::string line = cls + "::" + name + "(";
    for (size_t i = 0; i < declared.size(); ++i)
        line += (i ? "," : "") + declared[i];
    return line + ")";
}

int wrongArgumentCount(Tcl_Interp* interp, const Command& command, int words)
{
    // Points at the first missing or first surplus word: with an arity of 2, one word reports
    // argument 2 and three words report argument 3.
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
        + "in method '" + command.name + "', argument " + std::to_string(argument) + " of type '" + declared + "'";
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    Tcl_SetErrorCode(interp, "SWIG", name, nullptr);
    return TCL_ERROR;
}

int outOfRange(Tcl_Interp* interp, const char* message)
{
    // The caught exception ends with its catch block, so the script gets a pointer to a new one
    // with the same text, held here.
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

Command overloaded(const std::string& name, std::vector<Command> forms)
{
    // parameters stays -1 in this row, so the package compares names with engine functions only
    // for the forms.
    Command row{name, "", &overloadProc};
    for (Command& form : forms)
        form.name = name;
    row.forms = std::move(forms);
    return row;
}

void completeOverload(Command& row)
{
    if (row.forms.empty() || !row.prototypes.empty())
        return;
    // The lines are taken before the sort, so the message keeps the declared order. The stable
    // sort leaves forms of equal arity in that order too.
    for (const Command& form : row.forms)
        row.prototypes.push_back(form.prototype());
    std::stable_sort(row.forms.begin(), row.forms.end(),
                     [](const Command& a, const Command& b) { return a.arity < b.arity; });
}

} // namespace binding

#include "binding/package.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "binding/groups.h"

using namespace binding;

namespace {

// Names a process-wide type table by its address, so packages in other interpreters can
// find it. Only this process's own table is ever used through it.
const char* const typeTableVariable = "swig_runtime_data_type_pointer4";

struct Constant {
    const char* name;
    int value;
};

const Constant constants[] = {
    {"SOURCE_DIR", 0}, {"SOURCE_ZIP", 1}, {"Window_MOUSE_LEFT", 1}, {"Window_MOUSE_MID", 2}, {"Window_MOUSE_RIGHT", 3},
};

void joinTypeTable(Tcl_Interp* interp)
{
    std::string own = addressText(&typeTable());
    const char* existing = Tcl_GetVar2(interp, typeTableVariable, nullptr, TCL_GLOBAL_ONLY);
    if (!existing)
        Tcl_SetVar2(interp, typeTableVariable, nullptr, own.c_str(), TCL_GLOBAL_ONLY);
    // A value naming any other table is never dereferenced: this process has only its own.
}

// The declarations are resolved once per process; a fault in them fails every
// initialisation with the same message.
const std::string& declarationFaults()
{
    static const std::string faults = resolveGroups(commandGroups());
    return faults;
}

char* traceLinkedVariable(ClientData data, Tcl_Interp* interp, const char* name1, const char* name2, int flags)
{
    const LinkedVariable& variable = *static_cast<const LinkedVariable*>(data);
    if (flags & TCL_TRACE_READS) {
        Tcl_SetVar2Ex(interp, name1, name2, variable.read(), TCL_GLOBAL_ONLY);
        return nullptr;
    }
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name1, name2, TCL_GLOBAL_ONLY);
    if (!value || variable.write(value) != Ok) {
        if (value) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("TypeError in variable '%s' of type '%s'", variable.engineName,
                                           variable.engineType));
            Tcl_SetErrorCode(interp, "SWIG", "TypeError", nullptr);
        }
        return const_cast<char*>(variable.name);
    }
    return nullptr;
}

void linkVariables(Tcl_Interp* interp)
{
    for (const LinkedVariable& variable : linkedVariables()) {
        Tcl_SetVar2(interp, variable.name, nullptr, "", TCL_GLOBAL_ONLY);
        ClientData data = const_cast<LinkedVariable*>(&variable);
        Tcl_TraceVar2(interp, variable.name, nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_READS, traceLinkedVariable, data);
        Tcl_TraceVar2(interp, variable.name, nullptr, TCL_GLOBAL_ONLY | TCL_TRACE_WRITES, traceLinkedVariable, data);
    }
}

} // namespace

extern "C" int Ruvon_Init(Tcl_Interp* interp)
{
    if (!interp)
        return TCL_ERROR;
    if (Tcl_PkgProvideEx(interp, "ruvon", "0.0", nullptr) != TCL_OK)
        return TCL_ERROR;
    joinTypeTable(interp);

    const std::string& faults = declarationFaults();
    if (!faults.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(("ruvon: " + faults).c_str(), -1));
        return TCL_ERROR;
    }
    for (const Group* group : commandGroups())
        createCommands(interp, *group);
    linkVariables(interp);
    for (const Constant& constant : constants)
        Tcl_SetVar2Ex(interp, constant.name, nullptr, Tcl_NewIntObj(constant.value), TCL_GLOBAL_ONLY);
    return TCL_OK;
}

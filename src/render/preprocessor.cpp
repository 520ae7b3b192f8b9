/*
 * Keeps one Tcl interpreter ready: the constructor prepares it and evaluates the script, process
 * calls into it, and reload builds a second one to swap in.
 */
#include "render/preprocessor.h"

#include <cstdio>
#include <stdexcept>

#include "base/log.h"
#include "fsys/fsys.h"

ShaderPreprocessor::ShaderPreprocessor(InterpSetUp setUp) : setUp(setUp), interp(Tcl_CreateInterp())
{
    int code = setUp(interp.get());
    if (code != TCL_OK)
        logFatal("Couldn't load ruvon! Error code: %d", code);
    logInfo("Initialized ruvon");

    fsys::File script("scripts/preprocessor.tcl");
    code = Tcl_EvalEx(interp.get(), script.c_str(), -1, TCL_EVAL_GLOBAL);
    // Not fatal here: the message is kept so that reload can turn down this interpreter.
    if (code != TCL_OK)
        scriptError = Tcl_GetStringResult(interp.get());
    logDebug("prepros code: %d", code);
    printf("preprocessor.tcl result: %s\n", Tcl_GetStringResult(interp.get()));
    fflush(stdout);
    Tcl_ResetResult(interp.get());
}

std::string ShaderPreprocessor::process(const std::string& path)
{
    // A command of two words, so the path reaches the script as it is,
    // whatever braces, brackets or dollars it contains.
    Tcl_Obj* words[2] = {Tcl_NewStringObj("process_shader", -1), Tcl_NewStringObj(path.data(), int(path.size()))};
    // New objects start with no references, and Tcl_EvalObjv needs one held on each word; dropping
    // them afterwards frees the words.
    for (Tcl_Obj* word : words)
        Tcl_IncrRefCount(word);
    Tcl_EvalObjv(interp.get(), 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj* word : words)
        Tcl_DecrRefCount(word);

    // Copied before the reset, since the string belongs to the interpreter.
    std::string text = Tcl_GetStringResult(interp.get());
    Tcl_ResetResult(interp.get());
    return text;
}

void ShaderPreprocessor::reload()
{
    ShaderPreprocessor fresh(setUp);
    if (!fresh.scriptError.empty())
        throw std::runtime_error(fresh.scriptError);
    // The assignment deletes the old interpreter; fresh is left holding null.
    interp = std::move(fresh.interp);
}

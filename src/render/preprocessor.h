// Runs "scripts/preprocessor.tcl" in an interpreter of its own and asks its
// process_shader command for the text of each shader file.
#pragma once

#include <tcl.h>

#include <memory>
#include <string>

// Makes the commands the script needs in a new interpreter (the package
// ruvon's initialisation, handed down by whoever creates the preprocessor);
// returns a Tcl code.
using InterpSetUp = int (*)(Tcl_Interp* interp);

class ShaderPreprocessor {
public:
    // A bare interpreter (no Tcl library scripts) with setUp run in it, then the
    // script evaluated once. FATAL "Couldn't load ruvon! Error code: %d" when
    // setUp fails, or when the script is missing.
    explicit ShaderPreprocessor(InterpSetUp setUp);
    ShaderPreprocessor(const ShaderPreprocessor&) = delete;
    ShaderPreprocessor& operator=(const ShaderPreprocessor&) = delete;

    // The result of process_shader with path as its one argument; when the
    // command fails, its error message (which then fails to compile).
    std::string process(const std::string& path);
    // Reads and runs the script again in a new interpreter, which replaces
    // this one only when the script ran without error; else throws
    // std::runtime_error with Tcl's message. Fatal errors as the constructor's.
    void reload();

private:
    struct InterpDeleter {
        void operator()(Tcl_Interp* interp) const { Tcl_DeleteInterp(interp); }
    };
    InterpSetUp setUp;
    std::unique_ptr<Tcl_Interp, InterpDeleter> interp;
    std::string scriptError; // Tcl's message when the script failed, else ""
};

// The shader preprocessor's contract: any scripts/preprocessor.tcl body, then
// process_shader on a fixed shader file. A prelude takes away what would reach
// outside the temp data tree (files, processes, exit), never end or build
// values too large for memory, and wraps new_File so that a missing asset is a
// script error instead of the fatal error the engine gives it; a postlude
// deletes the File objects the script leaves, so the leaks reported are the
// engine's.
#include <tcl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/log.h"
#include "binding/package.h"
#include "fatal.h"
#include "fsys/fsys.h"
#include "render/preprocessor.h"

namespace {

// What the prelude takes away; the package's commands that open windows or
// devices are picked from a sample interpreter once.
const char* const removedCommands = R"TCL(
set removed {exit exec open socket cd glob load unload source after vwait update interp
             while for time timerate lrepeat pwd fconfigure chan close gets read seek tell
             eof flush fblocked fcopy fileevent puts encoding zlib File listDirectoryFiles
             listDirectoryDirs setAssetSource format binary ::tcl::string::repeat
             new_stringvector stringvector}
foreach c [info commands] {
    if {[regexp {^(new_|delete_)?(Window|Song|DemoBase|DemoPlayer|DebugPlayer|ReleasePlayer)} $c]
        || $c in {initializeSystem cleanupSystem audioInit createDemoObject inquireLaunchSettings}} {
        lappend removed $c
    }
}
set removed
)TCL";

const char* const preludeRest = R"TCL(
rename file ::ruvon_fuzz::file
proc file {sub args} {
    if {$sub ni {isfile exists join dirname tail extension rootname split}} {
        error "file $sub is not allowed here"
    }
    ::ruvon_fuzz::file $sub {*}$args
}
rename new_File ::ruvon_fuzz::newFile
proc new_File {path} {
    # Plain relative paths only: Tcl reads "a/" and "a/." as "a", the C library does not.
    foreach part [split $path /] {
        if {$part in {"" . ..} || [string first \0 $part] >= 0} { error "no asset $path" }
    }
    if {![::ruvon_fuzz::file isfile [buildDataPath $path]]} { error "no asset $path" }
    set f [::ruvon_fuzz::newFile $path]
    lappend ::ruvon_fuzz::made $f
    return $f
}
)TCL";

const char* const postlude = R"TCL(
proc ::ruvon_fuzz::cleanUp {} {
    foreach f $::ruvon_fuzz::made { catch {delete_File $f} }
    set ::ruvon_fuzz::made {}
}
if {[llength [info commands ::process_shader]]} {
    # Kept in the global namespace, where its words are resolved.
    rename ::process_shader ::ruvon_fuzz_processShader
    proc ::process_shader {path} {
        try { ::ruvon_fuzz_processShader $path } finally { ::ruvon_fuzz::cleanUp }
    }
} else {
    proc ::process_shader {path} { ::ruvon_fuzz::cleanUp; error "no process_shader" }
}
)TCL";

std::string makeDataTree()
{
    static const ScratchDir dir("preprocessor-fuzz");
    std::string root = dir.path() + "/";
    for (const char* dir : {"scripts", "shaders", "shaders/include"})
        if (mkdir((root + dir).c_str(), 0700) != 0)
            abort();
    writeFile(root + "shaders/fixed.glsl", "#include \"common.glsl\"\nvoid main() {}\n");
    writeFile(root + "shaders/include/common.glsl", "uniform float time;\n");
    writeFile(root + "shaders/common.glsl", "uniform float time;\n");
    return root;
}

std::string makePrelude()
{
    Tcl_Interp* sample = Tcl_CreateInterp();
    if (Ruvon_Init(sample) != TCL_OK || Tcl_EvalEx(sample, removedCommands, -1, TCL_EVAL_GLOBAL) != TCL_OK)
        abort();
    std::string prelude = "namespace eval ::ruvon_fuzz { variable made {} }\n"
                          "foreach c {" + std::string(Tcl_GetStringResult(sample)) + "} { catch {rename $c {}} }\n";
    Tcl_DeleteInterp(sample);
    return prelude + preludeRest;
}

// A body that cannot close the prelude's braces: it runs as one script of its own.
std::string scriptFor(std::string_view body)
{
    static const std::string prelude = makePrelude();
    Tcl_Obj* word = Tcl_NewStringObj(body.data(), int(body.size()));
    Tcl_IncrRefCount(word);
    Tcl_Obj* list = Tcl_NewListObj(1, &word);
    Tcl_IncrRefCount(list);
    std::string quoted = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    Tcl_DecrRefCount(word);
    return std::string(prelude) + "catch {uplevel #0 " + quoted + "}\n" + postlude;
}

// A fatal error can come from deep inside the interpreter (a path the script
// built reaching new_File), where unwinding would leave Tcl's evaluation state
// half done and deleting the interpreter would panic. The hook jumps back here
// instead and the preprocessor is left as it is, still reachable.
std::jmp_buf fatalJump;
const void* inputFrame = nullptr;

// The program ends on a fatal error, so the blocks the abandoned frames still
// pointed to are not leaks. A copy of those frames is kept where the leak
// check scans it. The stack holds ASan's poisoned red zones: the copy reads it
// word by word, uninstrumented.
// Never destroyed, so that they are still there for the check at exit.
auto& abandonedFrames = *new std::vector<std::unique_ptr<uintptr_t[]>>;

__attribute__((no_sanitize("address"))) void keepFrames(const uintptr_t* low, const uintptr_t* high)
{
    auto copy = std::make_unique<uintptr_t[]>(size_t(high - low));
    uintptr_t* to = copy.get();
    for (const volatile uintptr_t* word = low; word < high; ++word)
        *to++ = *word;
    abandonedFrames.push_back(std::move(copy));
}

[[noreturn]] void jumpOnFatal(const char* message)
{
    fprintf(stderr, "FATAL (expected): %s\n", message);
    keepFrames(static_cast<const uintptr_t*>(__builtin_frame_address(0)),
               static_cast<const uintptr_t*>(inputFrame));
    std::longjmp(fatalJump, 1);
}

// A script can ask Tcl for more memory than the fuzzer allows a block
// (format %999999999s); Tcl panics on the refusal. That is Tcl running out
// of memory, as the program would, so it ends the input like a fatal error.
// Any other panic is a crash.
[[noreturn]] void onTclPanic(const char* format, ...)
{
    if (strncmp(format, "unable to alloc", 15) == 0 || strncmp(format, "unable to realloc", 17) == 0)
        jumpOnFatal(format);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    abort();
}

auto& abandoned = *new std::vector<void*>;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = [] {
        Tcl_FindExecutable(nullptr); // Tcl objects before the first interpreter
        Tcl_SetPanicProc(onTclPanic);
        return makeDataTree();
    }();
    fatalHook = jumpOnFatal;
    fsys::assetSourceName = root;
    fsys::assetSourceType = fsys::SOURCE_DIR;
    writeFile(root + "scripts/preprocessor.tcl",
              scriptFor(std::string_view(reinterpret_cast<const char*>(data), size)));

    static const std::string shader = "shaders/fixed.glsl";
    inputFrame = __builtin_frame_address(0);
    abandoned.push_back(::operator new(sizeof(ShaderPreprocessor)));
    if (setjmp(fatalJump) != 0)
        return 0;
    auto* preprocessor = new (abandoned.back()) ShaderPreprocessor;
    preprocessor->process(shader);
    preprocessor->~ShaderPreprocessor();
    ::operator delete(abandoned.back());
    abandoned.pop_back();
    return 0;
}

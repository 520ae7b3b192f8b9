// The shader preprocessor's contract: any scripts/preprocessor.tcl body, then
// process_shader on a fixed shader file. A prelude takes away what would reach
// outside the temp data tree (files, processes, exit), never end or build
// values too large for memory, and wraps new_File so that a missing asset is a
// script error instead of the fatal error the engine gives it. Every object a
// new_ command makes is recorded in C, out of the script's reach, and deleted
// after the input unless the script deleted it: the leaks reported are the
// engine's. What a class command makes belongs to its object command, which
// goes with the interpreter.
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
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
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "binding/object.h"
#include "binding/package.h"
#include "binding/value.h"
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
    if {![::ruvon_fuzz::isAsset $path]} { error "no asset $path" }
    ::ruvon_fuzz::newFile $path
}
)TCL";

// A plain relative path to a file of the data tree: Tcl reads "a/" and "a/."
// as "a", the C library does not. One stat, where Tcl's "file isfile" would
// resolve every directory of the path first.
int isAsset(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "path");
        return TCL_ERROR;
    }
    int length = 0;
    const char* text = Tcl_GetStringFromObj(objv[1], &length);
    std::string_view path(text, size_t(length));
    bool plain = path.find('\0') == std::string_view::npos;
    for (size_t start = 0; plain && start <= path.size();) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string_view part = path.substr(start, end - start);
        plain = !part.empty() && part != "." && part != "..";
        start = end + 1;
    }
    struct stat status;
    bool asset = plain && stat(fsys::buildDataPath(std::string(path)).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(asset));
    return TCL_OK;
}

// What a new_ command made: its class and the pointer string it returned.
struct Made {
    std::string cls;
    std::string pointer;
};
auto& made = *new std::vector<Made>;

// A new_ command (cls set) or a class command (cls empty) and what it wraps.
struct Constructor {
    std::string cls;
    Tcl_ObjCmdProc* proc;
    ClientData data;
};

// A script that makes thousands of objects does nothing new to the engine
// after the first few, only slows the fuzzer down: the input's new_ and class
// commands together make at most this many.
constexpr size_t madeLimit = 100;
size_t objectsMade = 0;

int limitedConstructor(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    auto* constructor = static_cast<Constructor*>(data);
    if (objectsMade >= madeLimit) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("too many objects for the fuzzer", -1));
        return TCL_ERROR;
    }
    int code = constructor->proc(constructor->data, interp, objc, objv);
    if (code != TCL_OK)
        return code;
    ++objectsMade;
    if (!constructor->cls.empty())
        made.push_back({constructor->cls, Tcl_GetStringResult(interp)});
    return code;
}

// Loaded by the prelude before the script runs: puts a limiting wrapper in
// place of each new_ and class command. The script can rename or delete a
// wrapper, but cannot reach the command it wraps any more.
int loadFuzzCommands(Tcl_Interp* interp)
{
    Tcl_CreateObjCommand(interp, "::ruvon_fuzz::isAsset", isAsset, nullptr, nullptr);
    if (Tcl_EvalEx(interp, "info commands", -1, TCL_EVAL_GLOBAL) != TCL_OK)
        return TCL_ERROR;
    std::vector<std::string> names;
    Tcl_Obj* list = Tcl_GetObjResult(interp);
    int count = 0;
    Tcl_Obj** words = nullptr;
    if (Tcl_ListObjGetElements(interp, list, &count, &words) != TCL_OK)
        return TCL_ERROR;
    for (int i = 0; i < count; ++i)
        names.push_back(Tcl_GetString(words[i]));
    for (const std::string& name : names) {
        Tcl_CmdInfo info;
        bool isNew = name.compare(0, 4, "new_") == 0;
        if (!Tcl_GetCommandInfo(interp, name.c_str(), &info) || !(isNew || info.objProc == binding::classCommand))
            continue;
        auto* constructor = new Constructor{isNew ? name.substr(4) : "", info.objProc, info.objClientData};
        Tcl_CreateObjCommand(interp, name.c_str(), limitedConstructor, constructor, [](ClientData data) {
            delete static_cast<Constructor*>(data);
        });
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Deletes, newest first, what the input made and did not delete. An address
// freed and made again is deleted once, as what it was made last.
void deleteWhatWasMade()
{
    static Tcl_Interp* const cleaner = [] {
        Tcl_Interp* interp = Tcl_CreateInterp();
        if (Ruvon_Init(interp) != TCL_OK)
            abort();
        return interp;
    }();
    std::unordered_set<void*> deleted;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        Tcl_Obj* words[2] = {Tcl_NewStringObj(("delete_" + it->cls).c_str(), -1),
                             Tcl_NewStringObj(it->pointer.c_str(), -1)};
        for (Tcl_Obj* word : words)
            Tcl_IncrRefCount(word);
        void* address = nullptr;
        if (binding::toPointer(cleaner, words[1], nullptr, &address) == binding::Ok && address
            && deleted.insert(address).second)
            Tcl_EvalObjv(cleaner, 2, words, TCL_EVAL_GLOBAL);
        for (Tcl_Obj* word : words)
            Tcl_DecrRefCount(word);
    }
    Tcl_ResetResult(cleaner);
    made.clear();
    objectsMade = 0;
}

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
    std::string prelude = "load {} Ruvonfuzz\n"
                          "foreach c {"
        + std::string(Tcl_GetStringResult(sample)) + "} { catch {rename $c {}} }\n";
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
    return std::string(prelude) + "catch {uplevel #0 " + quoted + "}\n";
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
    keepFrames(static_cast<const uintptr_t*>(__builtin_frame_address(0)), static_cast<const uintptr_t*>(inputFrame));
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
        Tcl_StaticPackage(nullptr, "Ruvonfuzz", loadFuzzCommands, nullptr);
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
    if (setjmp(fatalJump) != 0) {
        deleteWhatWasMade();
        return 0;
    }
    auto* preprocessor = new (abandoned.back()) ShaderPreprocessor(Ruvon_Init);
    preprocessor->process(shader);
    preprocessor->~ShaderPreprocessor();
    ::operator delete(abandoned.back());
    abandoned.pop_back();
    deleteWhatWasMade();
    return 0;
}

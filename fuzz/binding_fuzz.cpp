// The script binding's argument conversions: one or more commands of the
// package that need no window or audio, each with fuzzed words, in an
// interpreter with the package. Words "@S", "@V", "@M", "@F" stand for the
// pointer strings of objects made for this input, "@D" for one already
// deleted, "@X" for an address never handed out and "@R" for the Settings
// object's address written with another type. Every object the input leaves
// behind is deleted afterwards, so leaks reported are the engine's.
#include <tcl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "binding/package.h"
#include "fatal.h"

namespace {

// clang-format off
const char* const commandNames[] = {
    "new_stringvector", "stringvector_size", "stringvector_empty", "stringvector_clear",
    "stringvector_push", "stringvector_pop", "stringvector_get", "stringvector_set",
    "delete_stringvector", "stringvector",
    "new_Settings", "delete_Settings", "Settings", "Settings_width_set", "Settings_width_get",
    "Settings_height_set", "Settings_height_get", "Settings_fullscreen_set",
    "Settings_fullscreen_get", "Settings_vsync_set", "Settings_vsync_get",
    "Settings_title_set", "Settings_title_get",
    "new_MousePosition", "delete_MousePosition", "MousePosition", "MousePosition_x_set",
    "MousePosition_x_get", "MousePosition_y_set", "MousePosition_y_get",
    "new_MouseState", "delete_MouseState", "MouseState", "MouseState_pos_set",
    "MouseState_pos_get", "MouseState_state_set", "MouseState_state_get",
    "File_data_set", "File_data_get", "File_size_set", "File_size_get", "File_print",
    "File_reload", "File_c_str", "File_getBasename", "File_beenModified",
    "File_getLastModified", "File_getFilePath", "File_getFullPath", "delete_File",
    "extractBasename", "buildDataPath", "test_double",
    // Object commands made for each input.
    "oS", "oV", "oM", "oF",
};
// clang-format on
const size_t commandCount = sizeof commandNames / sizeof commandNames[0];

// Class commands take an object name as their first word; it is kept below
// "o" so it never replaces a command of the package or of Tcl.
bool isClassCommand(std::string_view name)
{
    return name == "stringvector" || name == "Settings" || name == "MousePosition" || name == "MouseState";
}

const char* destructorFor(std::string_view pointer)
{
    struct Row {
        const char* suffix;
        const char* destructor;
    };
    static const Row rows[] = {
        {"_p_Settings", "delete_Settings"},
        {"_p_std__vectorT_std__string_t", "delete_stringvector"},
        {"_p_MousePosition", "delete_MousePosition"},
        {"_p_MouseState", "delete_MouseState"},
        {"_p_fsys__File", "delete_File"},
    };
    for (const Row& row : rows)
        if (pointer.ends_with(row.suffix))
            return row.destructor;
    return nullptr;
}

int eval(Tcl_Interp* interp, const std::vector<std::string>& words)
{
    std::vector<Tcl_Obj*> objs;
    for (const std::string& word : words) {
        Tcl_Obj* obj = Tcl_NewStringObj(word.data(), int(word.size()));
        Tcl_IncrRefCount(obj);
        objs.push_back(obj);
    }
    int code = Tcl_EvalObjv(interp, int(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* obj : objs)
        Tcl_DecrRefCount(obj);
    return code;
}

std::string evalResult(Tcl_Interp* interp, const std::vector<std::string>& words)
{
    std::string result = eval(interp, words) == TCL_OK ? Tcl_GetStringResult(interp) : "";
    Tcl_ResetResult(interp);
    return result;
}

// The commands an input can make: object commands named by a pointer string
// ("_...") or by a class command's first word (always "o..."; a word like
// "::x" makes a namespace "o", deleted whole).
std::vector<std::string> commandList(Tcl_Interp* interp)
{
    std::vector<std::string> names;
    for (const char* script : {"info commands _*", "info commands o*", "namespace children ::"}) {
        if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK)
            abort();
        Tcl_Obj* list = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(list);
        int count = 0;
        Tcl_Obj** items = nullptr;
        Tcl_ListObjGetElements(interp, list, &count, &items);
        for (int i = 0; i < count; ++i)
            names.push_back(Tcl_GetString(items[i]));
        Tcl_DecrRefCount(list);
        Tcl_ResetResult(interp);
    }
    return names;
}

struct Session {
    Tcl_Interp* interp = nullptr;
    std::unordered_set<std::string> baseline;
    std::string tempFile;
    int inputs = 0;
};

void startInterpreter(Session& s)
{
    s.interp = Tcl_CreateInterp();
    if (Ruvon_Init(s.interp) != TCL_OK)
        abort();
}

Session& session()
{
    static Session s = [] {
        Session made;
        static const ScratchDir dir("binding-fuzz");
        made.tempFile = dir.path() + "/file.txt";
        writeFile(made.tempFile, std::string_view("some\0bytes", 10));
        startInterpreter(made);
        for (const std::string& name : commandList(made.interp))
            made.baseline.insert(name);
        return made;
    }();
    return s;
}

// Deletes every command the input made, then the objects they stood for (a
// second delete of an object is refused by the binding, never done).
void cleanUp(Session& s)
{
    for (const std::string& name : commandList(s.interp)) {
        if (s.baseline.count(name))
            continue;
        if (name.starts_with("::")) {
            Tcl_Namespace* space = Tcl_FindNamespace(s.interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
            if (space)
                Tcl_DeleteNamespace(space);
            continue;
        }
        std::string pointer = evalResult(s.interp, {name, "cget", "-this"});
        if (pointer.empty())
            pointer = name;
        Tcl_DeleteCommand(s.interp, name.c_str());
        if (const char* destructor = destructorFor(pointer))
            evalResult(s.interp, {destructor, pointer});
    }
    Tcl_ResetResult(s.interp);
}

// Tcl keeps NUL as the two bytes C0 80 in its strings.
std::string tclText(std::string_view bytes)
{
    std::string text;
    for (char c : bytes) {
        if (c == '\0')
            text += "\xC0\x80";
        else
            text += c;
    }
    return text;
}

struct Pointers {
    std::string settings, vector, mouse, file, deleted, retyped;
};

std::string substitute(const std::string& word, const Pointers& p)
{
    if (word == "@S")
        return p.settings;
    if (word == "@V")
        return p.vector;
    if (word == "@M")
        return p.mouse;
    if (word == "@F")
        return p.file;
    if (word == "@D")
        return p.deleted;
    if (word == "@X")
        return "_3dcccccccccccccc_p_fsys__File";
    if (word == "@R")
        return p.retyped;
    return word;
}

// One line: its first byte picks the command, the rest is words split at spaces.
void runLine(Session& s, std::string_view line, const Pointers& pointers)
{
    if (line.empty())
        return;
    std::vector<std::string> words = {commandNames[uint8_t(line[0]) % commandCount]};
    line.remove_prefix(1);
    while (!line.empty()) {
        size_t space = line.find(' ');
        words.push_back(substitute(tclText(line.substr(0, space)), pointers));
        line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (isClassCommand(words[0]) && words.size() > 1 && words[1][0] != '-')
        words[1] = "o" + words[1];
    // A vector too big for memory is a MemoryError, but the sanitizer ends
    // the process on the attempt: sizes stay small here.
    if (words[0] == "new_stringvector" || words[0] == "stringvector")
        for (std::string& word : words)
            if (std::count_if(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) > 4)
                word = "9999"; // Tcl reads numbers with spaces around them too
    eval(s.interp, words);
    Tcl_ResetResult(s.interp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Session& s = session();
    Pointers pointers;
    pointers.settings = evalResult(s.interp, {"new_Settings", "640", "480", "0", "1", "title"});
    pointers.vector = evalResult(s.interp, {"new_stringvector", "2", "x"});
    pointers.mouse = evalResult(s.interp, {"new_MousePosition"});
    pointers.file = evalResult(s.interp, {"new_File", s.tempFile});
    pointers.deleted = evalResult(s.interp, {"new_Settings"});
    evalResult(s.interp, {"delete_Settings", pointers.deleted});
    pointers.retyped = pointers.settings.substr(0, pointers.settings.find("_p_")) + "_p_fsys__File";
    evalResult(s.interp, {"Settings", "oS", "1", "2", "0", "0", "t"});
    evalResult(s.interp, {"stringvector", "oV", "3"});
    evalResult(s.interp, {"MousePosition", "oM"});
    evalResult(s.interp, {"File", "oF", "-this", pointers.file});

    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        size_t end = input.find('\n');
        runLine(s, input.substr(0, end), pointers);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    cleanUp(s);
    // Tcl's command table never shrinks, and listing it walks every bucket an
    // input with thousands of objects once made: a fresh interpreter now and then.
    if (++s.inputs % 1000 == 0) {
        Tcl_DeleteInterp(s.interp);
        startInterpreter(s);
    }
    return 0;
}

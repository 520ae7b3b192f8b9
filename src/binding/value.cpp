/*
 * Converts between Tcl values and C++ values, and keeps track of engine addresses. newPointerObj
 * records an address with its type and writes it as text; toPointer reads such text, or the name
 * of an object command, and accepts it only while that record stands. A separate table says which
 * addresses are owned, which decides whether deleting a command destroys the object. Both tables
 * are process-wide, while the records of keepUntilInterpDeleted belong to one interpreter. The
 * number and string converters report through a Status and hand their result back through an out
 * pointer.
 */
#include "binding/value.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/object.h"

namespace binding {

namespace {

const char hexDigits[] = "0123456789abcdef";
const size_t addressDigits = 2 * sizeof(void*);
// A chain of commands answering "cget -this" with further command names ends here.
const int maxIndirections = 16;

std::unordered_set<void*>& ownershipTable()
{
    static std::unordered_set<void*> table;
    return table;
}

// Every address the binding has written into a pointer string, with the types it wrote
// it as. Only these are taken back: a script cannot make up an address or change the type
// of one, and the pointer strings of an object it destroyed stay refused until the address
// is handed out again.
std::unordered_map<void*, std::vector<const TypeInfo*>>& namedAddresses()
{
    static std::unordered_map<void*, std::vector<const TypeInfo*>> named;
    return named;
}

void rememberName(const void* address, const TypeInfo& type)
{
    if (!address)
        return;
    std::vector<const TypeInfo*>& types = namedAddresses()[const_cast<void*>(address)];
    if (std::find(types.begin(), types.end(), &type) == types.end())
        types.push_back(&type);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Uppercase digits and the string's terminator land here too, which is what stops
    // decodeAddress at the end of a short text.
    return -1;
}

// Reads the address digits after the leading "_"; returns the text after them, or null.
const char* decodeAddress(const char* text, void** out)
{
    unsigned char bytes[sizeof(void*)];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        int high = hexValue(text[2 * i]);
        if (high < 0)
            return nullptr;
        int low = hexValue(text[2 * i + 1]);
        if (low < 0)
            return nullptr;
        // The digits 'a' and '3' give 10 << 4 | 3, that is 163. Bytes are filled in memory order,
        // matching addressText.
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    memcpy(out, bytes, sizeof bytes);
    return text + addressDigits;
}

// Follows object command names to the pointer string they stand for. Returns the text,
// kept alive by *held when it came from a script, or null when the name leads nowhere.
const char* resolveCommandName(Tcl_Interp* interp, const char* text, Tcl_Obj** held)
{
    for (int depth = 0; text[0] != '_'; ++depth) {
        if (strcmp(text, "NULL") == 0)
            return text;
        Tcl_CmdInfo info;
        // The depth limit also ends a loop of two commands that name each other.
        if (!text[0] || depth == maxIndirections || !Tcl_GetCommandInfo(interp, text, &info))
            return nullptr;
        if (info.objProc == objectCommand) {
            text = Tcl_GetString(static_cast<Instance*>(info.objClientData)->thisPointer);
            continue;
        }
        // Any other command may stand for an object if it answers "cget -this". The words
        // go as a list, so the name is never evaluated as a script.
        Tcl_Obj* words[3] = {Tcl_NewStringObj(text, -1), Tcl_NewStringObj("cget", 4), Tcl_NewStringObj("-this", 5)};
        for (Tcl_Obj* word : words)
            Tcl_IncrRefCount(word);
        int code = Tcl_EvalObjv(interp, 3, words, 0);
        for (Tcl_Obj* word : words)
            Tcl_DecrRefCount(word);
        if (code != TCL_OK) {
            // A failed probe must not leave its message as the result of the command being served.
            Tcl_ResetResult(interp);
            return nullptr;
        }
        Tcl_Obj* result = Tcl_GetObjResult(interp);
        // The new reference is taken before the old one is dropped, as both may be the same
        // object, and before the reset, because text will point into it.
        Tcl_IncrRefCount(result);
        if (*held)
            Tcl_DecrRefCount(*held);
        *held = result;
        Tcl_ResetResult(interp);
        text = Tcl_GetString(result);
    }
    return text;
}

// Pointer strings keep their decoded address and type, so a word used again (an object
// command's own pointer, a variable in a loop) is not parsed again.
const Tcl_ObjType pointerObjType = {"ruvonPointer", nullptr, nullptr, nullptr, nullptr};

const TypeInfo* typeByMangledName(const char* name)
{
    for (const TypeInfo* type : typeTable())
        if (type->mangled == name)
            return type;
    return nullptr;
}

void cachePointer(Tcl_Obj* value, void* address, const TypeInfo* type)
{
    // The old internal form is freed first. The string form must already exist, because
    // pointerObjType has no way to rebuild it; toPointer ensures this by calling Tcl_GetString.
    if (value->typePtr && value->typePtr->freeIntRepProc)
        value->typePtr->freeIntRepProc(value);
    value->internalRep.twoPtrValue.ptr1 = address;
    value->internalRep.twoPtrValue.ptr2 = const_cast<TypeInfo*>(type);
    value->typePtr = &pointerObjType;
}

// A type's own pointer strings, or those of a type accepted in its place, cast to it.
bool matchType(const TypeInfo* found, void* address, const TypeInfo* expected, void** out)
{
    if (!expected || found == expected) {
        *out = address;
        return true;
    }
    // The cast may move the address, as for a base that is not at the start of its derived class,
    // so *out can differ from the address in the string.
    for (const TypeInfo::Accepted& accepted : expected->accepted) {
        if (found == accepted.type) {
            *out = accepted.cast(address);
            return true;
        }
    }
    return false;
}

} // namespace

const char* errorName(int status)
{
    switch (status) {
        case GeneralError: return "TypeError";
        case IOError: return "IOError";
        case IndexError: return "IndexError";
        case TypeError: return "TypeError";
        case ZeroDivisionError: return "ZeroDivisionError";
        case OverflowError: return "OverflowError";
        case SyntaxError: return "SyntaxError";
        case ValueError: return "ValueError";
        case SystemError: return "SystemError";
        case AttributeError: return "AttributeError";
        case MemoryError: return "MemoryError";
        default: return "RuntimeError";
    }
}

std::string addressText(const void* address)
{
    unsigned char bytes[sizeof(void*)];
    // Bytes go out in memory order, so on a little-endian machine with 8-byte pointers the address
    // 0x1000 is spelled 0010000000000000.
    memcpy(bytes, &address, sizeof bytes);
    std::string text;
    for (unsigned char byte : bytes) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 15];
    }
    return text;
}

std::string pointerString(const void* address, const TypeInfo& type)
{
    if (!address)
        return "NULL";
    return "_" + addressText(address) + type.mangled;
}

Tcl_Obj* newPointerObj(const void* address, const TypeInfo& type)
{
    rememberName(address, type);
    std::string text = pointerString(address, type);
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

Status toPointer(Tcl_Interp* interp, Tcl_Obj* value, const TypeInfo* expected, void** out, bool disown)
{
    void* address = nullptr;
    const TypeInfo* found = nullptr;
    // A cached value skips the parsing but not the isNamed test below, so it is refused once its
    // address has been marked destroyed.
    if (value->typePtr == &pointerObjType) {
        address = value->internalRep.twoPtrValue.ptr1;
        found = static_cast<const TypeInfo*>(value->internalRep.twoPtrValue.ptr2);
    } else {
        Tcl_Obj* held = nullptr;
        const char* original = Tcl_GetString(value);
        const char* text = resolveCommandName(interp, original, &held);
        bool isNull = text && strcmp(text, "NULL") == 0;
        const char* typeName = text && !isNull ? decodeAddress(text + 1, &address) : nullptr;
        if (typeName)
            found = expected && expected->mangled == typeName ? expected : typeByMangledName(typeName);
        // This compares pointers: text is still original only when no command name was followed. A
        // command name is not cached, since it can later stand for another object.
        if (found && text == original)
            cachePointer(value, address, found);
        // typeName may point into held, so the reference is dropped only after the type was looked
        // up.
        if (held)
            Tcl_DecrRefCount(held);
        if (isNull) {
            *out = nullptr;
            return Ok;
        }
    }
    // isNamed checks the type written in the string, before any cast. matchType comes last and
    // fills *out only when it succeeds, so a refused value leaves *out alone.
    if (!found || !isNamed(address, found) || !matchType(found, address, expected, out))
        return TypeError;
    if (disown)
        releaseAddress(address);
    return Ok;
}

void markDestroyed(void* address)
{
    namedAddresses().erase(address);
}

bool isNamed(void* address, const TypeInfo* type)
{
    auto named = namedAddresses().find(address);
    if (named == namedAddresses().end())
        return false;
    const std::vector<const TypeInfo*>& types = named->second;
    return !type || std::find(types.begin(), types.end(), type) != types.end();
}

void acquireAddress(void* address)
{
    ownershipTable().insert(address);
}

bool releaseAddress(void* address)
{
    // The result tells whether the address was owned, which lets deleteInstance destroy the object
    // just once.
    return ownershipTable().erase(address) > 0;
}

bool ownsAddress(void* address)
{
    return ownershipTable().count(address) > 0;
}

namespace {

struct KeptRecord {
    void* address;
    void (*destroy)(void*);
};

void destroyKeptRecords(ClientData data, Tcl_Interp*)
{
    auto* kept = static_cast<std::vector<KeptRecord>*>(data);
    for (const KeptRecord& record : *kept) {
        // The address is forgotten before its object goes away, so its pointer strings are already
        // refused when destroy runs.
        markDestroyed(record.address);
        record.destroy(record.address);
    }
    delete kept;
}

} // namespace

void keepUntilInterpDeleted(Tcl_Interp* interp, void* address, void (*destroy)(void*))
{
    static const char key[] = "ruvon::keptRecords";
    auto* kept = static_cast<std::vector<KeptRecord>*>(Tcl_GetAssocData(interp, key, nullptr));
    // The first record of an interpreter creates its list; Tcl then passes it to
    // destroyKeptRecords when the interpreter is deleted.
    if (!kept) {
        kept = new std::vector<KeptRecord>;
        Tcl_SetAssocData(interp, key, destroyKeptRecords, kept);
    }
    kept->push_back({address, destroy});
}

Status toInt(Tcl_Interp*, Tcl_Obj* value, int* out)
{
    // Read as a 32-bit "long" reads: anything within plus or minus 2^32 - 1, kept to 32 bits.
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(nullptr, value, &wide) != TCL_OK)
        return TypeError;
    // 4294967295 passes and wraps to -1, -4294967295 becomes 1, and 4294967296 is refused.
    if (wide < -static_cast<Tcl_WideInt>(UINT32_MAX) || wide > static_cast<Tcl_WideInt>(UINT32_MAX))
        return TypeError;
    *out = static_cast<int>(static_cast<std::uint32_t>(wide));
    return Ok;
}

Status toUnsigned(Tcl_Interp*, Tcl_Obj* value, unsigned int* out)
{
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(nullptr, value, &wide) == TCL_OK && wide >= 0) {
        if (wide > static_cast<Tcl_WideInt>(UINT_MAX))
            return OverflowError;
        *out = static_cast<unsigned int>(wide);
        return Ok;
    }
    const char* text = Tcl_GetString(value);
    // strtoull would read empty text as 0 and leave nothing over, so it is refused here.
    if (!text[0])
        return TypeError;
    if (text[0] == '-')
        return OverflowError;
    char* end;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would look like a
    // new one.
    errno = 0;
    unsigned long long number = strtoull(text, &end, 0);
    if (*end)
        return TypeError;
    if (errno == ERANGE || number > UINT_MAX)
        return OverflowError;
    *out = static_cast<unsigned int>(number);
    return Ok;
}

Status toDouble(Tcl_Interp*, Tcl_Obj* value, double* out)
{
    return Tcl_GetDoubleFromObj(nullptr, value, out) == TCL_OK ? Ok : TypeError;
}

Status toFloat(Tcl_Interp* interp, Tcl_Obj* value, float* out)
{
    double number;
    if (toDouble(interp, value, &number) != Ok)
        return TypeError;
    // Infinity and NaN pass through, while a finite 1e39 is refused: casting a double outside
    // float's range is undefined.
    if (std::isfinite(number) && (number < -FLT_MAX || number > FLT_MAX))
        return OverflowError;
    *out = static_cast<float>(number);
    return Ok;
}

Status toBool(Tcl_Interp*, Tcl_Obj* value, bool* out)
{
    int flag;
    if (Tcl_GetBooleanFromObj(nullptr, value, &flag) != TCL_OK)
        return TypeError;
    *out = flag != 0;
    return Ok;
}

Status toStringVector(Tcl_Interp* interp, Tcl_Obj* value, const StringVector** out, StringVector* copy)
{
    void* pointer;
    // A pointer is tried first and used in place, leaving copy untouched. Otherwise the value is
    // read as a list into copy, which must then outlive the use of *out.
    if (toPointer(interp, value, &typeOf<StringVector>(), &pointer) == Ok) {
        if (!pointer)
            return NullReference;
        *out = static_cast<const StringVector*>(pointer);
        return Ok;
    }
    int count;
    Tcl_Obj** elements;
    // Unlike the number converters, this passes the interpreter on, so Tcl's message about a bad
    // list is there to go with TclError.
    if (Tcl_ListObjGetElements(interp, value, &count, &elements) != TCL_OK)
        return TclError;
    copy->clear();
    copy->reserve(count);
    for (int i = 0; i < count; ++i) {
        int length;
        const char* text = Tcl_GetStringFromObj(elements[i], &length);
        copy->emplace_back(text, length);
    }
    *out = copy;
    return Ok;
}

Tcl_Obj* newUnsignedObj(std::uint64_t value)
{
    // 2147483646 becomes an integer object; 2147483647 and above become decimal text, which also
    // covers values beyond a signed 64-bit integer.
    if (value < 2147483647u)
        return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
    std::string text = std::to_string(value);
    return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
}

} // namespace binding

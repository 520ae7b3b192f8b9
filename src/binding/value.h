// Values between Tcl and the engine: pointer strings, ownership, and the conversion of
// arguments and results by their declared C++ type.
#pragma once

#include <tcl.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/types.h"

namespace binding {

// Outcome of one conversion. The negative codes are reported by their error name.
enum Status : int {
    Ok = 0,
    GeneralError = -1,
    IOError = -2,
    RuntimeError = -3,
    IndexError = -4,
    TypeError = -5,
    ZeroDivisionError = -6,
    OverflowError = -7,
    SyntaxError = -8,
    ValueError = -9,
    SystemError = -10,
    AttributeError = -11,
    MemoryError = -12,
    // Not error codes of their own: "NULL" given for a reference, and a failure whose
    // message (Tcl's own) is already the interpreter result.
    NullReference = -100,
    TclError = -101,
};

const char* errorName(int status);

// The address bytes, least significant first, two lower-case hex digits each.
std::string addressText(const void* address);
// "_" + addressText + the mangled type name; "NULL" for null.
std::string pointerString(const void* address, const TypeInfo& type);
Tcl_Obj* newPointerObj(const void* address, const TypeInfo& type);

// Reads a pointer string (or the name of a command that answers "cget -this").
// Without an expected type any type is taken. With disown the address leaves the
// ownership table.
Status toPointer(Tcl_Interp* interp, Tcl_Obj* value, const TypeInfo* expected, void** out, bool disown = false);

// A pointer string is taken only for an address newPointerObj wrote, as the type it wrote.
// An object destroyed through the script leaves that set: its lingering pointer strings
// are refused until the address is handed out again. isNamed with no type asks for any.
void markDestroyed(void* address);
bool isNamed(void* address, const TypeInfo* type);

// The process-wide set of addresses the script owns.
void acquireAddress(void* address);
bool releaseAddress(void* address); // true when the address was owned
bool ownsAddress(void* address);

// The pointer string of an engine object for the script; for a class type also an object
// command named by it: an owning one (replacing any command of that name) when the script
// receives ownership, otherwise a non-owning one made only when the name is free.
Tcl_Obj* newInstanceObj(Tcl_Interp* interp, void* address, const TypeInfo& type, bool own);

// A record the script holds only through a pointer string, passed and returned by value
// ("Uint32" has no numeric conversion of its own).
template <class T>
struct Record {
    T value;
};

// ---------------------------------------------------------------------------------------
// Argument conversion. Arg<T> knows, for one declared parameter type T:
//   declared()  the type as spelled in messages,
//   Stored      what the converted value lives in during the call,
//   convert()   Tcl value -> Stored, returning a Status,
//   get()       Stored -> the argument handed to the engine.

Status toInt(Tcl_Interp* interp, Tcl_Obj* value, int* out);
Status toUnsigned(Tcl_Interp* interp, Tcl_Obj* value, unsigned int* out);
Status toDouble(Tcl_Interp* interp, Tcl_Obj* value, double* out);
Status toFloat(Tcl_Interp* interp, Tcl_Obj* value, float* out);
Status toBool(Tcl_Interp* interp, Tcl_Obj* value, bool* out);
// A stringvector pointer string, or else any Tcl list copied into *copy.
Status toStringVector(Tcl_Interp* interp, Tcl_Obj* value, const StringVector** out, StringVector* copy);

template <class T, class = void>
struct Arg;

template <class T>
struct Scalar {
    using Stored = T;
    static T get(Stored& stored) { return stored; }
};

template <>
struct Arg<int> : Scalar<int> {
    static std::string declared() { return "int"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, int& out) { return toInt(interp, v, &out); }
};

template <>
struct Arg<long> : Scalar<long> {
    static std::string declared() { return "long"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, long& out)
    {
        int value;
        Status status = toInt(interp, v, &value);
        out = value;
        return status;
    }
};

// Enumerations travel as "int" and are spelled by their own name.
template <class E>
struct EnumName;

template <class E>
struct Arg<E, std::enable_if_t<std::is_enum_v<E>>> : Scalar<E> {
    static std::string declared() { return EnumName<E>::name; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, E& out)
    {
        int value;
        Status status = toInt(interp, v, &value);
        out = static_cast<E>(value);
        return status;
    }
};

template <>
struct Arg<unsigned int> : Scalar<unsigned int> {
    static std::string declared() { return "unsigned int"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, unsigned int& out) { return toUnsigned(interp, v, &out); }
};

template <>
struct Arg<double> : Scalar<double> {
    static std::string declared() { return "double"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, double& out) { return toDouble(interp, v, &out); }
};

template <>
struct Arg<float> : Scalar<float> {
    static std::string declared() { return "float"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, float& out) { return toFloat(interp, v, &out); }
};

template <>
struct Arg<bool> : Scalar<bool> {
    static std::string declared() { return "bool"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, bool& out) { return toBool(interp, v, &out); }
};

template <>
struct Arg<std::string> {
    using Stored = std::string;
    static std::string declared() { return "std::string"; }
    static Status convert(Tcl_Interp*, Tcl_Obj* v, std::string& out)
    {
        int length;
        const char* text = Tcl_GetStringFromObj(v, &length);
        out.assign(text, length);
        return Ok;
    }
    static std::string get(Stored& stored) { return std::move(stored); }
};

template <>
struct Arg<const std::string&> : Arg<std::string> {
    static std::string declared() { return "std::string const &"; }
    static const std::string& get(Stored& stored) { return stored; }
};

template <>
struct Arg<const char*> {
    using Stored = const char*;
    static std::string declared() { return "char *"; }
    static Status convert(Tcl_Interp*, Tcl_Obj* v, const char*& out)
    {
        out = Tcl_GetString(v);
        return Ok;
    }
    static const char* get(Stored& stored) { return stored; }
};

template <class T>
struct Arg<T*> {
    using Stored = T*;
    static std::string declared() { return typeOf<std::remove_const_t<T>>().baseName() + " *"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, T*& out)
    {
        void* pointer;
        Status status = toPointer(interp, v, &typeOf<std::remove_const_t<T>>(), &pointer);
        out = static_cast<T*>(pointer);
        return status;
    }
    static T* get(Stored& stored) { return stored; }
};

// How a referenced type is spelled in messages: its descriptor's first readable name,
// or the engine's own alias where the engine declares one.
template <class T>
std::string spelledName()
{
    return typeOf<T>().baseName();
}

template <>
inline std::string spelledName<ParameterMap>()
{
    return "ParameterMap";
}

template <class T>
struct Arg<T&> {
    using Stored = T*;
    static std::string declared()
    {
        if constexpr (std::is_const_v<T>)
            return spelledName<std::remove_const_t<T>>() + " const &";
        else
            return spelledName<T>() + " &";
    }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, T*& out)
    {
        Status status = Arg<T*>::convert(interp, v, out);
        return status == Ok && !out ? NullReference : status;
    }
    static T& get(Stored& stored) { return *stored; }
};

template <>
struct Arg<const StringVector&> {
    struct Stored {
        const StringVector* vector = nullptr;
        StringVector copy;
    };
    static std::string declared() { return "std::vector< std::string > const &"; }
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, Stored& out)
    {
        return toStringVector(interp, v, &out.vector, &out.copy);
    }
    static const StringVector& get(Stored& stored) { return *stored.vector; }
};

// Records passed by value: a pointer string of the record's type, copied.
template <class T>
struct ByValue {
    using Stored = T*;
    static Status convert(Tcl_Interp* interp, Tcl_Obj* v, T*& out)
    {
        void* pointer;
        Status status = toPointer(interp, v, &typeOf<T>(), &pointer);
        out = static_cast<T*>(pointer);
        return status == Ok && !out ? NullReference : status;
    }
};

template <>
struct Arg<Record<Uint32>> : ByValue<Uint32> {
    static std::string declared() { return "Uint32"; }
    static Record<Uint32> get(Stored& stored) { return {*stored}; }
};

template <>
struct Arg<ParameterMap> : ByValue<ParameterMap> {
    static std::string declared() { return "ParameterMap"; }
    static ParameterMap get(Stored& stored) { return *stored; }
};

// ---------------------------------------------------------------------------------------
// Result conversion: Result<R>::make turns what the engine returned into a Tcl value.

template <class R, class = void>
struct Result;

template <class R>
struct Result<R, std::enable_if_t<std::is_same_v<R, int> || std::is_same_v<R, long>>> {
    static Tcl_Obj* make(Tcl_Interp*, R value) { return Tcl_NewLongObj(value); }
};

template <>
struct Result<bool> {
    static Tcl_Obj* make(Tcl_Interp*, bool value) { return Tcl_NewIntObj(value ? 1 : 0); }
};

// Unsigned sizes and 64-bit counts: an integer while it fits a signed 32-bit one, else
// the decimal text.
Tcl_Obj* newUnsignedObj(std::uint64_t value);

template <class R>
struct Result<R, std::enable_if_t<std::is_unsigned_v<R> && !std::is_same_v<R, bool>>> {
    static Tcl_Obj* make(Tcl_Interp*, R value) { return newUnsignedObj(value); }
};

template <class R>
struct Result<R, std::enable_if_t<std::is_floating_point_v<R>>> {
    static Tcl_Obj* make(Tcl_Interp*, R value) { return Tcl_NewDoubleObj(value); }
};

template <>
struct Result<std::string> {
    static Tcl_Obj* make(Tcl_Interp*, const std::string& value)
    {
        return Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
    }
};

template <>
struct Result<const char*> {
    static Tcl_Obj* make(Tcl_Interp*, const char* value) { return Tcl_NewStringObj(value ? value : "", -1); }
};

// A pointer or reference to an object the engine keeps.
template <class T>
struct Result<T*> {
    static Tcl_Obj* make(Tcl_Interp* interp, T* value)
    {
        return newInstanceObj(interp, const_cast<std::remove_const_t<T>*>(value), typeOf<std::remove_const_t<T>>(),
                              false);
    }
};

template <class T>
struct Result<T&> {
    static Tcl_Obj* make(Tcl_Interp* interp, T& value) { return Result<T*>::make(interp, &value); }
};

// A record without a class command has no way back to the engine to be freed: the
// copy lives as long as the interpreter that received it.
void keepUntilInterpDeleted(Tcl_Interp* interp, void* address, void (*destroy)(void*));

// A record returned by value becomes a new copy owned by the script.
template <class T>
Tcl_Obj* newRecordObj(Tcl_Interp* interp, T&& value)
{
    using Plain = std::remove_cvref_t<T>;
    Plain* copy = new Plain(std::forward<T>(value));
    const TypeInfo& type = typeOf<Plain>();
    if (!type.cls && interp)
        keepUntilInterpDeleted(interp, copy, [](void* address) { delete static_cast<Plain*>(address); });
    return newInstanceObj(interp, copy, type, true);
}

// A new engine object handed to the script, which owns it from then on: an owning
// object command named by its pointer string, of type T.
template <class T>
struct Owned {
    T* object;
};

template <class T>
inline constexpr bool isRecord = false;
template <class T>
inline constexpr bool isRecord<Record<T>> = true;
template <class T>
inline constexpr bool isRecord<Owned<T>> = true;

template <class T>
struct Result<Owned<T>> {
    static Tcl_Obj* make(Tcl_Interp* interp, Owned<T> owned)
    {
        return newInstanceObj(interp, owned.object, typeOf<T>(), true);
    }
};

template <class T>
struct Result<T, std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, std::string> && !isRecord<T>>> {
    static Tcl_Obj* make(Tcl_Interp* interp, T value) { return newRecordObj(interp, std::move(value)); }
};

template <class T>
struct Result<Record<T>> {
    static Tcl_Obj* make(Tcl_Interp* interp, Record<T> record) { return newRecordObj(interp, std::move(record.value)); }
};

} // namespace binding

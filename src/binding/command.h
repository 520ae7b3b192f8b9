// Commands declared as data: a row names the command and its parameters, and the engine
// function's own signature decides how every argument and the result are converted.
//
//     function<&test_double>("test_double", "param")
//     method<&Window::keyDown>("Window_keyDown", "self key")
//     getter<&Settings::width>("Settings_width_get"), setter<&Settings::width>("Settings_width_set", "self width")
//     constructor<Settings>("new_Settings"), destructor<Settings>("delete_Settings")
//
// A class's rows are made by its declaration (binding/declare.h), not written one by one.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/value.h"

namespace binding {

struct ClassInfo;

struct Command {
    std::string name;
    std::string params; // parameter names separated by blanks, the object first as "self"
    Tcl_ObjCmdProc* proc = nullptr;
    int arity = 0;       // the number of names in params
    int parameters = -1; // the engine function's; the package refuses a row where they differ
    // The first parameter is the object and may not be "NULL" (attribute setters allow it).
    bool requireSelf = false;
    // Do these words convert to this form's parameter types? For overloaded constructors.
    bool (*fits)(Tcl_Interp*, int, Tcl_Obj* const[]) = nullptr;
    ClassInfo* cls = nullptr;             // class commands
    std::vector<Command> forms;           // overloaded commands: the forms in test order
    std::vector<std::string> prototypes;  // overloaded commands: the message's lines
    std::string (*prototype)() = nullptr; // a constructor's line in that message
    // The descriptors its result and then its parameters travel as (null for plain values);
    // the package refuses a row with one that no declaration names.
    std::vector<const TypeInfo*> (*types)() = nullptr;

    Command() = default;
    Command(std::string name, std::string params, Tcl_ObjCmdProc* proc)
        : name(std::move(name)), params(std::move(params)), proc(proc)
    {
    }

    // ":name param ... " as the count messages show it.
    std::string signature() const;
};

// The messages of a failed call; each returns TCL_ERROR.
int wrongArgumentCount(Tcl_Interp* interp, const Command& command, int words);
int conversionFailure(Tcl_Interp* interp, const Command& command, Status status, int argument,
                      const std::string& declared);
int outOfRange(Tcl_Interp* interp, const char* message);
// A call that could not get its memory (a script asking for a vector of four
// billion strings): an error of the command, not the end of the program.
int outOfMemory(Tcl_Interp* interp, const Command& command);

// ---------------------------------------------------------------------------------------

template <class R>
struct ResultOf {
    using Type = std::conditional_t<std::is_reference_v<R> && !std::is_same_v<std::remove_cvref_t<R>, std::string>, R,
                                    std::remove_cvref_t<R>>;
};

template <class P>
bool convertArgument(Tcl_Interp* interp, const Command& command, Tcl_Obj* word, typename Arg<P>::Stored& stored,
                     int argument)
{
    Status status = Arg<P>::convert(interp, word, stored);
    if (status == Ok && argument == 1 && command.requireSelf) {
        if constexpr (std::is_pointer_v<typename Arg<P>::Stored>)
            if (!stored)
                status = NullReference;
    }
    if (status == Ok)
        return true;
    conversionFailure(interp, command, status, argument, Arg<P>::declared());
    return false;
}

template <class P>
bool argumentFits(Tcl_Interp* interp, Tcl_Obj* word)
{
    typename Arg<P>::Stored stored{};
    Status status = Arg<P>::convert(interp, word, stored);
    Tcl_ResetResult(interp);
    // A vector parameter takes any word here; a bad list is reported by the form itself.
    if constexpr (std::is_same_v<P, const StringVector&>)
        return true;
    return status == Ok || status == NullReference;
}

template <class X>
struct Unwrapped {
    using Type = X;
};
template <class T>
struct Unwrapped<Record<T>> {
    using Type = T;
};
template <class T>
struct Unwrapped<Owned<T>> {
    using Type = T;
};

// The descriptor a parameter or result of type X travels as, or null for a value that
// converts by itself (numbers, strings, enumerations).
template <class X>
const TypeInfo* travelsAs()
{
    using P = std::remove_cvref_t<X>;
    if constexpr (std::is_same_v<P, const char*>)
        return nullptr;
    else if constexpr (std::is_pointer_v<P>)
        return &typeOf<std::remove_const_t<std::remove_pointer_t<P>>>();
    else if constexpr (std::is_class_v<P> && !std::is_same_v<P, std::string>)
        return &typeOf<typename Unwrapped<P>::Type>();
    else
        return nullptr;
}

template <auto F, class R, class... P>
struct Invoke {
    template <std::size_t... I>
    static int run(const Command& command, Tcl_Interp* interp, int objc, [[maybe_unused]] Tcl_Obj* const objv[],
                   std::index_sequence<I...>)
    {
        if (objc - 1 != command.arity)
            return wrongArgumentCount(interp, command, objc - 1);
        std::tuple<typename Arg<P>::Stored...> stored;
        if (!(convertArgument<P>(interp, command, objv[I + 1], std::get<I>(stored), I + 1) && ...))
            return TCL_ERROR;
        try {
            if constexpr (std::is_void_v<R>) {
                F(Arg<P>::get(std::get<I>(stored))...);
                Tcl_ResetResult(interp);
            } else {
                using Converted = typename ResultOf<R>::Type;
                Tcl_SetObjResult(interp, Result<Converted>::make(interp, F(Arg<P>::get(std::get<I>(stored))...)));
            }
        } catch (const std::out_of_range& error) {
            return outOfRange(interp, error.what());
        } catch (const std::bad_alloc&) {
            return outOfMemory(interp, command);
        } catch (const std::length_error&) {
            return outOfMemory(interp, command);
        }
        return TCL_OK;
    }

    static int proc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
    {
        return run(*static_cast<const Command*>(data), interp, objc, objv, std::index_sequence_for<P...>{});
    }

    template <std::size_t... I>
    static bool fitsAll([[maybe_unused]] Tcl_Interp* interp, [[maybe_unused]] Tcl_Obj* const objv[],
                        std::index_sequence<I...>)
    {
        return (argumentFits<P>(interp, objv[I + 1]) && ...);
    }

    static constexpr int parameters = sizeof...(P);

    static std::vector<const TypeInfo*> types() { return {travelsAs<R>(), travelsAs<P>()...}; }

    static bool fits(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
    {
        return objc - 1 == static_cast<int>(sizeof...(P)) && fitsAll(interp, objv, std::index_sequence_for<P...>{});
    }
};

template <auto F, class Signature = decltype(F)>
struct FunctionRow;

template <auto F, class R, class... P>
struct FunctionRow<F, R (*)(P...)> {
    using Call = Invoke<F, R, P...>;
};

// Member functions are called through a free function whose first parameter is the object.
template <auto M, class R, class C, class... P>
R callMember(C* self, P... args)
{
    return (self->*M)(std::forward<P>(args)...);
}

template <auto M, class Signature = decltype(M)>
struct MethodRow;

template <auto M, class R, class C, class... P>
struct MethodRow<M, R (C::*)(P...)> {
    using Call = Invoke<&callMember<M, R, C, P...>, R, C*, P...>;
};

template <auto M, class R, class C, class... P>
struct MethodRow<M, R (C::*)(P...) const> {
    using Call = Invoke<&callMember<M, R, const C, P...>, R, const C*, P...>;
};

// The number of blank-separated names in params.
int countNames(const std::string& params);

template <class Call>
Command makeRow(std::string name, std::string params, bool requireSelf)
{
    Command row{std::move(name), std::move(params), &Call::proc};
    row.arity = countNames(row.params);
    row.parameters = Call::parameters;
    row.requireSelf = requireSelf;
    row.fits = &Call::fits;
    row.types = &Call::types;
    return row;
}

// A plain function; a first parameter named "self" is the object and may not be "NULL".
template <auto F>
Command function(std::string name, std::string params = "")
{
    bool self = params == "self" || params.starts_with("self ");
    return makeRow<typename FunctionRow<F>::Call>(std::move(name), std::move(params), self);
}

template <auto M>
Command method(std::string name, std::string params)
{
    return makeRow<typename MethodRow<M>::Call>(std::move(name), std::move(params), true);
}

// Attributes. An attribute of class type is read as a pointer into the object and written
// by copy; As overrides how the value travels (Record<Uint32> for a mask). Setters given
// "NULL" for the object, or for an embedded value, change nothing.
template <auto Member, class As>
struct AttributeAccess;

template <class C, class T, T C::*Member, class As>
struct AttributeAccess<Member, As> {
    static constexpr bool embedded = std::is_class_v<T> && !std::is_same_v<T, std::string> && std::is_same_v<As, T>;
    using Get = std::conditional_t<embedded, T*, As>;
    using Set = std::conditional_t<embedded, T*, std::conditional_t<std::is_same_v<T, std::string>, const As&, As>>;

    static Get get(C* self)
    {
        if constexpr (embedded)
            return &(self->*Member);
        else
            return As{self->*Member};
    }

    static void set(C* self, Set value)
    {
        if (!self)
            return;
        if constexpr (embedded) {
            if (value)
                self->*Member = *value;
        } else if constexpr (isRecord<As>) {
            self->*Member = value.value;
        } else {
            self->*Member = value;
        }
    }
};

template <auto Member>
struct MemberType;

template <class C, class T, T C::*Member>
struct MemberType<Member> {
    using Type = T;
};

template <auto Member, class As = typename MemberType<Member>::Type>
Command getter(std::string name)
{
    return function<&AttributeAccess<Member, As>::get>(std::move(name), "self");
}

template <auto Member, class As = typename MemberType<Member>::Type>
Command setter(std::string name, std::string params)
{
    return makeRow<typename FunctionRow<&AttributeAccess<Member, As>::set>::Call>(std::move(name), std::move(params),
                                                                                  false);
}

// A setter written as a function: its object may be "NULL" (the function then does nothing).
template <auto F>
Command setterRow(std::string name, std::string params)
{
    return makeRow<typename FunctionRow<F>::Call>(std::move(name), std::move(params), false);
}

template <class T, class... A>
T* construct(A... args)
{
    return new T(std::forward<A>(args)...);
}

// "Song::Song(std::string,double)": the line an overloaded constructor's message shows for
// this form, from the class's type name and the parameters' declared types.
std::string constructorPrototype(const TypeInfo& type, const std::vector<std::string>& declared);

template <class T, class... A>
std::string prototypeOf()
{
    return constructorPrototype(typeOf<T>(), {Arg<A>::declared()...});
}

template <class T, class... A>
Command constructor(std::string name, std::string params = "")
{
    Command row = function<&construct<T, A...>>(std::move(name), std::move(params));
    row.prototype = &prototypeOf<T, A...>;
    return row;
}

// "delete_" + Class: the address leaves the ownership table and the object is destroyed.
template <class T>
int destroyProc(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    const Command& command = *static_cast<const Command*>(data);
    if (objc - 1 != 1)
        return wrongArgumentCount(interp, command, objc - 1);
    void* pointer;
    Status status = toPointer(interp, objv[1], &typeOf<T>(), &pointer, true);
    if (status != Ok)
        return conversionFailure(interp, command, status, 1, Arg<T*>::declared());
    delete static_cast<T*>(pointer);
    markDestroyed(pointer);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

template <class T>
Command destructor(std::string name)
{
    Command row{std::move(name), "self", &destroyProc<T>};
    row.arity = 1;
    row.parameters = 1;
    row.types = [] { return std::vector<const TypeInfo*>{nullptr, &typeOf<T>()}; };
    return row;
}

// A constructor with several forms, given in the order the engine declares them: the
// message lists them so, and they are tried by word count (fewer first), then in that order.
Command overloaded(const std::string& name, std::vector<Command> forms);
// Makes the message's lines and puts the forms in test order. The package does it once
// every type is named, since the lines spell the types of other declarations.
void completeOverload(Command& row);

} // namespace binding

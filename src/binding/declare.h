// Declarations: each bound class is declared once, and its rows, class command, method and
// attribute tables and type entry follow from that.
//
//     bindClass<Song>("Song")
//         .constructor<std::string, double, int>("path bpm rows_per_beat")
//         .constructor<std::string, double>("path bpm")
//         .destructor()
//         .method<&Song::seek>("seek", "seconds")
//
// makes, in the order declared, new_Song (overloaded, its message lines spelled from the
// parameter types), delete_Song, Song_seek with the parameters "self seconds", and last the
// class command Song; the type is named "Song *" and tagged "_p_Song". A Group holds such
// classes and plain function rows in creation order; groups.cpp lists the package's groups.
#pragma once

#include <tcl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "binding/command.h"
#include "binding/object.h"

namespace binding {

// The class part of a declaration; bindClass<T> adds the typed calls.
class ClassDeclaration {
public:
    const std::string& name() const { return cls->name; }

protected:
    ClassDeclaration(std::string name, TypeInfo& type, void (*destroy)(void*));

    void addConstructor(Command form);
    void addDestructor(Command row);
    void addMethod(const std::string& method, Command row);
    void addAttribute(const std::string& attribute, Command set, Command get);
    void addBase(TypeInfo& type, void* (*cast)(void*));
    std::string prefix(const std::string& member) const { return cls->name + "_" + member; }

private:
    friend class Group;
    // A fault of the declaration, reported when the package is resolved.
    void fault(const std::string& text);
    bool takeName(std::vector<std::string>& names, const std::string& member, const char* kind);

    std::shared_ptr<ClassInfo> cls;
    std::vector<Command> rows;
    size_t constructorRow = 0;  // where new_ goes: at the first constructor declared
    std::vector<Command> forms; // the constructors in the order declared
    bool destructorDeclared = false;
    std::vector<std::string> faults;
};

// The object parameter of a method given as a free function: T*, const T*, T& or const T&.
template <class F>
struct FirstParameter {
    using Type = void;
};
template <class R, class First, class... P>
struct FirstParameter<R (*)(First, P...)> {
    using Type = std::remove_cvref_t<std::remove_pointer_t<std::remove_cvref_t<First>>>;
};

template <class T>
class ClassDecl : public ClassDeclaration {
public:
    ClassDecl(std::string name, const std::string& spelling)
        : ClassDeclaration(std::move(name), typeOf<T>(), [](void* object) { delete static_cast<T*>(object); })
    {
        nameType<T>(spelling);
    }

    // One form of "new_" + name; several make an overloaded command.
    template <class... A>
    ClassDecl& constructor(std::string params = "")
    {
        addConstructor(binding::constructor<T, A...>("new_" + name(), std::move(params)));
        return *this;
    }

    ClassDecl& destructor()
    {
        addDestructor(binding::destructor<T>("delete_" + name()));
        return *this;
    }

    // A member function, or a free function whose first parameter is the object; params
    // names the parameters after the object.
    template <auto F>
    ClassDecl& method(const std::string& method, const std::string& params = "")
    {
        std::string names = params.empty() ? "self" : "self " + params;
        if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
            addMethod(method, binding::method<F>(prefix(method), names));
        } else {
            static_assert(std::is_same_v<typename FirstParameter<decltype(F)>::Type, T>,
                          "a method given as a function takes the object first");
            addMethod(method, binding::function<F>(prefix(method), names));
        }
        return *this;
    }

    // A data member read and written as "-" + attribute; As overrides how the value
    // travels (Record<Uint32> for a mask).
    template <auto Member, class As = typename MemberType<Member>::Type>
    ClassDecl& attribute(const std::string& attribute)
    {
        addAttribute(attribute, setter<Member, As>(prefix(attribute) + "_set", "self " + attribute),
                     getter<Member, As>(prefix(attribute) + "_get"));
        return *this;
    }

    // An attribute read and written through functions of the object.
    template <auto Get, auto Set>
    ClassDecl& property(const std::string& attribute)
    {
        addAttribute(attribute, setterRow<Set>(prefix(attribute) + "_set", "self " + attribute),
                     binding::function<Get>(prefix(attribute) + "_get", "self"));
        return *this;
    }

    // Base's methods and attributes serve this class's objects too, and this class's
    // pointer strings are taken where a Base is expected.
    template <class Base>
    ClassDecl& base()
    {
        static_assert(std::is_base_of_v<Base, T>);
        addBase(typeOf<Base>(), [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); });
        return *this;
    }
};

// The class command name, and the C++ spelling of T when it differs ("fsys::File").
template <class T>
ClassDecl<T> bindClass(std::string name, const std::string& spelling = "")
{
    std::string cpp = spelling.empty() ? name : spelling;
    return ClassDecl<T>(std::move(name), cpp);
}

// Part of the package: rows in creation order, with the classes they belong to.
class Group {
public:
    template <auto F>
    Group& function(std::string name, std::string params = "")
    {
        rows.push_back(binding::function<F>(std::move(name), std::move(params)));
        return *this;
    }

    Group& add(const ClassDeclaration& declaration);

    std::vector<Command> rows;
    std::vector<std::shared_ptr<ClassInfo>> classes;
    std::vector<std::string> faults;
    bool resolved = false;
};

// Checks the groups' declarations and, when they hold, links every class to its rows,
// its bases and the types it stands for, and completes the overloaded constructors.
// Returns the faults, one line each; with any fault nothing is linked.
std::string resolveGroups(const std::vector<Group*>& groups);

// One command per row of a resolved group.
void createCommands(Tcl_Interp* interp, const Group& group);

// A package of one group beside "ruvon" (such as "ruvon::dev"), version 0.0:
// the group resolved on the first call, its commands created in interp and
// the package provided. TCL_ERROR with "<name>: <faults>" as the result when
// the group does not resolve.
int provideGroupPackage(Tcl_Interp* interp, Group& group, const std::string& name);

} // namespace binding

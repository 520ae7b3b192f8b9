/*
 * Collects class declarations, checks them together and turns them into Tcl commands. A
 * ClassDeclaration gathers rows and faults, Group::add copies them into a group, resolveGroups
 * links classes to rows and bases only when there is no fault, and createCommands registers the
 * rows. Tables and commands hold plain pointers into Group::rows, so the rows must neither move
 * nor go away once a group is resolved.
 */
#include "binding/declare.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <unordered_map>

namespace binding {

// The ClassInfo is shared so that it outlives the declaration, which may be a temporary; class
// rows and type entries point to it.
ClassDeclaration::ClassDeclaration(std::string name, TypeInfo& type, void (*destroy)(void*))
    : cls(std::make_shared<ClassInfo>())
{
    cls->name = std::move(name);
    cls->type = &type;
    cls->destroy = destroy;
    if (cls->name.empty() || cls->name.find(' ') != std::string::npos)
        fault("a class needs a name without blanks");
}

void ClassDeclaration::fault(const std::string& text)
{
    // Groups are built as global objects, with no interpreter at hand to take an error, so faults
    // wait for resolveGroups.
    faults.push_back(cls->name + ": " + text);
}

// A refused name stays out of the list and the caller drops its row, which keeps names and rows in
// step. Methods and attributes have separate lists, so a method "pos_get" beside an attribute
// "pos" passes here and is caught later as two commands of one name.
bool ClassDeclaration::takeName(std::vector<std::string>& names, const std::string& member, const char* kind)
{
    if (member.empty() || member.find(' ') != std::string::npos) {
        fault(std::string("the ") + kind + " \"" + member + "\" needs a name without blanks");
        return false;
    }
    if (std::find(names.begin(), names.end(), member) != names.end()) {
        fault(std::string("the ") + kind + " " + member + " is declared twice");
        return false;
    }
    names.push_back(member);
    return true;
}

void ClassDeclaration::addConstructor(Command form)
{
    if (forms.empty()) {
        // Reserves the place of the new_ command by index, since later pushes may move the rows;
        // further constructors only add forms.
        constructorRow = rows.size();
        rows.emplace_back(); // filled in when the class joins a group
    }
    cls->hasConstructor = true;
    forms.push_back(std::move(form));
}

void ClassDeclaration::addDestructor(Command row)
{
    if (destructorDeclared) {
        fault("the destructor is declared twice");
        return;
    }
    destructorDeclared = true;
    rows.push_back(std::move(row));
}

void ClassDeclaration::addMethod(const std::string& method, Command row)
{
    if (takeName(cls->methods, method, "method"))
        rows.push_back(std::move(row));
}

void ClassDeclaration::addAttribute(const std::string& attribute, Command set, Command get)
{
    if (!takeName(cls->attributes, attribute, "attribute"))
        return;
    rows.push_back(std::move(set));
    rows.push_back(std::move(get));
}

void ClassDeclaration::addBase(TypeInfo& type, void* (*cast)(void*))
{
    // Only the type is kept, as the base's class may not be declared yet. The cast is needed
    // because a base part can lie at another address than the whole object.
    cls->baseTypes.push_back({&type, cast});
}

Group& Group::add(const ClassDeclaration& declaration)
{
    faults.insert(faults.end(), declaration.faults.begin(), declaration.faults.end());
    // Every class command can own its objects, so every class can be deleted by name.
    if (!declaration.destructorDeclared)
        faults.push_back(declaration.name() + ": no destructor is declared");
    std::vector<Command> classRows = declaration.rows;
    const std::vector<Command>& forms = declaration.forms;
    if (!forms.empty()) {
        // Window's two constructors make one overloaded new_Window, while the single form of
        // MousePosition goes in unchanged with its own proc.
        classRows[declaration.constructorRow] =
            forms.size() == 1 ? forms.front() : overloaded("new_" + declaration.name(), forms);
    }
    Command classRow{declaration.name(), "", &classCommand};
    classRow.cls = declaration.cls.get();
    classRows.push_back(std::move(classRow));
    rows.insert(rows.end(), classRows.begin(), classRows.end());
    classes.push_back(declaration.cls);
    return *this;
}

namespace {

std::string plural(int count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A row whose parameter names do not match its engine function would read words that
// are not there.
void checkParameters(const Command& row, std::vector<std::string>& faults)
{
    // Class commands and overloaded rows have -1 here and are skipped; the forms of the latter are
    // checked below.
    if (row.parameters >= 0 && row.arity != row.parameters)
        faults.push_back(row.name + ": \"" + row.params + "\" names " + plural(row.arity, "parameter")
                         + ", the engine function has " + std::to_string(row.parameters));
    for (const Command& form : row.forms)
        checkParameters(form, faults);
}

// A pointer string carries its type's name, so every type a row passes as one needs a name.
void checkTypes(const Command& row, std::vector<std::string>& faults)
{
    if (row.types) {
        std::vector<const TypeInfo*> types = row.types();
        std::istringstream names(row.params);
        for (size_t k = 0; k < types.size(); ++k) {
            std::string name;
            // types[0] is the result, so the names start at k = 1; a parameter without a name is
            // reported by its number.
            if (k > 0 && !(names >> name))
                name = std::to_string(k);
            if (types[k] && types[k]->mangled.empty())
                faults.push_back(row.name + ": " + (k == 0 ? "its result" : "its parameter " + name)
                                 + " is of a type no declaration names");
        }
    }
    for (const Command& form : row.forms)
        checkTypes(form, faults);
}

void visitOrder(ClassInfo* cls, std::vector<ClassInfo*>& order)
{
    // Depth first, a class before its bases: Derived with bases Left and Right, both derived from
    // Root, gives Derived, Left, Root, Right, Root. A base reached by two paths appears twice.
    order.push_back(cls);
    for (ClassInfo* base : cls->bases)
        visitOrder(base, order);
}

} // namespace

std::string resolveGroups(const std::vector<Group*>& groups)
{
    std::vector<std::string> faults;
    std::unordered_map<std::string, Command*> byName;
    std::map<const TypeInfo*, ClassInfo*> classOfType;
    for (Group* group : groups) {
        // Linking appends to the bases and accepted lists, so a second run would enter everything
        // twice.
        if (group->resolved)
            faults.push_back("a group is resolved twice");
        faults.insert(faults.end(), group->faults.begin(), group->faults.end());
        for (Command& row : group->rows) {
            if (!byName.emplace(row.name, &row).second)
                faults.push_back(row.name + ": two commands have this name");
            checkParameters(row, faults);
            checkTypes(row, faults);
        }
        for (const std::shared_ptr<ClassInfo>& cls : group->classes) {
            // Looks at earlier resolutions, through the type, and at this one, so two classes
            // cannot share a type even across packages. For a type not seen before, operator[]
            // enters null, which is replaced below.
            ClassInfo* bound = cls->type->cls ? cls->type->cls : classOfType[cls->type];
            if (bound)
                faults.push_back(
                    cls->name + ": its type " + cls->type->baseName() + " is bound by the class " + bound->name);
            classOfType[cls->type] = cls.get();
        }
    }
    auto classOf = [&](const TypeInfo* type) -> ClassInfo* {
        auto found = classOfType.find(type);
        // The type's own link serves bases that an earlier call resolved, such as those of another
        // package.
        return found != classOfType.end() ? found->second : type->cls;
    };
    auto row = [&](const std::string& name) -> Command* {
        auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    };
    for (Group* group : groups) {
        for (const std::shared_ptr<ClassInfo>& cls : group->classes) {
            for (const ClassInfo::Base& base : cls->baseTypes)
                if (!classOf(base.type))
                    faults.push_back(cls->name + ": its base " + base.type->baseName() + " has no class");
            // What the declaration made, so only a clash of names leaves one out.
            for (const std::string& method : cls->methods)
                if (!row(cls->name + "_" + method))
                    faults.push_back(cls->name + ": the method " + method + " has no command");
        }
    }
    // Returns before the first link is made, so a failed run leaves the types and classes
    // unlinked.
    if (!faults.empty()) {
        std::string text;
        for (const std::string& fault : faults)
            text += (text.empty() ? "" : "\n") + fault;
        return text;
    }

    for (Group* group : groups) {
        group->resolved = true;
        for (Command& command : group->rows)
            completeOverload(command);
        for (const std::shared_ptr<ClassInfo>& cls : group->classes) {
            cls->type->cls = cls.get();
            for (const ClassInfo::Base& base : cls->baseTypes) {
                cls->bases.push_back(classOf(base.type));
                base.type->accepted.push_back({cls->type, base.cast});
            }
            cls->constructor = cls->hasConstructor ? row("new_" + cls->name) : nullptr;
            for (const std::string& method : cls->methods)
                cls->methodTable[method] = row(cls->name + "_" + method);
            for (const std::string& attribute : cls->attributes) {
                std::string prefix = cls->name + "_" + attribute;
                // MouseState's "pos" becomes "-pos" with MouseState_pos_get and
                // MouseState_pos_set. Both rows exist, since addAttribute pushes them whenever it
                // accepts the name.
                cls->attributeTable.push_back({"-" + attribute, row(prefix + "_get"), row(prefix + "_set")});
            }
        }
    }
    // Bases may be declared after the classes derived from them.
    for (Group* group : groups)
        for (const std::shared_ptr<ClassInfo>& cls : group->classes)
            visitOrder(cls.get(), cls->lineage);
    return "";
}

void createCommands(Tcl_Interp* interp, const Group& group)
{
    for (const Command& row : group.rows) {
        // A class command gets its ClassInfo, the other rows get themselves. No delete callback is
        // given, so Tcl frees neither, and the group must outlive the commands.
        ClientData data = row.cls ? static_cast<ClientData>(row.cls) : const_cast<Command*>(&row);
        Tcl_CreateObjCommand(interp, row.name.c_str(), row.proc, data, nullptr);
    }
}

int provideGroupPackage(Tcl_Interp* interp, Group& group, const std::string& name)
{
    // Every interpreter that loads the package gets the commands of one resolution.
    static std::map<const Group*, std::string> faultsOf;
    // An entry is new only on the group's first call. Later interpreters reuse the stored text: if
    // empty, they go on to create their commands, otherwise they get the same faults again.
    auto [entry, first] = faultsOf.try_emplace(&group);
    if (first)
        entry->second = resolveGroups({&group});
    if (!entry->second.empty()) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj((name + ": " + entry->second).c_str(), -1));
        return TCL_ERROR;
    }
    createCommands(interp, group);
    return Tcl_PkgProvideEx(interp, name.c_str(), "0.0", nullptr);
}

} // namespace binding

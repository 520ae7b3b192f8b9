#include "binding/types.h"

#include <algorithm>

#include "app/launch.h"

namespace binding {

namespace {

// "std::vector< std::string >" -> "std__vectorT_std__string_t", as the type tags of
// pointer strings spell it.
std::string mangle(const std::string& spelling)
{
    std::string text;
    for (size_t i = 0; i < spelling.size(); ++i) {
        char c = spelling[i];
        if (c == ':' && i + 1 < spelling.size() && spelling[i + 1] == ':') {
            text += "__";
            ++i;
        } else if (c == '<') {
            text += "T_";
        } else if (c == '>') {
            text += "_t";
        } else if (c == ',') {
            text += '_';
        } else if (c != ' ') {
            text += c;
        }
    }
    return text;
}

void enter(TypeInfo& type)
{
    std::vector<TypeInfo*>& table = typeTable();
    if (std::find(table.begin(), table.end(), &type) != table.end())
        return;
    auto later =
        std::find_if(table.begin(), table.end(), [&](const TypeInfo* other) { return other->mangled > type.mangled; });
    table.insert(later, &type);
}

// Two entries that only the table knows: they carry no address.
TypeInfo ptrdiffType{"_std__ptrdiff_t", "std::ptrdiff_t", nullptr, {}};
TypeInfo sizeType{"_std__size_t", "std::size_t", nullptr, {}};

// The types that travel without a class command of their own; every class type is
// named by its declaration.
const bool plainTypesNamed = [] {
    nameType<LaunchSettings>("LaunchSettings");
    nameType<Uint32>("Uint32");
    nameType<char>("char");
    nameType<std::out_of_range>("std::out_of_range");
    nameType<std::string>("std::string");
    nameType<ParameterMap>("std::unordered_map< std::string,float >", "ParameterMap");
    enter(ptrdiffType);
    enter(sizeType);
    return true;
}();

} // namespace

std::string TypeInfo::baseName() const
{
    std::string_view name = readable;
    name = name.substr(0, name.find('|'));
    if (name.ends_with(" *"))
        name.remove_suffix(2);
    return std::string(name);
}

void nameType(TypeInfo& type, const std::string& spelling, const char* alias)
{
    type.mangled = "_p_" + mangle(spelling);
    type.readable = spelling + " *";
    if (alias)
        type.readable += std::string("|") + alias + " *";
    enter(type);
}

std::vector<TypeInfo*>& typeTable()
{
    static std::vector<TypeInfo*> table;
    return table;
}

} // namespace binding

#include "binding/types.h"

namespace binding {

namespace {

TypeInfo debugPlayerType{"_p_DebugPlayer", "DebugPlayer *", nullptr, {}};
TypeInfo demoBaseType{"_p_DemoBase", "DemoBase *", nullptr, {}};
TypeInfo demoPlayerType{"_p_DemoPlayer", "DemoPlayer *", nullptr, {}};
TypeInfo launchSettingsType{"_p_LaunchSettings", "LaunchSettings *", nullptr, {}};
TypeInfo mousePositionType{"_p_MousePosition", "MousePosition *", nullptr, {}};
TypeInfo mouseStateType{"_p_MouseState", "MouseState *", nullptr, {}};
TypeInfo releasePlayerType{"_p_ReleasePlayer", "ReleasePlayer *", nullptr, {}};
TypeInfo settingsType{"_p_Settings", "Settings *", nullptr, {}};
TypeInfo songType{"_p_Song", "Song *", nullptr, {}};
TypeInfo uint32Type{"_p_Uint32", "Uint32 *", nullptr, {}};
TypeInfo windowType{"_p_Window", "Window *", nullptr, {}};
TypeInfo charType{"_p_char", "char *", nullptr, {}};
TypeInfo fileType{"_p_fsys__File", "fsys::File *", nullptr, {}};
TypeInfo outOfRangeType{"_p_std__out_of_range", "std::out_of_range *", nullptr, {}};
TypeInfo stringType{"_p_std__string", "std::string *", nullptr, {}};
TypeInfo parameterMapType{"_p_std__unordered_mapT_std__string_float_t",
                          "std::unordered_map< std::string,float > *|ParameterMap *", nullptr, {}};
TypeInfo stringVectorType{"_p_std__vectorT_std__string_t", "std::vector< std::string > *", nullptr, {}};
TypeInfo ptrdiffType{"_std__ptrdiff_t", "std::ptrdiff_t", nullptr, {}};
TypeInfo sizeType{"_std__size_t", "std::size_t", nullptr, {}};

} // namespace

std::string TypeInfo::baseName() const
{
    std::string_view name = readable;
    name = name.substr(0, name.find('|'));
    if (name.ends_with(" *"))
        name.remove_suffix(2);
    return std::string(name);
}

std::vector<TypeInfo*>& typeTable()
{
    static std::vector<TypeInfo*> table = {
        &debugPlayerType, &demoBaseType, &demoPlayerType, &launchSettingsType, &mousePositionType,
        &mouseStateType, &releasePlayerType, &settingsType, &songType, &uint32Type,
        &windowType, &charType, &fileType, &outOfRangeType, &stringType,
        &parameterMapType, &stringVectorType, &ptrdiffType, &sizeType,
    };
    return table;
}

template <> TypeInfo& typeOf<DebugPlayer>() { return debugPlayerType; }
template <> TypeInfo& typeOf<DemoBase>() { return demoBaseType; }
template <> TypeInfo& typeOf<DemoPlayer>() { return demoPlayerType; }
template <> TypeInfo& typeOf<LaunchSettings>() { return launchSettingsType; }
template <> TypeInfo& typeOf<MousePosition>() { return mousePositionType; }
template <> TypeInfo& typeOf<MouseState>() { return mouseStateType; }
template <> TypeInfo& typeOf<ReleasePlayer>() { return releasePlayerType; }
template <> TypeInfo& typeOf<Settings>() { return settingsType; }
template <> TypeInfo& typeOf<Song>() { return songType; }
template <> TypeInfo& typeOf<Uint32>() { return uint32Type; }
template <> TypeInfo& typeOf<Window>() { return windowType; }
template <> TypeInfo& typeOf<char>() { return charType; }
template <> TypeInfo& typeOf<fsys::File>() { return fileType; }
template <> TypeInfo& typeOf<std::out_of_range>() { return outOfRangeType; }
template <> TypeInfo& typeOf<std::string>() { return stringType; }
template <> TypeInfo& typeOf<ParameterMap>() { return parameterMapType; }
template <> TypeInfo& typeOf<StringVector>() { return stringVectorType; }

} // namespace binding

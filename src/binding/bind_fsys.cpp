// The file layer: asset source, listings, path helpers and File.
#include "binding/groups.h"
#include "fsys/fsys.h"

namespace binding {

// The text form of the enum's type name; the assetSourceType entry in fileVariables below spells
// the same name, so keep the two alike.
template <>
struct EnumName<fsys::FileSourceType> {
    static constexpr const char* name = "fsys::FileSourceType";
};

namespace {

// The data field travels as text: up to its first NUL, never past the buffer.
std::string dataGet(fsys::File* self)
{
    return self->getDataText();
}

// A write through a null File is dropped without an error.
void dataSet(fsys::File* self, const char* data)
{
    if (self)
        self->setDataText(data);
}

} // namespace

// The second string of each function or method lists its argument names in the order of the C++
// parameters. The data field goes through the dataGet and dataSet pair because it travels as text,
// while size is bound straight to the member.
Group fileGroup =
    Group()
        .function<&fsys::setAssetSource>("setAssetSource", "type sourceName")
        .function<&fsys::getAssetSourceDir>("getAssetSourceDir")
        .function<&fsys::listDirectoryFiles>("listDirectoryFiles", "path entries")
        .function<&fsys::listDirectoryDirs>("listDirectoryDirs", "path entries")
        .function<&fsys::extractBasename>("extractBasename", "path")
        .function<&fsys::buildDataPath>("buildDataPath", "path")
        .add(bindClass<fsys::File>("File", "fsys::File")
                 .property<&dataGet, &dataSet>("data")
                 .attribute<&fsys::File::size>("size")
                 .constructor<std::string>("path")
                 .destructor()
                 .method<&fsys::File::print>("print")
                 .method<&fsys::File::reload>("reload")
                 .method<&fsys::File::c_str>("c_str")
                 .method<&fsys::File::getBasename>("getBasename")
                 .method<&fsys::File::beenModified>("beenModified")
                 .method<&fsys::File::getLastModified>("getLastModified")
                 .method<&fsys::File::getFilePath>("getFilePath")
                 .method<&fsys::File::getFullPath>("getFullPath"));

namespace {

Tcl_Obj* readSourceType()
{
    return Tcl_NewIntObj(fsys::assetSourceType);
}

// Converts into a local first, so a value that is not an integer leaves the current source type as
// it was and the failed status goes back to the caller.
Status writeSourceType(Tcl_Obj* value)
{
    int type;
    Status status = toInt(nullptr, value, &type);
    if (status == Ok)
        fsys::assetSourceType = static_cast<fsys::FileSourceType>(type);
    return status;
}

Tcl_Obj* readSourceName()
{
    // The length is passed explicitly, so Tcl copies that many bytes instead of stopping at the
    // first NUL.
    return Tcl_NewStringObj(fsys::assetSourceName.data(), static_cast<int>(fsys::assetSourceName.size()));
}

Status writeSourceName(Tcl_Obj* value)
{
    int length;
    // The text belongs to the Tcl value, so it is copied into the global string here rather than
    // kept as a pointer. Every Tcl value has a string form, which is why this write has no failing
    // path.
    const char* text = Tcl_GetStringFromObj(value, &length);
    fsys::assetSourceName.assign(text, length);
    return Ok;
}

} // namespace

// Each entry gives the script's name, the C++ name, the type's name, then the reader and the
// writer.
const std::vector<LinkedVariable> fileVariables = {
    {"assetSourceType", "fsys::assetSourceType", "fsys::FileSourceType", readSourceType, writeSourceType},
    {"assetSourceName", "fsys::assetSourceName", "std::string", readSourceName, writeSourceName},
};

} // namespace binding
